// Draws with 256-bit vectors: sixteen lanes in two vectors, so that the
// latency of one multiply is hidden behind the other. Compiled with the
// AVX2 flags only; helpers in an unnamed namespace.
#include <immintrin.h>

#include "core/random_fill.h"
#include "core/random_jump.h"

namespace {

constexpr int kLanes = 16;
constexpr RandomJump kLaneStep = random_jump(kLanes);
alignas(32) constexpr LaneStarts<kLanes> kStarts{};

inline __m256i draw_bits(__m256i state)
{
    return _mm256_and_si256(_mm256_srli_epi32(state, 16), _mm256_set1_epi32(32767));
}

} // namespace

void fill_draws_avx2(RandomSource& random, int32_t* draws, size_t count)
{
    if (count == 0)
        return;
    // Lane i starts i + 1 draws ahead: state x A_(i+1) + C_(i+1).
    const __m256i state = _mm256_set1_epi32(static_cast<int32_t>(random.state));
    __m256i low = _mm256_add_epi32(_mm256_mullo_epi32(state, _mm256_load_si256(reinterpret_cast<const __m256i*>(kStarts.multiplier))),
                        _mm256_load_si256(reinterpret_cast<const __m256i*>(kStarts.increment)));
    __m256i high = _mm256_add_epi32(_mm256_mullo_epi32(state, _mm256_load_si256(reinterpret_cast<const __m256i*>(kStarts.multiplier + 8))),
                         _mm256_load_si256(reinterpret_cast<const __m256i*>(kStarts.increment + 8)));
    const __m256i multiplier = _mm256_set1_epi32(static_cast<int32_t>(kLaneStep.multiplier));
    const __m256i increment = _mm256_set1_epi32(static_cast<int32_t>(kLaneStep.increment));
    size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(draws + i), draw_bits(low));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(draws + i + 8), draw_bits(high));
        low = _mm256_add_epi32(_mm256_mullo_epi32(low, multiplier), increment);
        high = _mm256_add_epi32(_mm256_mullo_epi32(high, multiplier), increment);
    }
    if (i < count) {
        alignas(32) int32_t rest[kLanes];
        _mm256_store_si256(reinterpret_cast<__m256i*>(rest), draw_bits(low));
        _mm256_store_si256(reinterpret_cast<__m256i*>(rest + 8), draw_bits(high));
        for (size_t k = 0; i + k < count; ++k)
            draws[i + k] = rest[k];
    }
    random.state = advance_random_state(random.state, count);
}
