// The Gaussian rebuilds with 512-bit vectors: candidate pairs drawn and
// tested in lanes, the logarithm in lanes (math/natural_log_lanes_avx512.cpp).
// Compiled with the AVX-512 flags only.
#include "core/double_lanes_avx512.h"
#include "generators/gauss_generators.h"
#include "generators/gauss_lanes.h"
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

uint64_t count_polar_pairs_avx512(uint32_t state, uint64_t candidates)
{
    return count_kept_pairs<DoubleLanesAvx512>(fill_draws_avx512, state, candidates);
}
