/*
 * Converts RGBA frames to filter records and back. Each frame call picks one row function for the
 * chosen path and runs it row by row; input and output RGBA rows are packed w pixels apart, and
 * record rows are padded_w apart. The single-pixel helpers reuse the portable row loops with a
 * width of one. Under the dither rule the way back copies the source and never reads the records.
 */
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

// The alpha byte is read before the row loop and written back after it, so the caller's alpha
// survives whatever the loop writes there.
void record_to_rgb(const PIXEL_YC& record, uint8_t* rgba)
{
    const uint8_t alpha = rgba[3];
    records_row_to_rgba(&record, 1, rgba, rgba);
    rgba[3] = alpha;
}

ColourPath colour_path_for(CpuLevel level)
{
    // SSE2 and scalar levels have no vector colour loops, so they fall through to the portable
    // path.
    switch (level) {
    case CpuLevel::avx512: return ColourPath::avx512;
    case CpuLevel::avx2: return ColourPath::avx2;
    case CpuLevel::sse2:
    case CpuLevel::scalar: break;
    }
    return ColourPath::portable;
}

// Only mode 1 selects dither; every other value, including zero and negatives, gives nearest.
ColourRule colour_rule_for_mode(int32_t mode) { return mode == 1 ? ColourRule::dither : ColourRule::nearest; }

ColourPath select_colour_path() { return colour_path_for(select_kernel_table().level); }

namespace {

using ToRecordsRow = void (*)(const uint8_t* in, int32_t w, PIXEL_YC* out);
using ToRgbaRow = void (*)(const PIXEL_YC* in, int32_t w, const uint8_t* alpha, uint8_t* out);

void portable_to_records(const uint8_t* in, int32_t w, PIXEL_YC* out) { rgba_row_to_records(in, w, out); }
void portable_to_rgba(const PIXEL_YC* in, int32_t w, const uint8_t* alpha, uint8_t* out)
{
    records_row_to_rgba(in, w, alpha, out);
}

ToRecordsRow to_records_row(ColourPath path)
{
    switch (path) {
    case ColourPath::avx512: return rgba_row_to_records_avx512;
    case ColourPath::avx2: return rgba_row_to_records_avx2;
    case ColourPath::portable: break;
    }
    return portable_to_records;
}

ToRgbaRow to_rgba_row(ColourPath path)
{
    switch (path) {
    case ColourPath::avx512: return records_row_to_rgba_avx512;
    case ColourPath::avx2: return records_row_to_rgba_avx2;
    case ColourPath::portable: break;
    }
    return portable_to_rgba;
}

} // namespace

void rgba_frame_to_records(const uint8_t* rgba, int32_t w, int32_t h, PIXEL_YC* records, int32_t padded_w,
                           ColourPath path)
{
    const ToRecordsRow convert = to_records_row(path);
    for (int32_t row = 0; row < h; ++row) {
        // The row index is widened to size_t before multiplying, so offsets in large frames do not
        // overflow 32 bits.
        const uint8_t* in = rgba + static_cast<size_t>(row) * w * 4;
        PIXEL_YC* out = records + static_cast<size_t>(row) * padded_w;
        convert(in, w, out);
        for (int32_t x = w; x < padded_w; ++x)
            out[x] = PIXEL_YC{0, 0, 0};
    }
}

void records_to_rgba_frame(const PIXEL_YC* records, int32_t padded_w, int32_t w, int32_t h,
                           const uint8_t* alpha_source, uint8_t* rgba, ColourPath path, ColourRule rule)
{
    // The copy is skipped when the buffers are the same, because memcpy needs non-overlapping
    // buffers.
    if (rule == ColourRule::dither) {
        if (alpha_source != rgba)
            std::memcpy(rgba, alpha_source, static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
        return;
    }
    const ToRgbaRow convert = to_rgba_row(path);
    for (int32_t row = 0; row < h; ++row) {
        const PIXEL_YC* in = records + static_cast<size_t>(row) * padded_w;
        const size_t row_start = static_cast<size_t>(row) * w * 4;
        // Alpha is read at the same byte offset as the output row, since both frames share the
        // packed w * 4 layout.
        convert(in, w, alpha_source + row_start, rgba + row_start);
    }
}
