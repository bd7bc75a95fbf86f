#include "files/stoppable_input.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/error.h"

namespace tavrik {

namespace {
// The stream's buffer: as large as the YUV4MPEG2 reader's chunks, so that
// a frame's data comes in large pieces with one wait each.
constexpr size_t kBufferBytes = size_t{1} << 16;
}  // namespace

StoppableInput::StoppableInput(int fd) : fd_(fd) {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Error(std::string("cannot make a pipe: ") + std::strerror(errno));
}

StoppableInput::~StoppableInput() {
    if (stream_ != nullptr) std::fclose(stream_);
    close(wake_[0]);
    close(wake_[1]);
}

std::FILE* StoppableInput::stream() {
    if (stream_ != nullptr) return stream_;
    cookie_io_functions_t io{};
    io.read = &StoppableInput::read_cookie;
    stream_ = fopencookie(this, "rb", io);
    if (stream_ == nullptr) throw Error(std::string("cannot read the input: ") + std::strerror(errno));
    setvbuf(stream_, nullptr, _IOFBF, kBufferBytes);
    return stream_;
}

void StoppableInput::stop() {
    if (stopped_.exchange(true)) return;
    const char byte = 0;
    // The pipe is empty until now, so the byte fits; a failure changes
    // nothing, the flag is set for the next read.
    [[maybe_unused]] const ssize_t n = write(wake_[1], &byte, 1);
}

ssize_t StoppableInput::read_some(void* buffer, size_t size) {
    for (;;) {
        if (stopped_.load()) {
            errno = ECANCELED;
            return -1;
        }
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (fds[1].revents != 0) continue;  // stopped: the flag says so
        const ssize_t n = ::read(fd_, buffer, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return n;
    }
}

ssize_t StoppableInput::read_cookie(void* cookie, char* buffer, size_t size) {
    return static_cast<StoppableInput*>(cookie)->read_some(buffer, size);
}

}  // namespace tavrik
