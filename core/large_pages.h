// Anonymous memory mapped on 2 MiB boundaries with the system's 2 MiB pages
// advised, for the large buffers that every frame touches (the noise field,
// the command-line host's frames). The first touch of a 4 KiB page costs
// some 10 microseconds on a virtual machine, more than writing the page,
// and a 1080p field alone has 6,000 of them. POSIX systems only.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

constexpr size_t kLargePageBytes = size_t{2} << 20;

// `size` bytes mapped with `flags` (MAP_PRIVATE | MAP_ANONYMOUS, and any
// others), readable and writable, null when the system has no room. From
// kLargePageBytes on, the mapping starts on such a boundary: it is made
// with room to spare and trimmed to `size` rounded up to whole pages, so
// that munmap(memory, size) releases just what it is. The advice is only
// advice: without it, or without large pages, the memory is the same.
inline void* map_on_large_pages(size_t size, int flags)
{
    if (size < kLargePageBytes || size > SIZE_MAX - kLargePageBytes) {
        void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, flags, -1, 0);
        return memory == MAP_FAILED ? nullptr : memory;
    }
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t mapped = size + kLargePageBytes;
    void* memory = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
    char* const start = static_cast<char*>(memory);
    const uintptr_t at = reinterpret_cast<uintptr_t>(start);
    char* const aligned = start + ((kLargePageBytes - at % kLargePageBytes) % kLargePageBytes);
    char* const end = aligned + (size + page - 1) / page * page;
    if (aligned > start)
        munmap(start, static_cast<size_t>(aligned - start));
    if (start + mapped > end)
        munmap(end, static_cast<size_t>(start + mapped - end));
    madvise(aligned, size, MADV_HUGEPAGE);
    return aligned;
}
