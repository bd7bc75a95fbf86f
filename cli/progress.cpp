/*
 * Keeps one progress line on standard error that each print overwrites with a carriage return;
 * update throttles it, and finish or the destructor ends it.
 */
#include "cli/progress.h"

#include <cstdio>

namespace tavrik {

using Clock = std::chrono::steady_clock;

Progress::Progress(bool enabled, int64_t total)
    : enabled_(enabled), total_(total), start_(Clock::now()), last_print_(start_) {}

Progress::~Progress() {
    if (line_open_) std::fputc('\n', stderr);
}

void Progress::update(int64_t frames_done) {
    if (!enabled_) return;
    // A few refreshes a second are plenty and keep the terminal quiet.
    const Clock::time_point now = Clock::now();
    // The first print is never throttled, so the line appears at once; later ones come at most
    // every 250 ms.
    if (printed_ && now - last_print_ < std::chrono::milliseconds(250)) return;
    last_print_ = now;
    print(frames_done);
}

void Progress::finish(int64_t frames_done) {
    if (!enabled_) return;
    print(frames_done);
    std::fputc('\n', stderr);
    // Marks the line ended so the destructor adds no second newline.
    line_open_ = false;
}

void Progress::print(int64_t frames_done) {
    printed_ = true;
    line_open_ = true;
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    const double fps = seconds > 0 ? frames_done / seconds : 0.0;
    if (total_ > 0) {
        // Example: 100 of 400 frames at 25 fps leaves 300 / 25 = 12 s; with no rate yet the
        // estimate is 0.
        const double left = fps > 0 ? (total_ - frames_done) / fps : 0.0;
        std::fprintf(stderr, "\rframe %lld/%lld  %.1f fps  %.0f s left   ",
                     static_cast<long long>(frames_done), static_cast<long long>(total_), fps,
                     left > 0 ? left : 0.0);
    } else {
        std::fprintf(stderr, "\rframe %lld  %.1f fps   ", static_cast<long long>(frames_done), fps);
    }
    std::fflush(stderr);
}

}  // namespace tavrik
