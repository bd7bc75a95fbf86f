/*
 * A Windows thread environment is built for Linux threads so 64-bit Windows code can read its TEB
 * through %gs. The first prepared thread maps one shared PEB page followed by one page holding the
 * static TLS array; each thread then gets its own TEB page whose fields point at both, and its %gs
 * base is set to that page. Last-error reads and writes go to the calling thread's TEB, and TLS
 * indices are handed out from a fixed table of 64 slots shared by all threads.
 */
#include "win_thread64.h"

#include <asm/prctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace pe64 {

namespace {

thread_local uint8_t* t_teb = nullptr;
uint8_t* g_peb = nullptr;
void** g_tls_array = nullptr;
// Which of the kStaticTlsSlots indices are taken; the array itself lives in g_tls_array.
bool g_tls_used[kStaticTlsSlots] = {};

void put64(uint8_t* at, uint64_t value) { std::memcpy(at, &value, 8); }
uint64_t address_of(const void* p) { return reinterpret_cast<uintptr_t>(p); }

}  // namespace

bool prepare_windows_thread(std::string* error)
{
    // Already prepared on this thread: nothing to do.
    if (t_teb)
        return true;
    if (!g_peb) {
        void* pages = mmap(nullptr, 2 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) {
            *error = "cannot allocate the process environment block";
            return false;
        }
        g_peb = static_cast<uint8_t*>(pages);
        // The second mapped page holds the TLS array: 64 pointers, 512 bytes, zero-filled by mmap.
        g_tls_array = reinterpret_cast<void**>(g_peb + 4096);
    }
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        *error = "cannot allocate the thread environment block";
        return false;
    }
    uint8_t* teb = static_cast<uint8_t*>(page);
    // The runtime compares the stack base with itself as a fiber identity
    // and never walks the stack by these bounds; the current stack page
    // region serves.
    const uint64_t here = address_of(&teb);
    static uint64_t next_thread_id = 1;
    put64(teb + teb::kExceptionList, 0);
    // Rounds up to the next 64 KiB boundary; the limit below is 1 MiB under the rounded-down one.
    // Example: here 0x7FFE12345678 gives base 0x7FFE12350000 and limit 0x7FFE12240000.
    put64(teb + teb::kStackBase, (here | 0xFFFFu) + 1);
    put64(teb + teb::kStackLimit, (here & ~uint64_t{0xFFFF}) - 0x100000u);
    put64(teb + teb::kSelf, address_of(teb));
    put64(teb + teb::kProcessId, static_cast<uint64_t>(getpid()));
    // Ids start at 1 and are unique per prepared thread.
    put64(teb + teb::kThreadId, __atomic_fetch_add(&next_thread_id, 1, __ATOMIC_RELAXED));
    put64(teb + teb::kTlsArray, address_of(g_tls_array));
    put64(teb + teb::kPeb, address_of(g_peb));
    // Sets the %gs base of the calling thread only, which is why every thread needs its own call.
    if (syscall(SYS_arch_prctl, ARCH_SET_GS, address_of(teb)) != 0) {
        *error = "arch_prctl(ARCH_SET_GS) failed: %gs cannot reach the thread environment block";
        munmap(page, 4096);
        return false;
    }
    t_teb = teb;
    // Reads back through %gs as module code would, confirming the base is actually in effect.
    if (read_gs_self() != address_of(teb)) {
        *error = "%gs does not reach the thread environment block";
        return false;
    }
    return true;
}

uint8_t* current_teb() { return t_teb; }

uint64_t read_gs_self()
{
    uint64_t self;
    __asm__ volatile("mov %%gs:0x30, %0" : "=r"(self));
    return self;
}

uint32_t last_error()
{
    uint32_t value = 0;
    // Threads without a TEB read 0 and their writes are dropped.
    if (t_teb)
        std::memcpy(&value, t_teb + teb::kLastError, 4);
    return value;
}

void set_last_error(uint32_t value)
{
    if (t_teb)
        std::memcpy(t_teb + teb::kLastError, &value, 4);
}

int allocate_tls_index()
{
    // Hands out the lowest free slot; -1 when all 64 are taken.
    for (uint32_t i = 0; i < kStaticTlsSlots; ++i)
        if (!g_tls_used[i]) {
            g_tls_used[i] = true;
            return static_cast<int>(i);
        }
    return -1;
}

void release_tls_index(int index)
{
    if (index >= 0 && static_cast<uint32_t>(index) < kStaticTlsSlots) {
        g_tls_used[index] = false;
        // Clearing the slot keeps a freed block from being reached through the array; indices out
        // of range are ignored.
        g_tls_array[index] = nullptr;
    }
}

void set_tls_block(int index, void* block)
{
    if (index >= 0 && static_cast<uint32_t>(index) < kStaticTlsSlots)
        g_tls_array[index] = block;
}

}  // namespace pe64
