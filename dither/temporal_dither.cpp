/*
 * Reference dither kernels. Seeding fills each state record with three scaled 15-bit draws, in the
 * order y, cb, cr. The per-frame pass takes an amount from each state word, adds it with
 * saturation, and derives the next state from the new sample. dither_frame walks the frame rows
 * through the chosen row kernel, clipping each row to max_w records while the state advances by
 * the padded width.
 */
#include "dither/temporal_dither.h"

#include <algorithm>
#include <cstddef>

#include "core/conversions.h"
#include "core/saturate.h"

namespace {

void dither_sample(int16_t& sample, int16_t& state, const DitherConstants& k)
{
    // Arithmetic shift: the amount rounds toward minus infinity, also for
    // state words outside their range.
    const int16_t amount = static_cast<int16_t>((static_cast<int32_t>(state) * k.amount_factor) >> 16);
    const int16_t dithered = add_saturated(sample, amount);
    sample = dithered;
    // Only the product's low 16 bits are kept, then masked: luma sample 100 gives 21900, and 21900
    // & 0x0fff = 1420.
    const uint16_t low_half = static_cast<uint16_t>(static_cast<int32_t>(dithered) * k.state_factor);
    state = static_cast<int16_t>(low_half & k.state_mask);
}

} // namespace

void seed_dither_state(RandomSource& random, int32_t rows, PIXEL_YC* state, int32_t cols)
{
    if (rows <= 0 || cols <= 0)
        return;
    const ptrdiff_t records = static_cast<ptrdiff_t>(rows) * cols;
    for (ptrdiff_t i = 0; i < records; ++i) {
        state[i].y = truncate_to_sample(scaled_unit_value(random15(random), 4095.0, 0.5));
        state[i].cb = truncate_to_sample(scaled_unit_value(random15(random), 127.0, 0.5));
        state[i].cr = truncate_to_sample(scaled_unit_value(random15(random), 127.0, 0.5));
    }
}

void dither_row(PIXEL_YC* frame_row, PIXEL_YC* state, int32_t records)
{
    for (int32_t i = 0; i < records; ++i) {
        dither_sample(frame_row[i].y, state[i].y, kLumaDither);
        dither_sample(frame_row[i].cb, state[i].cb, kChromaDither);
        dither_sample(frame_row[i].cr, state[i].cr, kChromaDither);
    }
}

void dither_frame(int32_t padded_w, int32_t max_w, int32_t h, PIXEL_YC* frame, PIXEL_YC* state,
                  DitherRowKernel row_kernel)
{
    // Only whole groups of four records count: padded_w 10 gives 2 groups, a state stride of 8.
    const int32_t groups = padded_w / 4;
    if (h <= 0 || groups <= 0)
        return;
    // max_w is clipped to the grouped width, so a negative max_w or one wider than the stride
    // cannot overrun.
    const int32_t row_records = std::clamp(max_w, 0, groups * 4);
    if (row_records == 0)
        return;
    for (int32_t y = 0; y < h; ++y) {
        row_kernel(frame + static_cast<ptrdiff_t>(y) * max_w, state, row_records);
        state += static_cast<ptrdiff_t>(groups) * 4;
    }
}
