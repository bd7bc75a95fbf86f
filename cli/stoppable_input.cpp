#include "stoppable_input.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "error.h"

namespace tavrik {

namespace {
// Stream buffer: as large as the reader's chunks, so that a frame's data is
// read in large pieces with one wait each.
constexpr size_t kBufferBytes = size_t{1} << 16;
}  // namespace

StoppableInput::StoppableInput(int fd) : fd_(fd) {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw Error(std::string("cannot make a pipe: ") + std::strerror(errno));
    cookie_io_functions_t io{};
    io.read = &StoppableInput::read;
    file_ = fopencookie(this, "rb", io);
    if (file_ == nullptr) {
        const int error = errno;
        close(wake_[0]);
        close(wake_[1]);
        throw Error(std::string("cannot read the input: ") + std::strerror(error));
    }
    setvbuf(file_, nullptr, _IOFBF, kBufferBytes);
}

StoppableInput::~StoppableInput() {
    std::fclose(file_);
    close(wake_[0]);
    close(wake_[1]);
}

void StoppableInput::stop() {
    if (stopped_.exchange(true)) return;
    const char byte = 0;
    // The pipe is empty until now, so the byte fits; a failure changes
    // nothing, the flag is set for the next read.
    [[maybe_unused]] const ssize_t n = write(wake_[1], &byte, 1);
}

ssize_t StoppableInput::read(void* cookie, char* buffer, size_t size) {
    auto* self = static_cast<StoppableInput*>(cookie);
    for (;;) {
        if (self->stopped_.load()) {
            errno = ECANCELED;
            return -1;
        }
        pollfd fds[2] = {{self->fd_, POLLIN, 0}, {self->wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (fds[1].revents != 0) continue;  // stopped: the flag says so
        const ssize_t n = ::read(self->fd_, buffer, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return n;
    }
}

}  // namespace tavrik
