// The uniform rebuilds with 256-bit vectors: draws from lanes of the one
// random sequence (core/random_fill_avx2.cpp), samples computed four lanes at a
// time. Compiled with the AVX2 flags only.
#include "core/double_lanes_avx2.h"
#include "generators/uniform_generators.h"
#include "generators/uniform_lanes.h"

bool rebuild_uniform_avx2(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                          int32_t strength_c)
{
    return uniform_rebuild<DoubleLanesAvx2>(fill_draws_avx2, random, field, rows, cols, strength_y, strength_c);
}

bool rebuild_uniform_pair_avx2(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols,
                               int32_t strength_y, int32_t strength_c)
{
    return uniform_pair_rebuild<DoubleLanesAvx2>(fill_draws_avx2, random, field, rows, cols, strength_y,
                                                   strength_c);
}

bool rebuild_uniform_box_avx2(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols,
                              int32_t strength_y, int32_t strength_c)
{
    return uniform_box_rebuild<DoubleLanesAvx2>(fill_draws_avx2, random, field, rows, cols, strength_y,
                                                  strength_c);
}
