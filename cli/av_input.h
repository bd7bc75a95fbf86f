// Any video file libavformat reads, as a frame source: the chosen video
// stream decoded (with the decoder's own threads) into a layout the filter
// handles, converted by libswscale when it is none of them. The file's
// other packets are handed on untouched to an output that copies them.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "av_common.h"
#include "frame_stream.h"
#include "output_file.h"

namespace tavrik {

class AvSource : public FrameSource {
public:
    // Opens the file `input`: `prefix` holds bytes already read from
    // it (a pipe's first bytes, looked at to tell YUV4MPEG2 apart), and a
    // seekable file must have no prefix. Only local files and pipes are
    // reached, also by formats that refer to other files. `stream` chooses
    // the video stream by its index in the file; unset, the best one as
    // ffmpeg picks it. Throws Error naming `name`; UsageError for a
    // `stream` that is no video stream.
    // Reads go through input.read_some, so that stopping the input's
    // reading cuts short a wait for a pipe's data.
    AvSource(InputFile& input, const std::string& name, std::string prefix, bool seekable, std::optional<int> stream);
    ~AvSource() override = default;
    AvSource(const AvSource&) = delete;
    AvSource& operator=(const AvSource&) = delete;

    const std::string& name() const override { return name_; }
    const FrameFormat& format() const override { return format_; }
    const StreamInfo& info() const override { return info_; }
    bool read_frame(PackedFrame& frame, FrameInfo& info) override;

    // For an output that copies the rest of the file.
    const AVFormatContext* format_context() const { return format_context_.get(); }
    const AVStream* video_stream() const { return format_context_->streams[video_index_]; }
    int video_index() const { return video_index_; }
    // From now on the packets of every other stream are kept for
    // take_packet (until then they are dropped as they are read).
    void keep_other_packets();
    // The oldest kept packet whose decoding time is before `limit` (in
    // `limit_base`; AV_NOPTS_VALUE: any), or null. Safe from another thread
    // than the one reading frames.
    AvPacketPtr take_packet(int64_t limit, AVRational limit_base);

private:
    [[noreturn]] void fail(const std::string& what, int code) const;
    void import_frame(const AVFrame& decoded, PackedFrame& frame);
    static int read_packet(void* opaque, uint8_t* buffer, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);

    std::string name_;
    InputFile& input_;
    std::string prefix_;
    size_t prefix_used_ = 0;
    // Members are freed in reverse: the decoder, the file, then its I/O.
    AvIoPtr io_;
    AvInputPtr format_context_;
    AvCodecContextPtr decoder_;
    int video_index_ = -1;
    FrameFormat format_;
    AVPixelFormat pixel_format_ = AV_PIX_FMT_NONE;  // what frames are given in
    StreamInfo info_;
    AvFramePtr decoded_, converted_;
    AvPacketPtr packet_;
    struct ScalerFree {
        void operator()(SwsContext* s) const { sws_freeContext(s); }
    };
    std::unique_ptr<SwsContext, ScalerFree> scaler_;
    bool draining_ = false;
    std::string damage_;  // why the file ended early, reported after its last frames
    int64_t frames_ = 0;

    std::mutex kept_mutex_;
    bool keep_others_ = false;
    std::deque<AvPacketPtr> kept_;
};

}  // namespace tavrik
