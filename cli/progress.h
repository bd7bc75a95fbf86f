// The progress line of `tavrik apply` on standard error: frames done, frames
// per second and, when the frame count is known, the time left. Shown only
// when standard error is a terminal and not silenced.
#pragma once

#include <chrono>
#include <cstdint>

namespace tavrik {

class Progress {
public:
    // `total` is the frame count, or a negative number when unknown.
    Progress(bool enabled, int64_t total);
    // Ends a line left open (a run stopped by an error), so that the error
    // message that follows starts a line of its own.
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    void update(int64_t frames_done);
    // Prints the last state and ends the line.
    void finish(int64_t frames_done);

private:
    void print(int64_t frames_done);
    bool enabled_;
    int64_t total_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_print_;
    bool printed_ = false;
    bool line_open_ = false;
};

}  // namespace tavrik
