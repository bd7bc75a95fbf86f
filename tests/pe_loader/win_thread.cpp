/*
 * Builds a Windows-style thread environment block (TEB) in three anonymous pages (TEB, process
 * block, static TLS array), points LDT entry 0 at it and loads %fs with that entry's selector, so
 * module code reading %fs:0x18 or %fs:0x2c finds it. The pointers live in file-scope globals set
 * once per process. The last-error and TLS helpers read and write through those globals, so
 * prepare_windows_thread must have succeeded before any of them is called. TLS indices come from a
 * 64-entry table of used flags.
 */
#include "win_thread.h"

#include <asm/ldt.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace pe {

namespace {

constexpr int kLdtEntry = 0;
uint8_t* g_teb = nullptr;
uint8_t* g_peb = nullptr;
void** g_tls_array = nullptr;
bool g_tls_used[kStaticTlsSlots] = {};

void put32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); }
uint32_t address_of(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

bool prepare_windows_thread(std::string* error)
{
    // Once the globals are set, later calls return at once and map no new pages.
    if (g_teb)
        return true;
    void* pages = mmap(nullptr, 3 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
        *error = "cannot allocate the thread environment block";
        return false;
    }
    uint8_t* teb = static_cast<uint8_t*>(pages);
    uint8_t* peb = teb + 4096;
    void** tls_array = reinterpret_cast<void**>(teb + 2 * 4096);

    // The runtime compares the stack base with itself as a fiber identity
    // and never walks the stack by these bounds; the current stack page
    // region serves.
    uint32_t here = address_of(&here);
    put32(teb + teb::kExceptionList, 0xFFFFFFFFu);
    // Both bounds are derived from a local's address: for here = 0x7FF3A123 the base becomes
    // 0x7FF40000 and the limit 0x7FF30000 - 0x100000 = 0x7FE30000.
    put32(teb + teb::kStackBase, (here | 0xFFFFu) + 1);
    put32(teb + teb::kStackLimit, (here & ~0xFFFFu) - 0x100000u);
    put32(teb + teb::kSelf, address_of(teb));
    put32(teb + teb::kProcessId, static_cast<uint32_t>(getpid()));
    put32(teb + teb::kThreadId, 1);
    put32(teb + teb::kTlsArray, address_of(tls_array));
    put32(teb + teb::kPeb, address_of(peb));

    user_desc entry{};
    entry.entry_number = kLdtEntry;
    entry.base_addr = address_of(teb);
    // A byte-granular limit of 4095 confines %fs to the one TEB page.
    entry.limit = 4095;
    entry.seg_32bit = 1;
    entry.contents = 0;  // data, growing upwards
    entry.read_exec_only = 0;
    entry.limit_in_pages = 0;
    entry.seg_not_present = 0;
    entry.useable = 1;
    if (syscall(SYS_modify_ldt, 1, &entry, sizeof entry) != 0) {
        *error = "modify_ldt failed: no LDT entry for the thread environment block";
        munmap(pages, 3 * 4096);
        return false;
    }
    // Selector: index, table indicator 1 (LDT), privilege level 3.
    uint16_t selector = static_cast<uint16_t>((kLdtEntry << 3) | 4 | 3);
    __asm__ volatile("movw %0, %%fs" : : "r"(selector) : "memory");
    g_teb = teb;
    g_peb = peb;
    g_tls_array = tls_array;
    // Reads kSelf back through %fs to confirm the new selector really reaches the TEB.
    if (read_fs_self() != address_of(teb)) {
        *error = "%fs does not reach the thread environment block";
        return false;
    }
    return true;
}

uint8_t* current_teb() { return g_teb; }

uint32_t read_fs_self()
{
    uint32_t self;
    __asm__ volatile("movl %%fs:0x18, %0" : "=r"(self));
    return self;
}

uint32_t last_error()
{
    uint32_t value;
    std::memcpy(&value, g_teb + teb::kLastError, 4);
    return value;
}

void set_last_error(uint32_t value) { put32(g_teb + teb::kLastError, value); }

int allocate_tls_index()
{
    // The lowest free slot is taken; -1 means all kStaticTlsSlots slots are in use.
    for (uint32_t i = 0; i < kStaticTlsSlots; ++i)
        if (!g_tls_used[i]) {
            g_tls_used[i] = true;
            // Clearing the slot keeps a block pointer left by an earlier owner from being seen.
            g_tls_array[i] = nullptr;
            return static_cast<int>(i);
        }
    return -1;
}

void release_tls_index(int index)
{
    // Indices out of range, including the -1 of a failed allocation, are ignored.
    if (index >= 0 && static_cast<uint32_t>(index) < kStaticTlsSlots) {
        g_tls_used[index] = false;
        g_tls_array[index] = nullptr;
    }
}

// Neither accessor checks its index; callers pass one from allocate_tls_index.
void set_tls_block(int index, void* block) { g_tls_array[index] = block; }
void* tls_block(int index) { return g_tls_array[index]; }

}  // namespace pe
