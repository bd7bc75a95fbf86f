// Two functions that keep a vector in a stack slot, laid out as a compiler
// lays out a frame when it assumes the stack pointer was 64-byte aligned at
// the call: 184 bytes of frame put the slot at rsp + 64 on a 64-byte
// boundary then. Windows x64 only promises 16 bytes, so the aligned moves
// to and from the slot fault when the host's stack is 16 but not 32 (ymm)
// or 64 (zmm) byte aligned.
//
// Built twice: as written (the misbuilt copy), and assembled with
// -muse-unaligned-vector-move, the fix the 64-bit module is built with,
// which writes every aligned move as its unaligned form.
    .text

    .globl dll_entry
dll_entry:
    mov $1, %eax
    ret

// int ymm_spill_sum(const int32_t values[8])
    .globl ymm_spill_sum
ymm_spill_sum:
    sub $184, %rsp
    vmovdqu (%rcx), %ymm0
    vmovdqa %ymm0, 64(%rsp)
    vpxor %ymm0, %ymm0, %ymm0
    vmovdqa 64(%rsp), %ymm0
    vextracti128 $1, %ymm0, %xmm1
    vpaddd %xmm1, %xmm0, %xmm0
    vpsrldq $8, %xmm0, %xmm1
    vpaddd %xmm1, %xmm0, %xmm0
    vpsrldq $4, %xmm0, %xmm1
    vpaddd %xmm1, %xmm0, %xmm0
    vmovd %xmm0, %eax
    vzeroupper
    add $184, %rsp
    ret

// int zmm_spill_sum(const int32_t values[16])
    .globl zmm_spill_sum
zmm_spill_sum:
    sub $184, %rsp
    vmovdqu64 (%rcx), %zmm0
    vmovdqa64 %zmm0, 64(%rsp)
    vpxord %zmm0, %zmm0, %zmm0
    vmovdqa64 64(%rsp), %zmm0
    vextracti64x4 $1, %zmm0, %ymm1
    vpaddd %ymm1, %ymm0, %ymm0
    vextracti128 $1, %ymm0, %xmm1
    vpaddd %xmm1, %xmm0, %xmm0
    vpsrldq $8, %xmm0, %xmm1
    vpaddd %xmm1, %xmm0, %xmm0
    vpsrldq $4, %xmm0, %xmm1
    vpaddd %xmm1, %xmm0, %xmm0
    vmovd %xmm0, %eax
    vzeroupper
    add $184, %rsp
    ret

// A callee that breaks the convention: it changes rsi, r13 and xmm7,
// which it must keep. The trampoline's checks must name all three.
    .globl clobbering_callee
clobbering_callee:
    xor %esi, %esi
    xor %r13d, %r13d
    pxor %xmm7, %xmm7
    ret

// An absolute address, so the image has a base relocation to apply.
    .data
    .globl entry_address
entry_address:
    .quad ymm_spill_sum

    .section .drectve
    .ascii " -export:ymm_spill_sum -export:zmm_spill_sum -export:clobbering_callee -export:entry_address,data"
