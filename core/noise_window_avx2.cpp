// The window addition with 256-bit vectors: sixteen samples per saturating
// addition. Compiled with the AVX2 flags only (see CMakeLists.txt); its
// helpers stay in an unnamed namespace.
#include <immintrin.h>

#include <cstddef>

#include "core/noise_window.h"

namespace {

int16_t add_sample(int16_t a, int16_t b)
{
    const int32_t sum = static_cast<int32_t>(a) + static_cast<int32_t>(b);
    return static_cast<int16_t>(sum > INT16_MAX ? INT16_MAX : sum < INT16_MIN ? INT16_MIN : sum);
}

} // namespace

void add_noise_row_avx2(PIXEL_YC* frame_row, const PIXEL_YC* field, int32_t records)
{
    if (records <= 0)
        return;
    int16_t* out = reinterpret_cast<int16_t*>(frame_row);
    const int16_t* noise = reinterpret_cast<const int16_t*>(field);
    const size_t samples = static_cast<size_t>(records) * 3;
    size_t i = 0;
    for (; i + 32 <= samples; i += 32) {
        const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + i));
        const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + i + 16));
        const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(noise + i));
        const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(noise + i + 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_adds_epi16(a0, b0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 16), _mm256_adds_epi16(a1, b1));
    }
    for (; i + 8 <= samples; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(noise + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_adds_epi16(a, b));
    }
    for (; i < samples; ++i)
        out[i] = add_sample(out[i], noise[i]);
}
