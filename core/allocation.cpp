#include "core/allocation.h"

#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <malloc.h>
#else
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#endif

namespace {

AllocationFailureHook failure_hook = nullptr;

// Wider than the 8 bytes the packed 64-bit accesses need, so that wider
// vector loads of the field start on a cache line.
constexpr size_t kFieldAlignment = 64;

bool should_fail(AllocationKind kind, size_t bytes)
{
    return failure_hook != nullptr && failure_hook(kind, bytes);
}

// A request of zero bytes still yields a real buffer: null means failure.
size_t at_least_one(size_t bytes) { return bytes == 0 ? 1 : bytes; }

#if !defined(_WIN32)
// Large fields are mapped from the system on their own: its pages come
// zero-filled, so nothing clears them here, and each page is first touched
// by whatever writes it first (a rebuild split between threads writes it
// from all of them at once). A 2160p field is about 100 MB; clearing it on
// one thread took most of a first frame. Small fields come from the heap
// and are cleared.
constexpr size_t kMappedFieldBytes = size_t{1} << 20;

// Fields of this size or more are mapped on 2 MiB boundaries and offered
// the system's 2 MiB pages: the first touch of a 4 KiB page costs some
// 10 microseconds on a virtual machine (more than writing the page), and a
// 1080p field has 6,000 of them, more time than its uniform rebuild takes.
constexpr size_t kLargePageBytes = size_t{2} << 20;

void* map_field(size_t size)
{
    if (size < kLargePageBytes || size > SIZE_MAX - kLargePageBytes) {
        void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return memory == MAP_FAILED ? nullptr : memory;
    }
    // Mapped with room to spare, then trimmed to exactly `size` bytes from
    // a 2 MiB boundary, so releasing it unmaps just what it is.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t mapped = size + kLargePageBytes;
    void* memory = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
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
    // Only advice: without it (or without large pages) the field is the same.
    madvise(aligned, size, MADV_HUGEPAGE);
    return aligned;
}
#endif

} // namespace

void set_allocation_failure_hook(AllocationFailureHook hook) { failure_hook = hook; }

void* allocate_field_memory(size_t bytes)
{
    if (should_fail(AllocationKind::noise_field, bytes))
        return nullptr;
    const size_t size = at_least_one(bytes);
#if defined(_WIN32)
    void* memory = _aligned_malloc(size, kFieldAlignment);
    if (memory != nullptr)
        std::memset(memory, 0, size);
    return memory;
#else
    if (size >= kMappedFieldBytes)
        return map_field(size);
    void* memory = nullptr;
    if (posix_memalign(&memory, kFieldAlignment, size) != 0)
        return nullptr;
    std::memset(memory, 0, size);
    return memory;
#endif
}

void release_field_memory(void* memory, size_t bytes)
{
#if defined(_WIN32)
    (void)bytes;
    _aligned_free(memory);
#else
    if (memory != nullptr && at_least_one(bytes) >= kMappedFieldBytes)
        munmap(memory, bytes);
    else
        std::free(memory);
#endif
}

void* allocate_row_buffer(size_t bytes)
{
    if (should_fail(AllocationKind::row_buffer, bytes))
        return nullptr;
    return std::malloc(at_least_one(bytes));
}

void release_row_buffer(void* memory) { std::free(memory); }
