// A stream reading a descriptor whose waits can be cut short from another
// thread: a pipe or terminal that delivers nothing for a while (a stalled
// live source) must not keep a failed run from ending. Each read waits for
// either the descriptor or stop(); after stop(), reads fail with
// ECANCELED. Regular files never wait long and need none of this.
#pragma once

#include <atomic>
#include <cstdio>

namespace tavrik {

class StoppableInput {
public:
    // Wraps `fd` (not taken over: it stays open afterwards). Throws Error
    // when the stream cannot be made.
    explicit StoppableInput(int fd);
    ~StoppableInput();
    StoppableInput(const StoppableInput&) = delete;
    StoppableInput& operator=(const StoppableInput&) = delete;

    std::FILE* file() const { return file_; }
    // Makes the waiting read, and every later one, fail; safe from any
    // thread, any number of times.
    void stop();

private:
    static ssize_t read(void* cookie, char* buffer, size_t size);

    int fd_;
    int wake_[2] = {-1, -1};  // a pipe: stop() writes a byte to wake a waiting read
    std::atomic<bool> stopped_{false};
    std::FILE* file_ = nullptr;
};

}  // namespace tavrik
