/*
 * Reads at a fixed offset with pread, looping over short reads, so the descriptor's own position
 * never moves.
 */
#include "files/positioned_read.h"

#include <unistd.h>

#include <cerrno>

namespace tavrik {

size_t read_at(int fd, uint8_t* to, size_t bytes, off_t offset) {
    size_t got = 0;
    while (got < bytes) {
        const ssize_t n = pread(fd, to + got, bytes - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        // Stops at end of file or a failed read.
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

}  // namespace tavrik
