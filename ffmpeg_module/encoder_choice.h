// Which encoder a video file output gets, and the settings it starts from.
//
// With --codec, that encoder, as it is. Without, the input's codec when an
// encoder for it exists, takes the frames' layout and fits the container,
// else the first of libx264, libx265 and ffv1 that does: by depth, 8- and
// 10-bit 4:2:0, 4:2:2, 4:4:4 and grey go to libx264, 12-bit to libx265,
// and 9-, 14- and 16-bit, 4:1:1 and alpha to ffv1 (lossless). Encoders that
// grain would be smoothed away by start at a quality that keeps it:
//   libx264, libx265     crf 16, tune grain
//   libvpx-vp9           crf 16, b 0 (constant quality)
//   libvpx (VP8)         crf 16, b 50M (a ceiling: VP8 has no pure constant quality)
//   libaom-av1           crf 16, b 0, cpu-used 6
//   libsvtav1            crf 16
//   mpeg1/2/4 video, mjpeg and other quantiser-driven encoders: q 2
// Lossless encoders (ffv1, huffyuv, utvideo, ...) and any other encoder
// keep libavcodec's defaults. --codec-option key=value is applied last and
// overrides any of these.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <string>
#include <utility>
#include <vector>

#include "media/frame_stream.h"

namespace tavrik {

struct EncoderChoice {
    const AVCodec* codec = nullptr;
    AVPixelFormat pixel_format = AV_PIX_FMT_NONE;
};

// The pixel format `codec` takes for frames of `format`, or
// AV_PIX_FMT_NONE when it takes none of that layout.
AVPixelFormat encoder_pixel_format(const AVCodec* codec, const FrameFormat& format);
// The pixel formats an encoder lists, for messages: "yuv420p, yuv422p, ...".
std::string encoder_pixel_formats(const AVCodec* codec);

// The encoder named `name` (empty: the default for the input's codec and
// `container`), for frames of `format`, or converted to `wanted` when it
// is not AV_PIX_FMT_NONE (--pix-fmt). Throws UsageError when the named
// encoder does not exist, refuses the layout or cannot be held by the
// container, or no default fits.
EncoderChoice choose_encoder(const std::string& name, const StreamInfo& info, const FrameFormat& format,
                             const AVOutputFormat* container, AVPixelFormat wanted = AV_PIX_FMT_NONE);

// Sets the starting quality for `codec` in `context` and `options`.
void set_encoder_defaults(const AVCodec* codec, AVCodecContext* context, AVDictionary** options);

}  // namespace tavrik
