#include "rgba/colour_conversion.h"

#include <cstddef>
#include <cstring>

#include "filter/kernel_table.h"

namespace {
#include "rgba/colour_row_loops.inc"
} // namespace

PIXEL_YC rgb_to_record(const uint8_t* rgba)
{
    PIXEL_YC record;
    rgba_row_to_records(rgba, 1, &record);
    return record;
}

void record_to_rgb(const PIXEL_YC& record, uint8_t* rgba)
{
    const uint8_t alpha = rgba[3];
    records_row_to_rgba(&record, 1, rgba, rgba);
    rgba[3] = alpha;
}

ColourPath select_colour_path()
{
    return select_kernel_table().level >= CpuLevel::avx2 ? ColourPath::avx2 : ColourPath::portable;
}

void rgba_frame_to_records(const uint8_t* rgba, int32_t w, int32_t h, PIXEL_YC* records, int32_t padded_w,
                           ColourPath path)
{
    for (int32_t row = 0; row < h; ++row) {
        const uint8_t* in = rgba + static_cast<size_t>(row) * w * 4;
        PIXEL_YC* out = records + static_cast<size_t>(row) * padded_w;
        if (path == ColourPath::avx2)
            rgba_row_to_records_avx2(in, w, out);
        else
            rgba_row_to_records(in, w, out);
        for (int32_t x = w; x < padded_w; ++x)
            out[x] = PIXEL_YC{0, 0, 0};
    }
}

void records_to_rgba_frame(const PIXEL_YC* records, int32_t padded_w, int32_t w, int32_t h,
                           const uint8_t* alpha_source, uint8_t* rgba, ColourPath path)
{
    for (int32_t row = 0; row < h; ++row) {
        const PIXEL_YC* in = records + static_cast<size_t>(row) * padded_w;
        const size_t row_start = static_cast<size_t>(row) * w * 4;
        if (path == ColourPath::avx2)
            records_row_to_rgba_avx2(in, w, alpha_source + row_start, rgba + row_start);
        else
            records_row_to_rgba(in, w, alpha_source + row_start, rgba + row_start);
    }
}
