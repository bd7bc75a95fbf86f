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

void apply_noise_window(RandomSource& random, int32_t padded_w, const PIXEL_YC* field, int32_t field_rows,
                        PIXEL_YC* frame, int32_t h, int32_t max_w, NoiseRowKernel row_kernel)
{
    const int32_t groups = padded_w / 4;
    const int32_t r = random15(random);
    const int32_t slide_groups = (field_rows - h) * groups;
    const int32_t start_groups = window_start_groups(r, slide_groups);

    const int32_t row_records = std::clamp(max_w, 0, groups * 4);
    if (row_records == 0)
        return;
    const PIXEL_YC* source = field + static_cast<ptrdiff_t>(start_groups) * 4;
    for (int32_t y = 0; y < h; ++y) {
        row_kernel(frame + static_cast<ptrdiff_t>(y) * max_w, source, row_records);
        source += static_cast<ptrdiff_t>(groups) * 4;
    }
}
