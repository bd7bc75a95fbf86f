// The Gaussian rebuilds with 128-bit vectors: candidate pairs drawn and
// tested in lanes, the logarithm in lanes (math/natural_log_lanes_sse2.cpp).
// Compiled with the SSE2 flags only.
#include <immintrin.h>

#include "core/double_lanes_sse2.h"
#include "generators/gauss_generators.h"
#include "generators/gauss_lanes.h"
#include "generators/kept_pair_count.h"
#include "math/natural_log_lanes.h"

// The SSE2 draw fill and lane logarithm go to the width-generic gauss_rebuild of gauss_lanes.h,
// which keeps the reference's draw order and final random state.
bool rebuild_gauss_sse2(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                        int32_t strength_c)
{
    return gauss_rebuild<DoubleLanesSse2>(fill_draws_sse2, polar_deviates_lanes_sse2, random, field, rows, cols,
                                          strength_y, strength_c);
}

bool rebuild_gauss_pair_sse2(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                             int32_t strength_c)
{
    return gauss_pair_rebuild<DoubleLanesSse2>(fill_draws_sse2, polar_deviates_lanes_sse2, random, field, rows,
                                               cols, strength_y, strength_c);
}

bool rebuild_gauss_box_sse2(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                            int32_t strength_c)
{
    return gauss_box_rebuild<DoubleLanesSse2>(fill_draws_sse2, polar_deviates_lanes_sse2, random, field, rows,
                                              cols, strength_y, strength_c);
}

namespace {

struct KeptPairLanes {
    // 4 candidates: 8 draws in two vectors, packed to 16-bit A, B.
    static constexpr size_t kCandidates = 4;
    static int count(const int32_t* draws)
    {
        const __m128i centre = _mm_set1_epi32(kCandidateCentre);
        // Draws 0 to 3 and 4 to 7 are doubled and centred; packing puts each draw in a 16-bit slot
        // beside the next draw of the stream, so adjacent draws stay one candidate.
        const __m128i x =
            _mm_sub_epi32(_mm_slli_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(draws)), 1), centre);
        const __m128i y =
            _mm_sub_epi32(_mm_slli_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(draws + 4)), 1), centre);
        const __m128i ab = _mm_packs_epi32(x, y);
        // madd adds the two squares of each adjacent slot pair, leaving one candidate's a^2 + b^2
        // per 32-bit lane, in candidate order here.
        const __m128i sums = _mm_madd_epi16(ab, ab);
        // Lanes below the limit become all ones, and movemask takes their sign bits into the low
        // four bits.
        const int kept = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(sums, _mm_set1_epi32(kCandidateLimit))));
        // Without a popcount instruction the four mask bits are added one by one: a mask of 0b1011
        // gives 1 + 1 + 0 + 1 = 3 kept.
        return (kept & 1) + ((kept >> 1) & 1) + ((kept >> 2) & 1) + ((kept >> 3) & 1);
    }
};

} // namespace

// Counts candidates in integers through count_kept_in_integers, to give the same count as
// count_polar_pairs for the same state and candidates.
uint64_t count_polar_pairs_sse2(uint32_t state, uint64_t candidates)
{
    return count_kept_in_integers<KeptPairLanes>(fill_draws_sse2, state, candidates);
}
