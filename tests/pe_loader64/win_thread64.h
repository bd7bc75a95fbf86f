// The thread environment block (TEB) that 64-bit Windows code finds behind
// %gs, with the few fields the MinGW runtime of a module reads, and the
// process environment block it points to. %gs is free in a Linux x86-64
// process (the C library uses %fs), so its base is set to the TEB with
// arch_prctl, and `mov %gs:0x30, ...` in the module reads the TEB's own
// address as it does on Windows.
#pragma once

#include <cstdint>
#include <string>

namespace pe64 {

// Byte offsets of the TEB fields that are filled in.
namespace teb {
constexpr uint32_t kExceptionList = 0x00;
constexpr uint32_t kStackBase = 0x08;
constexpr uint32_t kStackLimit = 0x10;
constexpr uint32_t kSelf = 0x30;
constexpr uint32_t kProcessId = 0x40;
constexpr uint32_t kThreadId = 0x48;
constexpr uint32_t kTlsArray = 0x58;  // array of static TLS blocks, by TLS index
constexpr uint32_t kPeb = 0x60;
constexpr uint32_t kLastError = 0x68;
}  // namespace teb

constexpr uint32_t kStaticTlsSlots = 64;

// Sets up a TEB for the calling thread and points its %gs at it, once per
// thread (a forked child inherits both). Every thread's TEB shares the one
// array of static TLS blocks: the modules run here keep no per-thread data
// in them. Returns false with a message when %gs cannot be set.
bool prepare_windows_thread(std::string* error);

uint8_t* current_teb();
uint64_t read_gs_self();  // %gs:0x30 as the module would read it

uint32_t last_error();
void set_last_error(uint32_t value);

// Static TLS: an index for a module's TLS block, and the block's slot.
int allocate_tls_index();
void release_tls_index(int index);
void set_tls_block(int index, void* block);

}  // namespace pe64
