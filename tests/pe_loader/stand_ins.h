// Stand-ins for the KERNEL32 and msvcrt functions a module imports. Each
// does no more than the module's use needs: a single-threaded host has no
// use for locks, and no other library is ever loaded. The ones that only
// a failure path of the module's runtime reaches (abort, error printing,
// library loading) stop the test with the import's name if called.
//
// The module's heap (malloc and friends, _aligned_malloc) is tracked block
// by block, so tests can see what the module holds, release errors (a block
// freed with the wrong function, twice, or never obtained) are caught, and
// allocations can be made to fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "module_heap.h"
#include "pe_image.h"

namespace pe {

// Address of the stand-in for `import`, or null when there is none.
void* find_stand_in(const ImportRef& import);

// Names ("DLL!name") of all stand-ins, and of those that stop the test.
std::vector<std::string> stand_in_names();
bool stand_in_is_trap(const std::string& name);

// How often each stand-in has been called since the last reset.
const std::map<std::string, int>& stand_in_calls();
void reset_stand_in_calls();

// Handles passed to DisableThreadLibraryCalls, in call order.
const std::vector<uint32_t>& disabled_thread_calls();


// Images whose code the stand-ins may call back (for _initterm).
void register_image(const MappedImage* image);
void unregister_image(const MappedImage* image);
// The registered image holding `address`, or null.
const MappedImage* image_containing(const void* address);

}  // namespace pe
