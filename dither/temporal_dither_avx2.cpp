// The dither's pass and reseed with 256-bit vectors (dither/dither_lanes.h).
// Compiled with the AVX2 flags only.
#include "core/double_lanes_avx2.h"
#include "core/int16_lanes_avx2.h"
#include "dither/dither_lanes.h"
#include "dither/temporal_dither.h"

void seed_dither_state_avx2(RandomSource& random, int32_t rows, PIXEL_YC* state, int32_t cols)
{
    seed_dither_state_lanes<DoubleLanesAvx2>(fill_draws_avx2, random, rows, state, cols);
}

void dither_row_avx2(PIXEL_YC* frame_row, PIXEL_YC* state, int32_t records)
{
    dither_row_lanes<Int16LanesAvx2>(frame_row, state, records);
}
