// The dither's reseed with 512-bit vectors (dither/dither_lanes.h); the
// per-frame pass is bound by memory and stays at AVX2. Compiled with the
// AVX-512 flags only.
#include "core/double_lanes_avx512.h"
#include "dither/dither_lanes.h"
#include "dither/temporal_dither.h"

void seed_dither_state_avx512(RandomSource& random, int32_t rows, PIXEL_YC* state, int32_t cols)
{
    seed_dither_state_lanes<DoubleLanesAvx512>(fill_draws_avx512, random, rows, state, cols);
}
