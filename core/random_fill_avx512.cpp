// Draws with 512-bit vectors: sixty-four lanes in four vectors, so that four
// independent multiply-add chains hide the multiply's latency. Compiled
// with the AVX-512 flags only; helpers in an unnamed namespace.
#include <immintrin.h>

#include "core/random_fill.h"
#include "core/random_jump.h"

namespace {

constexpr int kVectors = 4;
constexpr int kLanes = 16 * kVectors;
constexpr RandomJump kLaneStep = random_jump(kLanes);
alignas(64) constexpr LaneStarts<kLanes> kStarts{};

inline __m512i draw_bits(__m512i state)
{
    return _mm512_and_si512(_mm512_srli_epi32(state, 16), _mm512_set1_epi32(32767));
}

} // namespace

void fill_draws_avx512(RandomSource& random, int32_t* draws, size_t count)
{
    if (count == 0)
        return;
    // Lane i starts i + 1 draws ahead: state x A_(i+1) + C_(i+1).
    const __m512i state = _mm512_set1_epi32(static_cast<int32_t>(random.state));
    __m512i lanes[kVectors];
    for (int v = 0; v < kVectors; ++v)
        lanes[v] = _mm512_add_epi32(_mm512_mullo_epi32(state, _mm512_load_si512(kStarts.multiplier + 16 * v)),
                                    _mm512_load_si512(kStarts.increment + 16 * v));
    const __m512i multiplier = _mm512_set1_epi32(static_cast<int32_t>(kLaneStep.multiplier));
    const __m512i increment = _mm512_set1_epi32(static_cast<int32_t>(kLaneStep.increment));
    size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        for (int v = 0; v < kVectors; ++v) {
            _mm512_storeu_si512(draws + i + 16 * v, draw_bits(lanes[v]));
            lanes[v] = _mm512_add_epi32(_mm512_mullo_epi32(lanes[v], multiplier), increment);
        }
    }
    if (i < count) {
        alignas(64) int32_t rest[kLanes];
        for (int v = 0; v < kVectors; ++v)
            _mm512_store_si512(rest + 16 * v, draw_bits(lanes[v]));
        for (size_t k = 0; i + k < count; ++k)
            draws[i + k] = rest[k];
    }
    random.state = advance_random_state(random.state, count);
}
