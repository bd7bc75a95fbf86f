// The dither's pass and reseed with 128-bit vectors (dither/dither_lanes.h).
// Compiled with the SSE2 flags only.
#include "core/double_lanes_sse2.h"
#include "core/int16_lanes_sse2.h"
#include "dither/dither_lanes.h"
#include "dither/temporal_dither.h"

void seed_dither_state_sse2(RandomSource& random, int32_t rows, PIXEL_YC* state, int32_t cols)
{
    seed_dither_state_lanes<DoubleLanesSse2>(fill_draws_sse2, random, rows, state, cols);
}

void dither_row_sse2(PIXEL_YC* frame_row, PIXEL_YC* state, int32_t records)
{
    dither_row_lanes<Int16LanesSse2>(frame_row, state, records);
}
