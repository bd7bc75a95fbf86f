// The thread environment block (TEB) that Windows code finds behind %fs,
// with the few fields that the MinGW runtime of a module reads, and the
// process environment block it points to. %fs is loaded with a selector of
// an LDT entry (modify_ldt) whose base is the TEB, so `mov %fs:0x18, ...`
// in the module reads the TEB's own address as it does on Windows.
#pragma once

#include <cstdint>
#include <string>

namespace pe {

// Byte offsets of the TEB fields that are filled in.
namespace teb {
constexpr uint32_t kExceptionList = 0x00;   // end of the SEH chain: 0xFFFFFFFF
constexpr uint32_t kStackBase = 0x04;
constexpr uint32_t kStackLimit = 0x08;
constexpr uint32_t kSelf = 0x18;
constexpr uint32_t kProcessId = 0x20;
constexpr uint32_t kThreadId = 0x24;
constexpr uint32_t kTlsArray = 0x2C;        // array of static TLS blocks, by TLS index
constexpr uint32_t kPeb = 0x30;
constexpr uint32_t kLastError = 0x34;
}  // namespace teb

constexpr uint32_t kStaticTlsSlots = 64;

// Sets up the TEB and loads %fs once per process (a forked child inherits
// both). Returns false with a message when the LDT entry cannot be made.
bool prepare_windows_thread(std::string* error);

uint8_t* current_teb();
uint32_t read_fs_self();  // %fs:0x18 as the module would read it

uint32_t last_error();
void set_last_error(uint32_t value);

// Static TLS: an index for a module's TLS block, and the block's slot.
int allocate_tls_index();
void release_tls_index(int index);
void set_tls_block(int index, void* block);
void* tls_block(int index);

}  // namespace pe
