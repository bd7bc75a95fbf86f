// The window addition with 256-bit vectors: sixteen samples per saturating
// addition. Compiled with the AVX2 flags only (cmake/instruction_sets.cmake).
#include "core/int16_lanes_avx2.h"
#include "core/noise_window.h"
#include "core/noise_window_lanes.h"

void add_noise_row_avx2(PIXEL_YC* frame_row, const PIXEL_YC* field, int32_t records)
{
    add_noise_row_lanes<Int16LanesAvx2>(frame_row, field, records);
}
