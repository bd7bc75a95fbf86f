// The stand-ins are called by module code with the Windows x64 convention
// (ms_abi); GCC saves the registers that convention keeps and System V
// code does not (rsi, rdi, xmm6-xmm15) on entry to each.
#include "stand_ins64.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "host_call64.h"
#include "thread_stand_ins64.h"
#include "win_thread64.h"

#define WIN64_STAND_IN __attribute__((ms_abi))

namespace pe64 {

namespace {

std::mutex& calls_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, int>& calls()
{
    static std::map<std::string, int> counts;
    return counts;
}

void note(const char* name)
{
    std::lock_guard<std::mutex> guard(calls_mutex());
    ++calls()[name];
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

WIN64_STAND_IN int32_t k32_DisableThreadLibraryCalls(void*)
{
    note("KERNEL32.dll!DisableThreadLibraryCalls");
    return 1;
}

WIN64_STAND_IN uint32_t k32_GetLastError()
{
    note("KERNEL32.dll!GetLastError");
    return last_error();
}

// The runtime's critical sections only guard its start-up and exit lists,
// which the host never runs from two threads at once: no state needed.
WIN64_STAND_IN void k32_InitializeCriticalSection(void* section)
{
    note("KERNEL32.dll!InitializeCriticalSection");
    std::memset(section, 0, 40);
}
WIN64_STAND_IN void k32_EnterCriticalSection(void*) { note("KERNEL32.dll!EnterCriticalSection"); }
WIN64_STAND_IN void k32_LeaveCriticalSection(void*) { note("KERNEL32.dll!LeaveCriticalSection"); }
WIN64_STAND_IN void k32_DeleteCriticalSection(void*) { note("KERNEL32.dll!DeleteCriticalSection"); }
WIN64_STAND_IN void k32_Sleep(uint32_t) { note("KERNEL32.dll!Sleep"); }

// No module of this host calls TlsAlloc, so no dynamic TLS slot ever holds
// a value: every slot reads as null, which Windows reports with error 0.
WIN64_STAND_IN void* k32_TlsGetValue(uint32_t)
{
    note("KERNEL32.dll!TlsGetValue");
    set_last_error(0);
    return nullptr;
}

// A slim reader/writer lock is one pointer-sized word, zero when free.
// The host's calls never overlap, so the lock is never contended here; a
// second acquisition while it is held would hang on Windows and is
// recorded as a fault instead.
WIN64_STAND_IN void k32_AcquireSRWLockExclusive(uint64_t* lock)
{
    note("KERNEL32.dll!AcquireSRWLockExclusive");
    LockRecord& record = lock_record();
    if (*lock != 0)
        record.faults.push_back("AcquireSRWLockExclusive of a lock already held");
    *lock = 1;
    ++record.acquired;
    ++record.held;
}

WIN64_STAND_IN void k32_ReleaseSRWLockExclusive(uint64_t* lock)
{
    note("KERNEL32.dll!ReleaseSRWLockExclusive");
    LockRecord& record = lock_record();
    if (*lock != 1)
        record.faults.push_back("ReleaseSRWLockExclusive of a lock not held");
    *lock = 0;
    ++record.released;
    --record.held;
}

// ---- msvcrt --------------------------------------------------------------

// The runtime's standard streams: the module only takes their address (for
// error messages it never prints here), so plain storage serves.
uint8_t crt_iob[3 * 48] = {};

WIN64_STAND_IN void* crt_malloc(size_t bytes)
{
    note("msvcrt.dll!malloc");
    return module_heap().allocate("malloc", bytes, 0, false);
}

WIN64_STAND_IN void* crt_calloc(size_t count, size_t size)
{
    note("msvcrt.dll!calloc");
    if (size != 0 && count > SIZE_MAX / size) {
        module_errno() = ENOMEM;
        return nullptr;
    }
    return module_heap().allocate("calloc", count * size, 0, true);
}

WIN64_STAND_IN void* crt_realloc(void* block, size_t bytes)
{
    note("msvcrt.dll!realloc");
    return module_heap().reallocate(block, bytes);
}

WIN64_STAND_IN void crt_free(void* block)
{
    note("msvcrt.dll!free");
    module_heap().release("free", block, false);
}

WIN64_STAND_IN void* crt_aligned_malloc(size_t bytes, size_t alignment)
{
    note("msvcrt.dll!_aligned_malloc");
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
        module_errno() = EINVAL;
        return nullptr;
    }
    return module_heap().allocate("_aligned_malloc", bytes, alignment, false);
}

WIN64_STAND_IN void crt_aligned_free(void* block)
{
    note("msvcrt.dll!_aligned_free");
    module_heap().release("_aligned_free", block, true);
}

WIN64_STAND_IN void* crt_memset(void* to, int value, size_t bytes)
{
    note("msvcrt.dll!memset");
    return std::memset(to, value, bytes);
}

WIN64_STAND_IN void* crt_memcpy(void* to, const void* from, size_t bytes)
{
    note("msvcrt.dll!memcpy");
    return std::memcpy(to, from, bytes);
}

WIN64_STAND_IN size_t crt_strlen(const char* text)
{
    note("msvcrt.dll!strlen");
    return std::strlen(text);
}

WIN64_STAND_IN int crt_strncmp(const char* a, const char* b, size_t n)
{
    note("msvcrt.dll!strncmp");
    return std::strncmp(a, b, n);
}

// The process's own environment, as the C runtime's getenv reads it: the
// tests set TAVRIK_CPU for the module this way.
std::vector<std::string>& asked_names()
{
    static std::vector<std::string> names;
    return names;
}

WIN64_STAND_IN char* crt_getenv(const char* name)
{
    note("msvcrt.dll!getenv");
    asked_names().push_back(name);
    return std::getenv(name);
}

WIN64_STAND_IN void* crt_iob_func()
{
    note("msvcrt.dll!__iob_func");
    return crt_iob;
}

WIN64_STAND_IN void crt_lock(int) { note("msvcrt.dll!_lock"); }
WIN64_STAND_IN void crt_unlock(int) { note("msvcrt.dll!_unlock"); }

// Runs the module's initialiser table [first, last): each entry is null or
// a procedure of the module without arguments, called through the
// trampoline as Windows' runtime would call it.
WIN64_STAND_IN void crt_initterm(uint64_t* first, uint64_t* last)
{
    note("msvcrt.dll!_initterm");
    if (first > last || !inside_loaded_image(first, reinterpret_cast<uintptr_t>(last) - reinterpret_cast<uintptr_t>(first)))
        stop("_initterm given a table outside the module");
    for (uint64_t* entry = first; entry < last; ++entry) {
        if (*entry == 0)
            continue;
        if (!inside_loaded_image(reinterpret_cast<void*>(*entry), 1))
            stop("_initterm entry outside the module");
        const HostCall call = call_module(reinterpret_cast<void*>(*entry));
        const std::string faults = call_faults(call);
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
    STAND_IN("KERNEL32.dll", AcquireSRWLockExclusive, k32_AcquireSRWLockExclusive),
    STAND_IN("KERNEL32.dll", ReleaseSRWLockExclusive, k32_ReleaseSRWLockExclusive),
    STAND_IN("KERNEL32.dll", DisableThreadLibraryCalls, k32_DisableThreadLibraryCalls),
    STAND_IN("KERNEL32.dll", GetLastError, k32_GetLastError),
    STAND_IN("KERNEL32.dll", InitializeCriticalSection, k32_InitializeCriticalSection),
    STAND_IN("KERNEL32.dll", EnterCriticalSection, k32_EnterCriticalSection),
    STAND_IN("KERNEL32.dll", LeaveCriticalSection, k32_LeaveCriticalSection),
    STAND_IN("KERNEL32.dll", DeleteCriticalSection, k32_DeleteCriticalSection),
    STAND_IN("KERNEL32.dll", Sleep, k32_Sleep),
    STAND_IN("KERNEL32.dll", TlsGetValue, k32_TlsGetValue),
    STAND_IN("KERNEL32.dll", CreateThread, k32_CreateThread),
    STAND_IN("KERNEL32.dll", CreateEventW, k32_CreateEventW),
    STAND_IN("KERNEL32.dll", SetEvent, k32_SetEvent),
    STAND_IN("KERNEL32.dll", WaitForSingleObject, k32_WaitForSingleObject),
    STAND_IN("KERNEL32.dll", WaitForMultipleObjects, k32_WaitForMultipleObjects),
    STAND_IN("KERNEL32.dll", CloseHandle, k32_CloseHandle),
    STAND_IN("KERNEL32.dll", GetSystemInfo, k32_GetSystemInfo),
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
    STAND_IN("msvcrt.dll", __iob_func, crt_iob_func),
    STAND_IN("msvcrt.dll", _lock, crt_lock),
    STAND_IN("msvcrt.dll", _unlock, crt_unlock),
    STAND_IN("msvcrt.dll", _initterm, crt_initterm),
};
#undef STAND_IN

// Imports that only a failure path of the module's runtime reaches: the
// pseudo-relocation fixer (the module has no pseudo-relocations), its
// error report and abort. Calling one stops the test and names it.
const char* const kTraps[] = {
    "KERNEL32.dll!VirtualProtect", "KERNEL32.dll!VirtualQuery", "msvcrt.dll!abort",
    "msvcrt.dll!_amsg_exit",       "msvcrt.dll!fwrite",         "msvcrt.dll!vfprintf",
};
constexpr size_t kTrapCount = sizeof kTraps / sizeof kTraps[0];

template <size_t I>
WIN64_STAND_IN void trap()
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
        const std::string full = kTraps[i];
        const size_t bang = full.find('!');
        if (same_name_ignoring_case(import.dll, full.substr(0, bang)) && import.name == full.substr(bang + 1))
            return traps[i];
    }
    return nullptr;
}

const std::map<std::string, int>& stand_in_calls() { return calls(); }
void reset_stand_in_calls()
{
    std::lock_guard<std::mutex> guard(calls_mutex());
    calls().clear();
}

const std::vector<std::string>& getenv_names() { return asked_names(); }

LockRecord& lock_record()
{
    static LockRecord record;
    return record;
}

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


}  // namespace pe64
