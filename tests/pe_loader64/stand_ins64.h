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
#include "pe_loader/module_heap.h"

namespace pe64 {

using pe::HeapBlock;
using pe::ModuleHeap;
using pe::module_heap;
using pe::module_errno;

// Address of the stand-in for `import`, or null when there is none.
void* find_stand_in(const ImportRef& import);

// How often each stand-in ("DLL!name") has been called since the last reset.
const std::map<std::string, int>& stand_in_calls();
void reset_stand_in_calls();

// The names the module asked getenv for, in order.
const std::vector<std::string>& getenv_names();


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
