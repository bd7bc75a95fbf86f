// The trampoline that calls module code under the Windows x64 convention.
// It is written in assembly because the stack pointer and the registers at
// the call instruction must be exactly the ones chosen here.
#include "host_call64.h"

#include <cstddef>
#include <cstdio>

static_assert(offsetof(pe64::HostCall, stack_offset) == 40, "trampoline offsets");
static_assert(offsetof(pe64::HostCall, result) == 48, "trampoline offsets");
static_assert(offsetof(pe64::HostCall, stack_at_call) == 88, "trampoline offsets");

// Saved stack and frame pointers and records, one per nesting level, kept
// outside the stack so that a callee that damages rsp or rbp cannot stop
// the trampoline from finding its own frame again.
extern "C" {
uint64_t host64_call_depth = 0;
uint64_t host64_saved_rsp[16];
uint64_t host64_saved_rbp[16];
uint64_t host64_records[16];
alignas(16) uint8_t host64_xmm_pattern[16] = {0x3c, 0x5a, 0x96, 0xe1, 0x17, 0x28, 0x4d, 0x71,
                                                    0x8b, 0x9f, 0xa4, 0xb2, 0xc6, 0xd9, 0xed, 0xf3};
}

// The trampoline is called with the System V convention (record in rdi);
// every register it loads for the callee is its own to clobber except
// rbx, rbp and r12-r15, which it saves first.
#define CHECK_GPR(reg, value, bit) \
    "    movabs $" #value ", %rax\n" \
    "    cmp %rax, %" #reg "\n" \
    "    jne 1f\n" \
    "    or $" #bit ", %rdx\n" \
    "1:\n"
#define CHECK_XMM(n, bit) \
    "    pcmpeqb host64_xmm_pattern(%rip), %xmm" #n "\n" \
    "    pmovmskb %xmm" #n ", %eax\n" \
    "    cmp $0xffff, %eax\n" \
    "    jne 1f\n" \
    "    or $" #bit ", %rdx\n" \
    "1:\n"
#define LOAD_XMM(n) "    movdqa host64_xmm_pattern(%rip), %xmm" #n "\n"

__asm__(
    "    .text\n"
    "    .globl host64_call_raw\n"
    "    .type host64_call_raw, @function\n"
    "host64_call_raw:\n"
    "    push %rbp\n"
    "    mov %rsp, %rbp\n"
    "    push %rbx\n"
    "    push %r12\n"
    "    push %r13\n"
    "    push %r14\n"
    "    push %r15\n"
    "    mov host64_call_depth(%rip), %rcx\n"
    "    cmp $16, %rcx\n"
    "    jb 1f\n"
    "    ud2\n"
    "1:  lea host64_saved_rsp(%rip), %rax\n"
    "    mov %rsp, (%rax,%rcx,8)\n"
    "    lea host64_saved_rbp(%rip), %rax\n"
    "    mov %rbp, (%rax,%rcx,8)\n"
    "    lea host64_records(%rip), %rax\n"
    "    mov %rdi, (%rax,%rcx,8)\n"
    "    inc %rcx\n"
    "    mov %rcx, host64_call_depth(%rip)\n"
    "    movq $0, 72(%rdi)\n"
    "    stmxcsr 72(%rdi)\n"
    // The stack at the call: a 64-byte boundary well below this frame,
    // plus the chosen offset; the shadow space lies above it.
    "    mov %rsp, %rax\n"
    "    sub $256, %rax\n"
    "    and $-64, %rax\n"
    "    add 40(%rdi), %rax\n"
    "    mov %rax, 88(%rdi)\n"
    LOAD_XMM(6) LOAD_XMM(7) LOAD_XMM(8) LOAD_XMM(9) LOAD_XMM(10)
    LOAD_XMM(11) LOAD_XMM(12) LOAD_XMM(13) LOAD_XMM(14) LOAD_XMM(15)
    "    mov 0(%rdi), %r11\n"
    "    mov 8(%rdi), %rcx\n"
    "    mov 16(%rdi), %rdx\n"
    "    mov 24(%rdi), %r8\n"
    "    mov 32(%rdi), %r9\n"
    "    mov %rax, %rsp\n"
    "    movabs $0x0B0B0B0B0B0B0B0B, %rbx\n"
    "    movabs $0xB9B9B9B9B9B9B9B9, %rbp\n"
    "    movabs $0x5151515151515151, %rsi\n"
    "    movabs $0xD1D1D1D1D1D1D1D1, %rdi\n"
    "    movabs $0x1212121212121212, %r12\n"
    "    movabs $0x1313131313131313, %r13\n"
    "    movabs $0x1414141414141414, %r14\n"
    "    movabs $0x1515151515151515, %r15\n"
    "    cld\n"
    "    call *%r11\n"
    // Back from the callee: find the record again and note what it left.
    "    mov %rax, %r10\n"
    "    mov host64_call_depth(%rip), %r11\n"
    "    dec %r11\n"
    "    mov %r11, host64_call_depth(%rip)\n"
    "    lea host64_records(%rip), %rcx\n"
    "    mov (%rcx,%r11,8), %rcx\n"
    "    mov %r10, 48(%rcx)\n"
    "    mov %rsp, %rax\n"
    "    sub 88(%rcx), %rax\n"
    "    mov %rax, 64(%rcx)\n"
    "    xor %edx, %edx\n"
    CHECK_GPR(rbx, 0x0B0B0B0B0B0B0B0B, 0x1)
    CHECK_GPR(rbp, 0xB9B9B9B9B9B9B9B9, 0x2)
    CHECK_GPR(rsi, 0x5151515151515151, 0x4)
    CHECK_GPR(rdi, 0xD1D1D1D1D1D1D1D1, 0x8)
    CHECK_GPR(r12, 0x1212121212121212, 0x10)
    CHECK_GPR(r13, 0x1313131313131313, 0x20)
    CHECK_GPR(r14, 0x1414141414141414, 0x40)
    CHECK_GPR(r15, 0x1515151515151515, 0x80)
    CHECK_XMM(6, 0x100) CHECK_XMM(7, 0x200) CHECK_XMM(8, 0x400) CHECK_XMM(9, 0x800)
    CHECK_XMM(10, 0x1000) CHECK_XMM(11, 0x2000) CHECK_XMM(12, 0x4000) CHECK_XMM(13, 0x8000)
    CHECK_XMM(14, 0x10000) CHECK_XMM(15, 0x20000)
    "    mov %rdx, 56(%rcx)\n"
    "    movq $0, 80(%rcx)\n"
    "    stmxcsr 80(%rcx)\n"
    // The program goes on with its own MXCSR and frame.
    "    ldmxcsr 72(%rcx)\n"
    "    lea host64_saved_rsp(%rip), %rax\n"
    "    mov (%rax,%r11,8), %rsp\n"
    "    lea host64_saved_rbp(%rip), %rax\n"
    "    mov (%rax,%r11,8), %rbp\n"
    "    pop %r15\n"
    "    pop %r14\n"
    "    pop %r13\n"
    "    pop %r12\n"
    "    pop %rbx\n"
    "    pop %rbp\n"
    "    ret\n"
    "    .size host64_call_raw, .-host64_call_raw\n");

namespace pe64 {

std::string call_faults(const HostCall& call)
{
    std::string faults;
    char text[128];
    if (call.stack_delta != 0) {
        std::snprintf(text, sizeof text, " callee moved the stack by %lld bytes;",
                      static_cast<long long>(call.stack_delta));
        faults += text;
    }
    static const char* const names[18] = {"rbx",  "rbp",  "rsi",   "rdi",   "r12",   "r13",   "r14",   "r15",   "xmm6",
                                          "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"};
    for (int i = 0; i < 18; ++i)
        if (!(call.registers_kept & (uint64_t{1} << i)))
            faults += std::string(" callee-saved register ") + names[i] + " changed;";
    // The exception flags (bits 0-5) may be raised by any arithmetic; the
    // control bits must come back unchanged.
    if ((call.mxcsr_after & ~0x3Full) != (call.mxcsr_before & ~0x3Full)) {
        std::snprintf(text, sizeof text, " MXCSR control bits changed from 0x%08llx to 0x%08llx;",
                      static_cast<unsigned long long>(call.mxcsr_before),
                      static_cast<unsigned long long>(call.mxcsr_after));
        faults += text;
    }
    return faults;
}

uint64_t next_stack_offset()
{
    static thread_local uint64_t turn = 0;
    return (turn++ % 2) ? 48 : 16;
}

HostCall call_module(void* function, uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t stack_offset)
{
    HostCall call;
    call.function = reinterpret_cast<uintptr_t>(function);
    call.args[0] = a0;
    call.args[1] = a1;
    call.args[2] = a2;
    call.args[3] = a3;
    call.stack_offset = stack_offset;
    host64_call_raw(&call);
    return call;
}

}  // namespace pe64
