// Draws with 256-bit vectors: thirty-two lanes in four vectors, so that four
// independent multiply-add chains hide the multiply's latency. Compiled
// with the AVX2 flags only; helpers in an unnamed namespace.
#include <immintrin.h>

#include "core/random_fill.h"
#include "core/random_jump.h"

namespace {

constexpr int kVectors = 4;
constexpr int kLanes = 8 * kVectors;
constexpr RandomJump kLaneStep = random_jump(kLanes);
alignas(32) constexpr LaneStarts<kLanes> kStarts{};

inline __m256i draw_bits(__m256i state)
{
    return _mm256_and_si256(_mm256_srli_epi32(state, 16), _mm256_set1_epi32(32767));
}

inline __m256i load_lanes(const uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

} // namespace

void fill_draws_avx2(RandomSource& random, int32_t* draws, size_t count)
{
    if (count == 0)
        return;
    // Lane i starts i + 1 draws ahead: state x A_(i+1) + C_(i+1).
    const __m256i state = _mm256_set1_epi32(static_cast<int32_t>(random.state));
    __m256i lanes[kVectors];
    for (int v = 0; v < kVectors; ++v)
        lanes[v] = _mm256_add_epi32(_mm256_mullo_epi32(state, load_lanes(kStarts.multiplier + 8 * v)),
                                    load_lanes(kStarts.increment + 8 * v));
    const __m256i multiplier = _mm256_set1_epi32(static_cast<int32_t>(kLaneStep.multiplier));
    const __m256i increment = _mm256_set1_epi32(static_cast<int32_t>(kLaneStep.increment));
    size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        for (int v = 0; v < kVectors; ++v) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(draws + i + 8 * v), draw_bits(lanes[v]));
            lanes[v] = _mm256_add_epi32(_mm256_mullo_epi32(lanes[v], multiplier), increment);
        }
    }
    if (i < count) {
        int32_t rest[kLanes];
        for (int v = 0; v < kVectors; ++v)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(rest + 8 * v), draw_bits(lanes[v]));
        for (size_t k = 0; i + k < count; ++k)
            draws[i + k] = rest[k];
    }
    random.state = advance_random_state(random.state, count);
}
