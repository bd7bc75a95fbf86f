// The window addition with 128-bit vectors: eight samples per saturating
// addition. Compiled with the SSE2 flags only (see CMakeLists.txt); like
// every per-instruction-set file it keeps its helpers in an unnamed
// namespace, so no code built for one instruction set can stand in for
// another file's copy.
#include <emmintrin.h>

#include <cstddef>

#include "core/noise_window.h"

namespace {

int16_t add_sample(int16_t a, int16_t b)
{
    const int32_t sum = static_cast<int32_t>(a) + static_cast<int32_t>(b);
    return static_cast<int16_t>(sum > INT16_MAX ? INT16_MAX : sum < INT16_MIN ? INT16_MIN : sum);
}

} // namespace

void add_noise_row_sse2(PIXEL_YC* frame_row, const PIXEL_YC* field, int32_t records)
{
    if (records <= 0)
        return;
    // A row of records is a row of samples: three 16-bit samples each.
    int16_t* out = reinterpret_cast<int16_t*>(frame_row);
    const int16_t* noise = reinterpret_cast<const int16_t*>(field);
    const size_t samples = static_cast<size_t>(records) * 3;
    size_t i = 0;
    for (; i + 16 <= samples; i += 16) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i + 8));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(noise + i));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(noise + i + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_adds_epi16(a0, b0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_adds_epi16(a1, b1));
    }
    for (; i + 8 <= samples; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(noise + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_adds_epi16(a, b));
    }
    for (; i < samples; ++i)
        out[i] = add_sample(out[i], noise[i]);
}
