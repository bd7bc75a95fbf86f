#include "core/allocation.h"

#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <malloc.h>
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

} // namespace

void set_allocation_failure_hook(AllocationFailureHook hook) { failure_hook = hook; }

void* allocate_field_memory(size_t bytes)
{
    if (should_fail(AllocationKind::noise_field, bytes))
        return nullptr;
    const size_t size = at_least_one(bytes);
#if defined(_WIN32)
    void* memory = _aligned_malloc(size, kFieldAlignment);
#else
    void* memory = nullptr;
    if (posix_memalign(&memory, kFieldAlignment, size) != 0)
        memory = nullptr;
#endif
    if (memory != nullptr)
        std::memset(memory, 0, size);
    return memory;
}

void release_field_memory(void* memory)
{
#if defined(_WIN32)
    _aligned_free(memory);
#else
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
