// A video file written through FFmpeg's libraries: the filtered frames
// encoded (converted to another layout first when --pix-fmt asks), and
// everything else of a libav input copied packet for packet (audio,
// subtitle, data and attachment streams, chapters, metadata) or, as asked,
// audio encoded again, text subtitles converted, or either left out; with
// the video's timestamps, frame rate, aspect ratio, colour tags and
// display rotation kept.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ffmpeg_module/av_common.h"
#include "ffmpeg_module/encoder_choice.h"
#include "ffmpeg_module/stream_transcoder.h"
#include "media/frame_stream.h"
#include "media/output_options.h"

namespace tavrik {

class AvSource;

// The container libavformat would write for `path` (as ffmpeg chooses it
// from the extension), or `forced` when not empty; null when the name has
// no extension. Throws UsageError for an extension or a `forced` name
// libavformat does not know.
const AVOutputFormat* guess_container(const std::string& path, const std::string& forced);

class AvSink : public AvFileSink {
public:
    // Sets up the container and opens the encoder for frames of `output`:
    // every mistake in the options (an encoder that does not exist or
    // refuses the layout, an unknown option, an option that changes the
    // encoder's layout or size, a stream the container cannot hold, which
    // the muxer's header written into nothing shows) is found here, before
    // any frame is read, and thrown as UsageError. `source`, when the
    // input is a libav file, gives the streams to copy.
    AvSink(const AVOutputFormat* container, const FrameFormat& output, const StreamInfo& info, AvSource* source,
           const OutputOptions& options);
    ~AvSink() override;
    AvSink(const AvSink&) = delete;
    AvSink& operator=(const AvSink&) = delete;

    // Starts writing to `file` (the header); `name` names it in messages.
    void open(std::FILE* file, const std::string& name) override;
    void write_frame(const PackedFrame& frame, const FrameInfo& info) override;
    void finish() override;
    // The encoder used, e.g. "libx264".
    std::string encoder_name() const;

private:
    // An input stream other than the filtered video: its output stream
    // (-1: left out), time base, and encoder when it is not copied.
    struct OtherStream {
        int output = -1;
        AVRational input_base{1, 1};
        std::unique_ptr<StreamTranscoder> transcoder;
    };

    void start_encoder(const EncoderChoice& choice, const EncoderOptions& options);
    void set_up_streams(const OutputOptions& options);
    void add_other_streams(const OutputOptions& options);
    void add_chapters_and_metadata();
    void check_streams_fit();
    [[noreturn]] void refuse_stream(int output_stream) const;
    void copy_planes(const PackedFrame& frame, AVFrame* to) const;
    void encode(const AVFrame* frame);
    void write_copied_packets(int64_t limit, AVRational limit_base);
    void write_other_packet(AVPacket* packet, const OtherStream& stream, AVRational base);
    void write_all_copied_packets();
    void write_packet(AVPacket* packet, const char* what);
    static int write_bytes(void* opaque, uint8_t* buffer, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);

    FrameFormat format_;
    StreamInfo info_;
    AvSource* source_;
    // Freed in reverse: the encoder, the container, then its I/O.
    AvIoPtr io_;
    AvOutputPtr muxer_;
    std::FILE* file_ = nullptr;
    std::string name_;
    AvCodecContextPtr encoder_;
    AVStream* video_ = nullptr;
    std::vector<OtherStream> others_;  // by input stream index
    std::vector<int> input_of_;        // output stream -> input stream (-1: the video)
    bool late_stream_noted_ = false;
    AVRational source_base_{1, 25};  // of FrameInfo::pts
    // Frames converted to the encoder's layout (--pix-fmt): the frame in
    // the filter's layout first, then libswscale.
    struct ScalerFree {
        void operator()(SwsContext* s) const { sws_freeContext(s); }
    };
    std::unique_ptr<SwsContext, ScalerFree> scaler_;
    AvFramePtr staged_;
    AvPacketPtr packet_;
    int64_t frames_ = 0;
    int64_t last_pts_ = AV_NOPTS_VALUE;
    bool header_written_ = false;
    // Held while the muxer is used: the reading thread may write copied
    // packets (write_all_copied_packets) while frames are written.
    std::mutex muxer_mutex_;
};

}  // namespace tavrik
