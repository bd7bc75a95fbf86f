/*
 * Routes libav's log through a callback installed once, which keeps the latest error-level message
 * for the next failure report beside av_strerror's text. Also sizes a thread count from the
 * address-space limit, drains an encoder before it is closed, and makes frames and packets that
 * throw on allocation failure.
 */
#include "ffmpeg_module/av_common.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

namespace tavrik {

namespace {

std::mutex log_mutex;
std::string last_error;

// Forwards the line to libav's default logger when libav_log_shown() allows. It then keeps only
// errors and worse (lower levels), trimmed of trailing newlines and spaces, replacing any earlier
// one.
void keep_errors(void* context, int level, const char* format, va_list arguments) {
    if (libav_log_shown()) {
        // Each formatting call gets its own copy, since a va_list read once cannot be read again.
        va_list copy;
        va_copy(copy, arguments);
        av_log_default_callback(context, level, format, copy);
        va_end(copy);
    }
    if (level > AV_LOG_ERROR) return;
    char line[512];
    int prefix = 0;  // no "[mov,mp4 @ 0x...]" before the text
    va_list copy;
    va_copy(copy, arguments);
    av_log_format_line2(context, level, format, copy, line, sizeof line, &prefix);
    va_end(copy);
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (text.empty()) return;
    std::lock_guard<std::mutex> lock(log_mutex);
    last_error = text;
}

}  // namespace

void quiet_libav_log() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(keep_errors); });
}

std::string take_libav_error() {
    std::lock_guard<std::mutex> lock(log_mutex);
    std::string text;
    // Swapping empties the store, so each message is reported once.
    text.swap(last_error);
    return text;
}

std::string libav_error_text(int code) {
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    std::string text = buffer;
    const std::string detail = take_libav_error();
    // An identical detail is not repeated; a different one follows in parentheses.
    if (!detail.empty() && detail != text) text += " (" + detail + ")";
    return text;
}

int library_thread_budget() {
    constexpr rlim_t kThreadAddressSpace = rlim_t{72} << 20;
    struct rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    // With a 1 GiB limit, 1024 MiB / 4 / 72 MiB gives 3 threads; no limit or a failed query gives
    // 0.
    return static_cast<int>(std::clamp<rlim_t>(limit.rlim_cur / 4 / kThreadAddressSpace, 1, 16));
}

void end_encoder(AVCodecContext* c) {
    if (c == nullptr || !avcodec_is_open(c) || !av_codec_is_encoder(c->codec)) return;
    // Only SVT-AV1 needs it: its close waits for the end of the stream, and
    // waiting for the end's packet never ends when no frame came before it,
    // so an encoder that got none gets one blank frame first.
    if (std::strcmp(c->codec->name, "libsvtav1") != 0) return;
    if (c->frame_number == 0) {
        AVFrame* blank = av_frame_alloc();
        if (blank == nullptr) return;
        blank->format = c->pix_fmt;
        blank->width = c->width;
        blank->height = c->height;
        blank->pts = 0;
        if (av_frame_get_buffer(blank, 0) == 0) {
            for (AVBufferRef* b : blank->buf)
                if (b != nullptr) std::memset(b->data, 0, b->size);
            avcodec_send_frame(c, blank);
        }
        av_frame_free(&blank);
    }
    // A null frame starts draining; the remaining packets are received and dropped.
    if (avcodec_send_frame(c, nullptr) < 0) return;  // ended already, or cannot be
    AVPacket* p = av_packet_alloc();
    if (p == nullptr) return;
    while (avcodec_receive_packet(c, p) == 0) av_packet_unref(p);
    av_packet_free(&p);
}

AvFramePtr make_frame() {
    AVFrame* f = av_frame_alloc();
    // Throws rather than returning null, so the result always holds a frame.
    if (f == nullptr) throw std::bad_alloc();
    return AvFramePtr(f);
}

AvPacketPtr make_packet() {
    AVPacket* p = av_packet_alloc();
    if (p == nullptr) throw std::bad_alloc();
    return AvPacketPtr(p);
}

}  // namespace tavrik
