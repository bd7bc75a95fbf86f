// The Gaussian rebuilds with 128-bit vectors: candidate pairs drawn and
// tested in lanes, the logarithm in lanes (math/natural_log_lanes_sse2.cpp).
// Compiled with the SSE2 flags only.
#include "core/double_lanes_sse2.h"
#include "generators/gauss_generators.h"
#include "generators/gauss_lanes.h"
#include "math/natural_log_lanes.h"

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

uint64_t count_polar_pairs_sse2(uint32_t state, uint64_t candidates)
{
    return count_kept_pairs<DoubleLanesSse2>(fill_draws_sse2, state, candidates);
}
