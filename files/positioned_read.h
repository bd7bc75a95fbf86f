// Reading a regular file's bytes at a place of its own, without moving the
// descriptor's position (which a stdio stream or a demuxer owns).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace tavrik {

// Reads from `fd` at `offset` until `bytes` have come, the file ends or a
// read fails (reads cut short by a signal are retried); returns what came.
size_t read_at(int fd, uint8_t* to, size_t bytes, off_t offset);

}  // namespace tavrik
