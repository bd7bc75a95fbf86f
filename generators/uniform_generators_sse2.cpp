// The uniform rebuilds with 128-bit vectors: draws from lanes of the one
// random sequence (core/random_fill_sse2.cpp), samples computed two lanes at a
// time. Compiled with the SSE2 flags only.
#include "core/double_lanes_sse2.h"
#include "generators/uniform_generators.h"
#include "generators/uniform_lanes.h"

bool rebuild_uniform_sse2(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                          int32_t strength_c)
{
    return uniform_rebuild<DoubleLanesSse2>(fill_draws_sse2, random, field, rows, cols, strength_y, strength_c);
}

bool rebuild_uniform_pair_sse2(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols,
                               int32_t strength_y, int32_t strength_c)
{
    return uniform_pair_rebuild<DoubleLanesSse2>(fill_draws_sse2, random, field, rows, cols, strength_y,
                                                   strength_c);
}

bool rebuild_uniform_box_sse2(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols,
                              int32_t strength_y, int32_t strength_c)
{
    return uniform_box_rebuild<DoubleLanesSse2>(fill_draws_sse2, random, field, rows, cols, strength_y,
                                                  strength_c);
}
