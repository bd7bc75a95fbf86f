// Calls into a 64-bit module made as a Windows x64 host makes them: the
// four argument registers rcx, rdx, r8, r9, 32 bytes of shadow space, and a
// stack pointer at the call instruction that is 16-byte aligned, as the
// Windows x64 convention guarantees, but deliberately not 32- or 64-byte
// aligned (16 or 48 mod 64, taken in turn), so code that assumes more
// alignment for 256- or 512-bit vectors faults here as it would on Windows.
// The callee-saved registers of the convention (rbx, rbp, rsi, rdi,
// r12-r15, xmm6-xmm15) hold known values across the call, and the record
// tells afterwards which of them the callee failed to keep, whether it
// moved the stack, and what it left in MXCSR.
#pragma once

#include <cstdint>
#include <string>

namespace pe64 {

// Field offsets are fixed: the trampoline in host_call64.cpp reads and
// writes them by number.
struct HostCall {
    uint64_t function = 0;        // 0: address to call
    uint64_t args[4] = {};        // 8: rcx, rdx, r8, r9
    uint64_t stack_offset = 16;   // 40: stack pointer mod 64 at the call instruction (a multiple of 16)
    // Filled in by the call:
    uint64_t result = 0;          // 48: rax
    uint64_t registers_kept = 0;  // 56: bits 0-7 rbx rbp rsi rdi r12-r15, bits 8-17 xmm6-xmm15
    int64_t stack_delta = 0;      // 64: stack pointer after the return minus at the call
    uint64_t mxcsr_before = 0;    // 72
    uint64_t mxcsr_after = 0;     // 80
    uint64_t stack_at_call = 0;   // 88: stack pointer at the call instruction
};

constexpr uint64_t kAllRegistersKept = (1u << 18) - 1;

// Makes the call described by `call`. Calls may nest: a stand-in called by
// the module can call back into it.
extern "C" void host64_call_raw(HostCall* call);

// What a well-behaved callee must leave: the stack where it was, every
// callee-saved register, and the MXCSR control bits. Empty when all hold,
// else a description of each fault.
std::string call_faults(const HostCall& call);

// The stack offsets a host may present that 32- and 64-byte alignment
// assumptions fail on (16 and 48 mod 64), used in turn.
uint64_t next_stack_offset();

// A call of `function` with up to four integer or pointer arguments,
// made at the next stack offset (or the one given).
HostCall call_module(void* function, uint64_t a0 = 0, uint64_t a1 = 0, uint64_t a2 = 0, uint64_t a3 = 0,
                     uint64_t stack_offset = next_stack_offset());

}  // namespace pe64
