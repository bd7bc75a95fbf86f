// Draws with 128-bit vectors: eight lanes in two vectors, each lane eight
// draws ahead of its state after every step. SSE2 has no 32-bit low
// multiply, so it is made of two 32 x 32 -> 64-bit multiplies. Compiled
// with the SSE2 flags only; helpers in an unnamed namespace.
#include <emmintrin.h>

#include "core/random_fill.h"
#include "core/random_jump.h"

namespace {

constexpr int kLanes = 8;
constexpr RandomJump kLaneStep = random_jump(kLanes);
alignas(16) constexpr LaneStarts<kLanes> kStarts{};

// The low 32 bits of a x b in each lane, b the same in every lane.
inline __m128i multiply_low(__m128i a, __m128i b)
{
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), b);
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// The low 32 bits of a x b in each lane.
inline __m128i multiply_lanes(__m128i a, __m128i b)
{
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

inline __m128i draw_bits(__m128i state) { return _mm_and_si128(_mm_srli_epi32(state, 16), _mm_set1_epi32(32767)); }

} // namespace

void fill_draws_sse2(RandomSource& random, int32_t* draws, size_t count)
{
    if (count == 0)
        return;
    // Lane i starts i + 1 draws ahead: state x A_(i+1) + C_(i+1).
    const __m128i state = _mm_set1_epi32(static_cast<int32_t>(random.state));
    const __m128i* start_a = reinterpret_cast<const __m128i*>(kStarts.multiplier);
    const __m128i* start_c = reinterpret_cast<const __m128i*>(kStarts.increment);
    __m128i low = _mm_add_epi32(multiply_lanes(state, _mm_load_si128(start_a)), _mm_load_si128(start_c));
    __m128i high = _mm_add_epi32(multiply_lanes(state, _mm_load_si128(start_a + 1)), _mm_load_si128(start_c + 1));
    const __m128i multiplier = _mm_set1_epi32(static_cast<int32_t>(kLaneStep.multiplier));
    const __m128i increment = _mm_set1_epi32(static_cast<int32_t>(kLaneStep.increment));
    size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(draws + i), draw_bits(low));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(draws + i + 4), draw_bits(high));
        low = _mm_add_epi32(multiply_low(low, multiplier), increment);
        high = _mm_add_epi32(multiply_low(high, multiplier), increment);
    }
    if (i < count) {
        alignas(16) int32_t rest[kLanes];
        _mm_store_si128(reinterpret_cast<__m128i*>(rest), draw_bits(low));
        _mm_store_si128(reinterpret_cast<__m128i*>(rest + 4), draw_bits(high));
        for (size_t k = 0; i + k < count; ++k)
            draws[i + k] = rest[k];
    }
    random.state = advance_random_state(random.state, count);
}
