// The stand-ins are called by module code, under the module's conditions:
// a stack aligned to 4 bytes only and the x87 control word at 53-bit
// precision. Every one is therefore built to realign its stack on entry,
// and none does floating-point work.
#include "stand_ins.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "host_call.h"
#include "win_thread.h"

#define WINAPI_STAND_IN __attribute__((stdcall, force_align_arg_pointer))
#define CRT_STAND_IN __attribute__((cdecl, force_align_arg_pointer))

namespace pe {

namespace {

std::map<std::string, int>& calls()
{
    static std::map<std::string, int> counts;
    return counts;
}

void note(const char* name) { ++calls()[name]; }

std::vector<uint32_t>& disabled_handles()
{
    static std::vector<uint32_t> handles;
    return handles;
}

std::vector<const MappedImage*>& images()
{
    static std::vector<const MappedImage*> list;
    return list;
}

bool inside_loaded_image(const void* address, size_t bytes)
{
    for (const MappedImage* image : images())
        if (image->contains(address, bytes))
            return true;
    return false;
}

[[noreturn]] void stop(const std::string& message)
{
    std::fprintf(stderr, "\n*** test host stopped: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

// ---- KERNEL32 ----------------------------------------------------------

WINAPI_STAND_IN int32_t k32_DisableThreadLibraryCalls(uint32_t module)
{
    note("KERNEL32.dll!DisableThreadLibraryCalls");
    disabled_handles().push_back(module);
    return 1;
}

WINAPI_STAND_IN uint32_t k32_GetLastError()
{
    note("KERNEL32.dll!GetLastError");
    return last_error();
}

// The host calls the module from one thread, one call at a time: the
// runtime's critical sections never contend, so they need no state.
WINAPI_STAND_IN void k32_InitializeCriticalSection(void* section)
{
    note("KERNEL32.dll!InitializeCriticalSection");
    std::memset(section, 0, 24);
}
WINAPI_STAND_IN void k32_EnterCriticalSection(void*) { note("KERNEL32.dll!EnterCriticalSection"); }
WINAPI_STAND_IN void k32_LeaveCriticalSection(void*) { note("KERNEL32.dll!LeaveCriticalSection"); }
WINAPI_STAND_IN void k32_DeleteCriticalSection(void*) { note("KERNEL32.dll!DeleteCriticalSection"); }

WINAPI_STAND_IN void k32_Sleep(uint32_t) { note("KERNEL32.dll!Sleep"); }

// No module of this host calls TlsAlloc, so no dynamic TLS slot ever holds
// a value: every slot reads as null, which Windows reports with error 0.
WINAPI_STAND_IN void* k32_TlsGetValue(uint32_t)
{
    note("KERNEL32.dll!TlsGetValue");
    set_last_error(0);
    return nullptr;
}

// No other library is loaded in this host: every name is unknown.
WINAPI_STAND_IN void* k32_GetModuleHandleA(const char* name)
{
    note("KERNEL32.dll!GetModuleHandleA");
    set_last_error(126);  // ERROR_MOD_NOT_FOUND
    (void)name;
    return nullptr;
}

// ---- msvcrt --------------------------------------------------------------

// The runtime's standard streams: the module only takes their addresses
// (for error messages it never prints here), so plain storage serves.
uint8_t crt_iob[3 * 32] = {};

CRT_STAND_IN void* crt_malloc(size_t bytes)
{
    note("msvcrt.dll!malloc");
    return module_heap().allocate("malloc", bytes, 0, false);
}

CRT_STAND_IN void* crt_calloc(size_t count, size_t size)
{
    note("msvcrt.dll!calloc");
    if (size != 0 && count > SIZE_MAX / size) {
        module_errno() = ENOMEM;
        return nullptr;
    }
    return module_heap().allocate("calloc", count * size, 0, true);
}

CRT_STAND_IN void* crt_realloc(void* block, size_t bytes)
{
    note("msvcrt.dll!realloc");
    return module_heap().reallocate(block, bytes);
}

CRT_STAND_IN void crt_free(void* block)
{
    note("msvcrt.dll!free");
    module_heap().release("free", block, false);
}

CRT_STAND_IN void* crt_aligned_malloc(size_t bytes, size_t alignment)
{
    note("msvcrt.dll!_aligned_malloc");
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
        module_errno() = EINVAL;
        return nullptr;
    }
    return module_heap().allocate("_aligned_malloc", bytes, alignment, false);
}

CRT_STAND_IN void crt_aligned_free(void* block)
{
    note("msvcrt.dll!_aligned_free");
    module_heap().release("_aligned_free", block, true);
}

CRT_STAND_IN void* crt_memset(void* to, int value, size_t bytes)
{
    note("msvcrt.dll!memset");
    return std::memset(to, value, bytes);
}

CRT_STAND_IN void* crt_memcpy(void* to, const void* from, size_t bytes)
{
    note("msvcrt.dll!memcpy");
    return std::memcpy(to, from, bytes);
}

CRT_STAND_IN size_t crt_strlen(const char* text)
{
    note("msvcrt.dll!strlen");
    return std::strlen(text);
}

CRT_STAND_IN int crt_strncmp(const char* a, const char* b, size_t n)
{
    note("msvcrt.dll!strncmp");
    return std::strncmp(a, b, n);
}

// The process's own environment, as the C runtime's getenv reads it: the
// tests set TAVRIK_CPU for the module this way.
CRT_STAND_IN char* crt_getenv(const char* name)
{
    note("msvcrt.dll!getenv");
    return std::getenv(name);
}

CRT_STAND_IN int* crt_errno()
{
    note("msvcrt.dll!_errno");
    return &module_errno();
}

CRT_STAND_IN void crt_setusermatherr(void*) { note("msvcrt.dll!__setusermatherr"); }
CRT_STAND_IN void crt_lock(int) { note("msvcrt.dll!_lock"); }
CRT_STAND_IN void crt_unlock(int) { note("msvcrt.dll!_unlock"); }

// Runs the module's initialiser table [first, last): each entry is null or
// a procedure of the module without arguments, called as Windows' runtime
// calls it (through the foreign-host trampoline).
CRT_STAND_IN void crt_initterm(uint32_t* first, uint32_t* last)
{
    note("msvcrt.dll!_initterm");
    if (first > last || !inside_loaded_image(first, reinterpret_cast<uintptr_t>(last) - reinterpret_cast<uintptr_t>(first)))
        stop("_initterm given a table outside the module");
    for (uint32_t* entry = first; entry < last; ++entry) {
        if (*entry == 0)
            continue;
        if (!inside_loaded_image(reinterpret_cast<void*>(*entry), 1))
            stop("_initterm entry outside the module");
        HostCall call;
        call.function = *entry;
        call.misalign = next_misalignment();
        host_call_raw(&call);
        std::string faults = cdecl_faults(call);
        if (!faults.empty())
            stop("initialiser of the module:" + faults);
    }
}

// ---- the table ---------------------------------------------------------

struct Entry {
    const char* dll;
    const char* name;
    void* address;
};

#define STAND_IN(dll, name, function) {dll, #name, reinterpret_cast<void*>(&function)}
const Entry kStandIns[] = {
    STAND_IN("KERNEL32.dll", DisableThreadLibraryCalls, k32_DisableThreadLibraryCalls),
    STAND_IN("KERNEL32.dll", GetLastError, k32_GetLastError),
    STAND_IN("KERNEL32.dll", InitializeCriticalSection, k32_InitializeCriticalSection),
    STAND_IN("KERNEL32.dll", EnterCriticalSection, k32_EnterCriticalSection),
    STAND_IN("KERNEL32.dll", LeaveCriticalSection, k32_LeaveCriticalSection),
    STAND_IN("KERNEL32.dll", DeleteCriticalSection, k32_DeleteCriticalSection),
    STAND_IN("KERNEL32.dll", Sleep, k32_Sleep),
    STAND_IN("KERNEL32.dll", TlsGetValue, k32_TlsGetValue),
    STAND_IN("KERNEL32.dll", GetModuleHandleA, k32_GetModuleHandleA),
    STAND_IN("msvcrt.dll", malloc, crt_malloc),
    STAND_IN("msvcrt.dll", calloc, crt_calloc),
    STAND_IN("msvcrt.dll", realloc, crt_realloc),
    STAND_IN("msvcrt.dll", free, crt_free),
    STAND_IN("msvcrt.dll", _aligned_malloc, crt_aligned_malloc),
    STAND_IN("msvcrt.dll", _aligned_free, crt_aligned_free),
    STAND_IN("msvcrt.dll", memset, crt_memset),
    STAND_IN("msvcrt.dll", memcpy, crt_memcpy),
    STAND_IN("msvcrt.dll", strlen, crt_strlen),
    STAND_IN("msvcrt.dll", strncmp, crt_strncmp),
    STAND_IN("msvcrt.dll", getenv, crt_getenv),
    STAND_IN("msvcrt.dll", _errno, crt_errno),
    STAND_IN("msvcrt.dll", __setusermatherr, crt_setusermatherr),
    STAND_IN("msvcrt.dll", _lock, crt_lock),
    STAND_IN("msvcrt.dll", _unlock, crt_unlock),
    STAND_IN("msvcrt.dll", _initterm, crt_initterm),
    // Data imports: the slot holds the variable's address.
    {"msvcrt.dll", "_iob", crt_iob},
};
#undef STAND_IN

// Imports that only a failure path of the module's runtime reaches: the
// pseudo-relocation fixer (the module has no pseudo-relocations), its
// error report and abort, and the lookup of a shared libgcc, which this
// host never loads. Calling one stops the test and names it.
const char* const kTraps[] = {
    "KERNEL32.dll!VirtualProtect", "KERNEL32.dll!VirtualQuery", "KERNEL32.dll!LoadLibraryA",
    "KERNEL32.dll!GetProcAddress", "KERNEL32.dll!FreeLibrary",  "msvcrt.dll!abort",
    "msvcrt.dll!_amsg_exit",       "msvcrt.dll!fwrite",         "msvcrt.dll!vfprintf",
};
constexpr size_t kTrapCount = sizeof kTraps / sizeof kTraps[0];

template <size_t I>
CRT_STAND_IN void trap()
{
    stop(std::string("the module called ") + kTraps[I] + ", which this host only provides to stop on");
}

template <size_t... I>
constexpr std::array<void*, sizeof...(I)> trap_table(std::index_sequence<I...>)
{
    return {reinterpret_cast<void*>(&trap<I>)...};
}

bool same_name_ignoring_case(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

}  // namespace

void* find_stand_in(const ImportRef& import)
{
    if (import.name.empty())
        return nullptr;
    for (const Entry& entry : kStandIns)
        if (same_name_ignoring_case(import.dll, entry.dll) && import.name == entry.name)
            return entry.address;
    static const auto traps = trap_table(std::make_index_sequence<kTrapCount>{});
    for (size_t i = 0; i < kTrapCount; ++i) {
        std::string full = kTraps[i];
        size_t bang = full.find('!');
        if (same_name_ignoring_case(import.dll, full.substr(0, bang)) && import.name == full.substr(bang + 1))
            return traps[i];
    }
    return nullptr;
}

std::vector<std::string> stand_in_names()
{
    std::vector<std::string> names;
    for (const Entry& entry : kStandIns)
        names.push_back(std::string(entry.dll) + "!" + entry.name);
    for (const char* trap_name : kTraps)
        names.push_back(trap_name);
    return names;
}

bool stand_in_is_trap(const std::string& name)
{
    for (const char* trap_name : kTraps)
        if (name == trap_name)
            return true;
    return false;
}

const std::map<std::string, int>& stand_in_calls() { return calls(); }
void reset_stand_in_calls() { calls().clear(); }
const std::vector<uint32_t>& disabled_thread_calls() { return disabled_handles(); }

void register_image(const MappedImage* image) { images().push_back(image); }
const MappedImage* image_containing(const void* address)
{
    for (const MappedImage* image : images())
        if (image->contains(address, 1))
            return image;
    return nullptr;
}
void unregister_image(const MappedImage* image)
{
    auto& list = images();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == image) {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}


}  // namespace pe
