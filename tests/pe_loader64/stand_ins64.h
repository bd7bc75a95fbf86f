// Stand-ins for the KERNEL32 and msvcrt functions a 64-bit module imports,
// with the Windows x64 calling convention. Each does no more than the
// module's use needs; the ones only a failure path of the module's runtime
// reaches (abort, error printing, memory protection changes) stop the test
// with the import's name if called.
//
// The module's heap (malloc and friends, _aligned_malloc) is tracked block
// by block, so tests see what the module holds, release errors are caught,
// and allocations can be made to fail. The slim reader/writer lock the
// module guards its state with is tracked too: taking it while held (a
// deadlock on Windows) or releasing it while free is a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "pe_image64.h"

namespace pe64 {

// Address of the stand-in for `import`, or null when there is none.
void* find_stand_in(const ImportRef& import);

// How often each stand-in ("DLL!name") has been called since the last reset.
const std::map<std::string, int>& stand_in_calls();
void reset_stand_in_calls();

// The names the module asked getenv for, in order.
const std::vector<std::string>& getenv_names();

struct HeapBlock {
    size_t bytes = 0;
    size_t alignment = 0;  // 0 for malloc/calloc/realloc blocks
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
};

ModuleHeap& module_heap();

// The slim reader/writer locks the module took and released.
struct LockRecord {
    int acquired = 0;
    int released = 0;
    int held = 0;  // locks held right now
    std::vector<std::string> faults;
};
LockRecord& lock_record();

// Images whose code the stand-ins may call back (for _initterm).
void register_image(const MappedImage* image);
void unregister_image(const MappedImage* image);
const MappedImage* image_containing(const void* address);

}  // namespace pe64
