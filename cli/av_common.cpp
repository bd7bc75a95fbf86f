/*
 * Keeps libav's latest error-level log line instead of printing it, and adds it to av_strerror's
 * text when a call fails. quiet_libav_log installs the callback once, take_libav_error before a
 * call clears any stale line, and libav_error_text after a failure collects it. The file also
 * sizes a thread count from the address-space limit and allocates frames and packets, throwing
 * bad_alloc when that fails.
 */
#include "av_common.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <new>

namespace tavrik {

namespace {

std::mutex log_mutex;
std::string last_error;

void keep_errors(void* context, int level, const char* format, va_list arguments) {
    // Lower libav levels are more severe, so warnings and anything quieter are dropped here.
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
    text.swap(last_error);
    return text;
}

std::string libav_error_text(int code) {
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    std::string text = buffer;
    const std::string detail = take_libav_error();
    if (!detail.empty() && detail != text) text += " (" + detail + ")";
    return text;
}

int library_thread_budget() {
    constexpr rlim_t kThreadAddressSpace = rlim_t{72} << 20;
    struct rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    // A quarter of the limit divided by 72 MiB per thread, kept within 1 to 16. A 4 GiB limit
    // gives 1024 MiB / 72 MiB = 14 threads. No limit, or a failed query, gives 0.
    return static_cast<int>(std::clamp<rlim_t>(limit.rlim_cur / 4 / kThreadAddressSpace, 1, 16));
}

AvFramePtr make_frame() {
    AVFrame* f = av_frame_alloc();
    if (f == nullptr) throw std::bad_alloc();
    return AvFramePtr(f);
}

AvPacketPtr make_packet() {
    AVPacket* p = av_packet_alloc();
    if (p == nullptr) throw std::bad_alloc();
    return AvPacketPtr(p);
}

}  // namespace tavrik
