// The window addition with 128-bit vectors: eight samples per saturating
// addition. Compiled with the SSE2 flags only (cmake/instruction_sets.cmake).
#include "core/int16_lanes_sse2.h"
#include "core/noise_window.h"
#include "core/noise_window_lanes.h"

void add_noise_row_sse2(PIXEL_YC* frame_row, const PIXEL_YC* field, int32_t records)
{
    add_noise_row_lanes<Int16LanesSse2>(frame_row, field, records);
}
