// The trampoline that calls module code under a foreign host's conditions.
// It is written in assembly because the stack pointer and the registers at
// the call instruction must be exactly the ones chosen here.
#include "host_call.h"

#include <cstddef>
#include <cstdio>

static_assert(offsetof(pe::HostCall, misalign) == 28, "trampoline offsets");
static_assert(offsetof(pe::HostCall, result) == 36, "trampoline offsets");
static_assert(offsetof(pe::HostCall, stack_at_call) == 68, "trampoline offsets");

// Saved stack and frame pointers and records, one per nesting level, kept
// outside the stack so that a callee that damages esp or ebp cannot stop
// the trampoline from finding its own frame again.
extern "C" {
uint32_t host_call_depth = 0;
uint32_t host_call_saved_esp[16];
uint32_t host_call_saved_ebp[16];
uint32_t host_call_records[16];
}

// Frame of host_call_raw after its prologue (offsets from esp):
//   0 the program's x87 control word, 4 its MXCSR, 8 scratch word,
//   16..43 x87 environment stored after the call.
__asm__(R"(
    .text
    .globl host_call_raw
    .type host_call_raw, @function
host_call_raw:
    push %ebp
    mov %esp, %ebp
    push %ebx
    push %esi
    push %edi
    sub $48, %esp
    fnstcw 0(%esp)
    stmxcsr 4(%esp)
    mov 8(%ebp), %esi
    mov 4(%esp), %eax
    mov %eax, 60(%esi)
    mov host_call_depth, %ecx
    cmp $16, %ecx
    jb 1f
    ud2
1:  mov %esp, host_call_saved_esp(,%ecx,4)
    mov %ebp, host_call_saved_ebp(,%ecx,4)
    mov %esi, host_call_records(,%ecx,4)
    inc %ecx
    mov %ecx, host_call_depth
    # The stack at the call: a 16-byte boundary well below this frame, plus
    # the chosen misalignment; the six argument words go there.
    mov %esp, %eax
    sub $64, %eax
    and $-16, %eax
    add 28(%esi), %eax
    mov 4(%esi), %ecx
    mov %ecx, 0(%eax)
    mov 8(%esi), %ecx
    mov %ecx, 4(%eax)
    mov 12(%esi), %ecx
    mov %ecx, 8(%eax)
    mov 16(%esi), %ecx
    mov %ecx, 12(%eax)
    mov 20(%esi), %ecx
    mov %ecx, 16(%eax)
    mov 24(%esi), %ecx
    mov %ecx, 20(%eax)
    mov %eax, 68(%esi)
    fldcw 32(%esi)
    mov 0(%esi), %ecx
    mov %eax, %esp
    mov $0x0B0B0B0B, %ebx
    mov $0x51515151, %esi
    mov $0xD1D1D1D1, %edi
    mov $0xB9B9B9B9, %ebp
    cld
    call *%ecx
    # Back from the callee: find the record again and note what it left.
    mov host_call_depth, %ecx
    dec %ecx
    mov %ecx, host_call_depth
    mov host_call_records(,%ecx,4), %ecx
    mov %eax, 36(%ecx)
    mov %edx, 40(%ecx)
    mov %esp, %eax
    sub 68(%ecx), %eax
    mov %eax, 44(%ecx)
    xor %edx, %edx
    cmp $0x0B0B0B0B, %ebx
    jne 2f
    or $1, %edx
2:  cmp $0x51515151, %esi
    jne 3f
    or $2, %edx
3:  cmp $0xD1D1D1D1, %edi
    jne 4f
    or $4, %edx
4:  cmp $0xB9B9B9B9, %ebp
    jne 5f
    or $8, %edx
5:  mov %edx, 48(%ecx)
    mov host_call_depth, %eax
    mov host_call_saved_esp(,%eax,4), %esp
    mov host_call_saved_ebp(,%eax,4), %ebp
    mov %ecx, %esi
    fnstcw 8(%esp)
    movzwl 8(%esp), %eax
    mov %eax, 52(%esi)
    stmxcsr 8(%esp)
    mov 8(%esp), %eax
    mov %eax, 64(%esi)
    fnstenv 16(%esp)
    movzwl 24(%esp), %eax
    mov %eax, 56(%esi)
    # Whatever the callee left on the x87 stack, the program goes on with a
    # clean unit and its own settings.
    fninit
    fldcw 0(%esp)
    ldmxcsr 4(%esp)
    add $48, %esp
    pop %edi
    pop %esi
    pop %ebx
    pop %ebp
    ret
    .size host_call_raw, .-host_call_raw
)");

namespace pe {

namespace {

std::string common_faults(const HostCall& call)
{
    std::string faults;
    char text[128];
    static const char* const names[4] = {"ebx", "esi", "edi", "ebp"};
    for (int i = 0; i < 4; ++i)
        if (!(call.registers_kept & (1u << i)))
            faults += std::string(" callee-saved register ") + names[i] + " changed;";
    if ((call.control_word_after & 0xFFFF) != (call.control_word & 0xFFFF)) {
        std::snprintf(text, sizeof text, " x87 control word left at 0x%04x (was 0x%04x);",
                      call.control_word_after, call.control_word & 0xFFFF);
        faults += text;
    }
    if ((call.tag_word_after & 0xFFFF) != 0xFFFF) {
        std::snprintf(text, sizeof text, " x87 register stack not empty (tag word 0x%04x);", call.tag_word_after);
        faults += text;
    }
    // The exception flags (bits 0-5) may be raised by any arithmetic; the
    // control bits must come back unchanged.
    if ((call.mxcsr_after & ~0x3Fu) != (call.mxcsr_before & ~0x3Fu)) {
        std::snprintf(text, sizeof text, " MXCSR control bits changed from 0x%08x to 0x%08x;", call.mxcsr_before,
                      call.mxcsr_after);
        faults += text;
    }
    return faults;
}

std::string stack_fault(const HostCall& call, uint32_t expected)
{
    if (call.stack_delta == static_cast<int32_t>(expected))
        return {};
    char text[96];
    std::snprintf(text, sizeof text, " callee moved the stack by %d bytes (expected %u);", call.stack_delta, expected);
    return text;
}

}  // namespace

std::string cdecl_faults(const HostCall& call) { return stack_fault(call, 0) + common_faults(call); }

std::string stdcall_faults(const HostCall& call, uint32_t arg_bytes)
{
    return stack_fault(call, arg_bytes) + common_faults(call);
}

uint32_t next_misalignment()
{
    static uint32_t turn = 0;
    static const uint32_t offsets[3] = {4, 8, 12};
    return offsets[turn++ % 3];
}

}  // namespace pe
