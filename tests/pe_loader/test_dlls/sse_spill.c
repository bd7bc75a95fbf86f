// One function that keeps 16-byte SSE values in an aligned stack array.
// Built twice: once as the filter's module is built (it may only assume
// 4-byte stack alignment on entry, so it realigns its frame), and once
// misbuilt with -mincoming-stack-boundary=4, the Linux assumption of a
// 16-byte aligned stack at every call. That copy places the array by the
// incoming stack pointer alone, and its aligned SSE accesses fault when a
// Windows host calls it with a stack aligned to 4 bytes only.
#include <emmintrin.h>

__attribute__((noinline)) static int sum_blocks(const __m128i* blocks, int count)
{
    __m128i total = _mm_setzero_si128();
    for (int i = 0; i < count; ++i)
        total = _mm_add_epi32(total, blocks[i]);
    total = _mm_add_epi32(total, _mm_srli_si128(total, 8));
    total = _mm_add_epi32(total, _mm_srli_si128(total, 4));
    return _mm_cvtsi128_si32(total);
}

// Sums the first 16 values.
__declspec(dllexport) int sse_spill_sum(const int* values)
{
    __m128i blocks[4];
    for (int i = 0; i < 4; ++i)
        blocks[i] = _mm_loadu_si128((const __m128i*)(values + 4 * i));
    return sum_blocks(blocks, 4);
}
