// The Gaussian rebuilds with 256-bit vectors: candidate pairs drawn and
// tested in lanes, the logarithm in lanes (math/natural_log_lanes_avx2.cpp).
// Compiled with the AVX2 flags only.
#include <immintrin.h>

#include "core/double_lanes_avx2.h"
#include "generators/gauss_generators.h"
#include "generators/gauss_lanes.h"
#include "generators/kept_pair_count.h"
#include "math/natural_log_lanes.h"

// The AVX2 draw fill and lane logarithm go to the width-generic gauss_rebuild of gauss_lanes.h,
// which keeps the reference's draw order and final random state.
bool rebuild_gauss_avx2(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                        int32_t strength_c)
{
    return gauss_rebuild<DoubleLanesAvx2>(fill_draws_avx2, polar_deviates_lanes_avx2, random, field, rows, cols,
                                          strength_y, strength_c);
}

bool rebuild_gauss_pair_avx2(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                             int32_t strength_c)
{
    return gauss_pair_rebuild<DoubleLanesAvx2>(fill_draws_avx2, polar_deviates_lanes_avx2, random, field, rows,
                                               cols, strength_y, strength_c);
}

bool rebuild_gauss_box_avx2(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                            int32_t strength_c)
{
    return gauss_box_rebuild<DoubleLanesAvx2>(fill_draws_avx2, polar_deviates_lanes_avx2, random, field, rows,
                                              cols, strength_y, strength_c);
}

namespace {

struct KeptPairLanes {
    // 8 candidates: 16 draws in two vectors, packed to 16-bit A, B.
    static constexpr size_t kCandidates = 8;
    static int count(const int32_t* draws)
    {
        const __m256i centre = _mm256_set1_epi32(kCandidateCentre);
        // Draws 0 to 7 and 8 to 15 are doubled and centred; packing puts each draw in a 16-bit
        // slot beside the next draw of the stream, so adjacent draws stay one candidate.
        const __m256i x = _mm256_sub_epi32(
            _mm256_slli_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(draws)), 1), centre);
        const __m256i y = _mm256_sub_epi32(
            _mm256_slli_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(draws + 8)), 1), centre);
        const __m256i ab = _mm256_packs_epi32(x, y);
        // madd adds the two squares of each adjacent slot pair, leaving one candidate's a^2 + b^2
        // per 32-bit lane; packing mixes the lane order, which the count ignores.
        const __m256i sums = _mm256_madd_epi16(ab, ab);
        // limit > sums is sums < limit; movemask gives one bit per candidate lane and popcount the
        // number of kept candidates among the eight.
        const __m256i kept = _mm256_cmpgt_epi32(_mm256_set1_epi32(kCandidateLimit), sums);
        return _mm_popcnt_u32(static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(kept))));
    }
};

} // namespace

// Counts candidates in integers through count_kept_in_integers, to give the same count as
// count_polar_pairs for the same state and candidates.
uint64_t count_polar_pairs_avx2(uint32_t state, uint64_t candidates)
{
    return count_kept_in_integers<KeptPairLanes>(fill_draws_avx2, state, candidates);
}
