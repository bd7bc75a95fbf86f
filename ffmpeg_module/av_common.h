// What the FFmpeg-library code of the command-line host shares: libav's own
// log kept quiet (its last error line is kept to explain a failure), error
// codes as text, and owners for libav's objects.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <memory>
#include <string>

#include "media/av_library.h"

namespace tavrik {

// Routes libav's messages away from the terminal (once): a run prints one
// line of its own, not libav's. The last error-level line is kept.
void quiet_libav_log();
// With show_libav_log(true) (apply -v; av_library.h), libav's messages also
// reach standard error, as ffmpeg prints them (its info level), and the
// encoders' own logs are left as they are (encoder_log.h).
// The last error line libav logged since the last call, without its end
// of line; empty when there was none.
std::string take_libav_error();
// An error code as libav says it ("Invalid data found when processing
// input"), followed by libav's own last error line when there is one.
std::string libav_error_text(int code);

struct AvFrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct AvPacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
// An open encoder is sent the end of the stream, and its last packets are
// dropped, before it is freed: SVT-AV1 waits forever in its close for an
// end it was never sent (a run that fails before its first frame).
void end_encoder(AVCodecContext* c);
struct AvCodecContextFree {
    void operator()(AVCodecContext* c) const {
        end_encoder(c);
        avcodec_free_context(&c);
    }
};
// A custom I/O context and the buffer it was given.
struct AvIoFree {
    void operator()(AVIOContext* io) const {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct AvInputClose {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
// An output context whose I/O is a custom context owned elsewhere.
struct AvOutputFree {
    void operator()(AVFormatContext* f) const {
        f->pb = nullptr;
        avformat_free_context(f);
    }
};
using AvFramePtr = std::unique_ptr<AVFrame, AvFrameFree>;
using AvIoPtr = std::unique_ptr<AVIOContext, AvIoFree>;
using AvInputPtr = std::unique_ptr<AVFormatContext, AvInputClose>;
using AvOutputPtr = std::unique_ptr<AVFormatContext, AvOutputFree>;
using AvPacketPtr = std::unique_ptr<AVPacket, AvPacketFree>;
using AvCodecContextPtr = std::unique_ptr<AVCodecContext, AvCodecContextFree>;

// Threads a codec's own thread pool may start: 0 (the codec's choice, one
// per processor) unless the address space is limited (ulimit -v); then as
// many as a quarter of it holds, at least one, each thread taking a stack
// and an allocation arena (8 and 64 MiB of address space). A codec that
// fails to start leaves memory behind, so a limit is met by asking for
// fewer threads at once rather than by trying more first.
int library_thread_budget();

// Allocations that throw std::bad_alloc instead of returning null.
AvFramePtr make_frame();
AvPacketPtr make_packet();

}  // namespace tavrik
