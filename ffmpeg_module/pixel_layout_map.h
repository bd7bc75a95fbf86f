// Between libavutil's pixel formats and the sample layouts the filter's
// conversion handles (planar YUV 4:2:0, 4:2:2, 4:4:4, 4:1:1, grey, 4:4:4
// with alpha, 8 to 16 bits): which formats go to the filter as they are,
// and for any other one, the nearest handled layout that libswscale
// converts it to.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <string>

#include "media/y4m.h"

namespace tavrik {

// The handled layout a pixel format is, with its range (yuvj* formats are
// full range; others take `full_range`); false when it is none of them.
bool handled_layout(AVPixelFormat pixel_format, bool full_range, FrameFormat& format);

// The nearest handled layout for any pixel format: the same depth (or the
// next one handled), the same chroma subsampling where it has one (else
// 4:4:4), grey for grey, RGB as 4:4:4, alpha kept where 4:4:4 8-bit keeps it.
// Width, height and range are left as they are in `format`.
void nearest_layout(AVPixelFormat pixel_format, FrameFormat& format);

// The pixel format of a handled layout. A full-range 8-bit layout is the
// plain format (the range goes in the tags) unless `jpeg_formats`, which
// gives a yuvj* format where there is one.
AVPixelFormat pixel_format_of(const FrameFormat& format, bool jpeg_formats = false);

// The pixel format --pix-fmt names: a YUV or grey layout libswscale
// writes. Throws UsageError for any other name.
AVPixelFormat output_pixel_format(const std::string& name);
// The bits of a pixel format's first component (8 for yuv420p).
int pixel_format_depth(AVPixelFormat pixel_format);

// The name libavutil gives a pixel format ("yuv420p10le"), or "unknown".
std::string pixel_format_name(AVPixelFormat pixel_format);

}  // namespace tavrik
