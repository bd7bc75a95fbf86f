// Calls into the module made as a Windows host built with another compiler
// makes them: the stack pointer at the call instruction is 4-byte aligned
// but deliberately not 16-byte aligned, the x87 control word is the Windows
// default (0x027F: 53-bit precision, all exceptions masked), and the
// callee-saved registers hold known values. After the call the record tells
// what the callee left behind, so tests can check the calling convention
// (the caller pops the arguments; ebx, esi, edi and ebp are preserved) and
// that the floating-point state comes back as it went in.
#pragma once

#include <cstdint>
#include <string>

namespace pe {

constexpr uint16_t kWindowsControlWord = 0x027F;

// Field offsets are fixed: the trampoline in host_call.cpp reads and writes
// them by number.
struct HostCall {
    uint32_t function = 0;            // 0: address to call
    uint32_t args[6] = {};            // 4: argument words, first at the lowest address
    uint32_t misalign = 4;            // 28: stack pointer mod 16 at the call instruction
    uint32_t control_word = kWindowsControlWord;  // 32
    // Filled in by the call:
    uint32_t result = 0;              // 36: eax
    uint32_t result_high = 0;         // 40: edx
    int32_t stack_delta = 0;          // 44: stack pointer after the return minus at the call
    uint32_t registers_kept = 0;      // 48: bit 0 ebx, 1 esi, 2 edi, 3 ebp held their values
    uint32_t control_word_after = 0;  // 52
    uint32_t tag_word_after = 0;      // 56: 0xFFFF when the x87 register stack is empty
    uint32_t mxcsr_before = 0;        // 60
    uint32_t mxcsr_after = 0;         // 64
    uint32_t stack_at_call = 0;       // 68: stack pointer at the call instruction
};

// Makes the call described by `call` (cdecl or stdcall alike: the record
// shows how much the callee popped). Calls may nest: a stand-in called by
// the module can call back into it.
extern "C" void host_call_raw(HostCall* call);

// What a well-behaved cdecl callee must leave: nothing popped, the four
// callee-saved registers, the control word, MXCSR and an empty x87 stack.
// Returns an empty string when all hold, else a description of each fault.
std::string cdecl_faults(const HostCall& call);
// The same for a stdcall callee that takes `arg_bytes` of arguments.
std::string stdcall_faults(const HostCall& call, uint32_t arg_bytes);

// The misalignments a foreign host may present, used in turn.
uint32_t next_misalignment();

}  // namespace pe
