#include "core/allocation.h"

#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <malloc.h>
#else
#include <sys/mman.h>

#include "core/large_pages.h"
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
    // From 2 MiB on, on large pages (core/large_pages.h).
    if (size >= kMappedFieldBytes)
        return map_on_large_pages(size, MAP_PRIVATE | MAP_ANONYMOUS);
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
