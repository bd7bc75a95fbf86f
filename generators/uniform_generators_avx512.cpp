// The uniform rebuilds with 512-bit vectors: draws from lanes of the one
// random sequence (core/random_fill_avx512.cpp), samples computed eight lanes at a
// time. Compiled with the AVX-512 flags only.
#include "core/double_lanes_avx512.h"
#include "generators/uniform_generators.h"
#include "generators/uniform_lanes.h"

bool rebuild_uniform_avx512(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                          int32_t strength_c)
{
    return uniform_rebuild<DoubleLanesAvx512>(fill_draws_avx512, random, field, rows, cols, strength_y, strength_c);
}

bool rebuild_uniform_pair_avx512(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols,
                               int32_t strength_y, int32_t strength_c)
{
    return uniform_pair_rebuild<DoubleLanesAvx512>(fill_draws_avx512, random, field, rows, cols, strength_y,
                                                   strength_c);
}

bool rebuild_uniform_box_avx512(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols,
                              int32_t strength_y, int32_t strength_c)
{
    return uniform_box_rebuild<DoubleLanesAvx512>(fill_draws_avx512, random, field, rows, cols, strength_y,
                                                  strength_c);
}
