// The module's C-runtime heap as the loaders' stand-ins serve it: every
// block the module holds, with its size and alignment, failures injected
// by a policy, and faults such as a release with the wrong function. Shared
// by the 32-bit and the 64-bit loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace pe {

struct HeapBlock {
    size_t bytes = 0;
    size_t alignment = 0;  // 0 for malloc/calloc/realloc blocks
    bool operator==(const HeapBlock& other) const { return bytes == other.bytes && alignment == other.alignment; }
};

class ModuleHeap {
public:
    // Decides whether an allocation fails: called with the function's name
    // ("malloc", "_aligned_malloc", ...) and the byte count.
    using FailurePolicy = std::function<bool(const char* function, size_t bytes)>;

    const std::map<uintptr_t, HeapBlock>& live() const { return live_; }
    size_t live_bytes() const;
    // Bytes of the live blocks with the given alignment (0: malloc's).
    size_t live_bytes_aligned(size_t alignment) const;
    // Faults seen since the last call (bad or mismatched releases).
    std::vector<std::string> take_faults();
    void set_failure_policy(FailurePolicy policy) { policy_ = std::move(policy); }
    int allocations() const { return allocations_; }
    int releases() const { return releases_; }
    int refused() const { return refused_; }

    // Used by the stand-ins, from any of the module's threads (msvcrt's
    // heap is thread-safe): they take the heap's lock. The readers above
    // are for the test's thread while the module is between calls.
    void* allocate(const char* function, size_t bytes, size_t alignment, bool zero);
    void* reallocate(void* block, size_t bytes);
    void release(const char* function, void* block, bool aligned);

private:
    std::recursive_mutex mutex_;
    std::map<uintptr_t, HeapBlock> live_;
    std::vector<std::string> faults_;
    FailurePolicy policy_;
    int allocations_ = 0;
    int releases_ = 0;
    int refused_ = 0;
};

ModuleHeap& module_heap();

// The module's errno, which the heap sets to ENOMEM when it refuses a block.
int& module_errno();

}  // namespace pe
