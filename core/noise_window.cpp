/*
 * Adds noise to a frame by drawing one random start in the field, then adding h consecutive
 * padded-width field rows to the frame's rows through a chosen row kernel, saturating each 16-bit
 * sample.
 */
#include "core/noise_window.h"

#include <algorithm>
#include <cstddef>

#include "core/conversions.h"
#include "core/saturate.h"

void add_noise_row(PIXEL_YC* frame_row, const PIXEL_YC* field, int32_t records)
{
    for (int32_t i = 0; i < records; ++i) {
        frame_row[i].y = add_saturated(frame_row[i].y, field[i].y);
        frame_row[i].cb = add_saturated(frame_row[i].cb, field[i].cb);
        frame_row[i].cr = add_saturated(frame_row[i].cr, field[i].cr);
    }
}

int64_t draw_window_start(RandomSource& random, int32_t padded_w, int32_t field_rows, int32_t h)
{
    const int32_t groups = padded_w / 4;
    const int32_t r = random15(random);
    // The window can slide over (field_rows - h) rows of four-record groups: with padded_w 1920,
    // 2160 field rows and h 1080, that is 1080 x 480 = 518400 groups.
    const int32_t slide_groups = (field_rows - h) * groups;
    return static_cast<int64_t>(window_start_groups(r, slide_groups)) * 4;
}

void add_window_rows(const PIXEL_YC* window, int32_t padded_w, PIXEL_YC* frame_rows, int32_t stride, int32_t rows,
                     NoiseRowKernel row_kernel)
{
    const int32_t groups = padded_w / 4;
    // A stride of 1918 with a padded width of 1920 adds 1918 records per row, while the window
    // still moves on by 1920.
    const int32_t row_records = std::clamp(stride, 0, groups * 4);
    if (row_records == 0)
        return;
    for (int32_t y = 0; y < rows; ++y) {
        row_kernel(frame_rows + static_cast<ptrdiff_t>(y) * stride, window, row_records);
        window += static_cast<ptrdiff_t>(groups) * 4;
    }
}

void apply_noise_window(RandomSource& random, int32_t padded_w, const PIXEL_YC* field, int32_t field_rows,
                        PIXEL_YC* frame, int32_t h, int32_t max_w, NoiseRowKernel row_kernel)
{
    const int64_t start = draw_window_start(random, padded_w, field_rows, h);
    add_window_rows(field + start, padded_w, frame, max_w, h, row_kernel);
}
