// Reading a descriptor so that a wait for data can be cut short from
// another thread: a pipe or terminal that delivers nothing for a while (a
// stalled live source) must not keep a failed run from ending. Each read
// waits for either the descriptor or stop(); after stop(), reads fail with
// ECANCELED. Regular files never wait long and need none of this.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdio>

namespace tavrik {

class StoppableInput {
public:
    // Reads `fd` (not taken over: it stays open afterwards). Throws Error
    // when the wake-up pipe cannot be made.
    explicit StoppableInput(int fd);
    ~StoppableInput();
    StoppableInput(const StoppableInput&) = delete;
    StoppableInput& operator=(const StoppableInput&) = delete;

    // What the descriptor has now, at most `size` bytes, once it has any:
    // as read(2), but -1 with ECANCELED once stopped.
    ssize_t read_some(void* buffer, size_t size);
    // A stdio stream over read_some, for readers that take one; made on
    // first use. Throws Error when it cannot be made.
    std::FILE* stream();
    // Makes the waiting read, and every later one, fail; safe from any
    // thread, any number of times.
    void stop();

private:
    static ssize_t read_cookie(void* cookie, char* buffer, size_t size);

    int fd_;
    int wake_[2] = {-1, -1};  // a pipe: stop() writes a byte to wake a waiting read
    std::atomic<bool> stopped_{false};
    std::FILE* stream_ = nullptr;
};

}  // namespace tavrik
