// The Gaussian rebuilds with 512-bit vectors: candidate pairs drawn and
// tested in lanes, the logarithm in lanes (math/natural_log_lanes_avx512.cpp).
// Compiled with the AVX-512 flags only.
#include <immintrin.h>

#include "core/double_lanes_avx512.h"
#include "generators/gauss_generators.h"
#include "generators/gauss_lanes.h"
#include "generators/kept_pair_count.h"
#include "math/natural_log_lanes.h"

bool rebuild_gauss_avx512(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                        int32_t strength_c)
{
    return gauss_rebuild<DoubleLanesAvx512>(fill_draws_avx512, polar_deviates_lanes_avx512, random, field, rows, cols,
                                          strength_y, strength_c);
}

bool rebuild_gauss_pair_avx512(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                             int32_t strength_c)
{
    return gauss_pair_rebuild<DoubleLanesAvx512>(fill_draws_avx512, polar_deviates_lanes_avx512, random, field, rows,
                                               cols, strength_y, strength_c);
}

bool rebuild_gauss_box_avx512(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                            int32_t strength_c)
{
    return gauss_box_rebuild<DoubleLanesAvx512>(fill_draws_avx512, polar_deviates_lanes_avx512, random, field, rows,
                                              cols, strength_y, strength_c);
}

namespace {

struct KeptPairLanes {
    // 16 candidates: 32 draws in two vectors, packed to 16-bit A, B
    // (packing interleaves 128-bit lanes of the two, which keeps each pair
    // together, and the count does not care about the order).
    static constexpr size_t kCandidates = 16;
    static int count(const int32_t* draws)
    {
        const __m512i centre = _mm512_set1_epi32(kCandidateCentre);
        const __m512i x = _mm512_sub_epi32(_mm512_slli_epi32(_mm512_load_si512(draws), 1), centre);
        const __m512i y = _mm512_sub_epi32(_mm512_slli_epi32(_mm512_load_si512(draws + 16), 1), centre);
        const __m512i ab = _mm512_packs_epi32(x, y);
        const __m512i sums = _mm512_madd_epi16(ab, ab);
        return _mm_popcnt_u32(_mm512_cmplt_epi32_mask(sums, _mm512_set1_epi32(kCandidateLimit)));
    }
};

} // namespace

uint64_t count_polar_pairs_avx512(uint32_t state, uint64_t candidates)
{
    return count_kept_in_integers<KeptPairLanes>(fill_draws_avx512, state, candidates);
}
