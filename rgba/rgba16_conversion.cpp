/*
 * Picks a row converter once per frame from the ColourPath, then runs it over each row between
 * 16-bit RGBA pixels packed w pixels apart and records whose rows are padded_w apart. The switches
 * map avx512 and avx2 to their builds, and the portable case to wrappers around the row loops
 * included here. The way in blackens each row's padding records. The way back hands each row the
 * matching slice of the dither state, or null when there is none.
 */
#include "rgba/rgba16_conversion.h"

#include <cstddef>

namespace {
#include "rgba/rgba16_row_loops.inc"

using ToRecordsRow = void (*)(const uint16_t* in, int32_t w, PIXEL_YC* out);
using ToRgbaRow = void (*)(const PIXEL_YC* records, const PIXEL_YC* state, int32_t w, uint16_t* rgba);

// Wraps the included loop in a function of this file, so it can be returned as a ToRecordsRow
// pointer like the vector builds.
void portable_to_records(const uint16_t* in, int32_t w, PIXEL_YC* out) { rgba16_row_to_records(in, w, out); }
void portable_to_rgba(const PIXEL_YC* records, const PIXEL_YC* state, int32_t w, uint16_t* rgba)
{
    records_row_to_rgba16(records, state, w, rgba);
}

ToRecordsRow to_records_row(ColourPath path)
{
    switch (path) {
    case ColourPath::avx512: return rgba16_row_to_records_avx512;
    case ColourPath::avx2: return rgba16_row_to_records_avx2;
    case ColourPath::portable: break;
    }
    // Reached for portable and for any value the switch does not name, so every path gets a
    // converter.
    return portable_to_records;
}

ToRgbaRow to_rgba_row(ColourPath path)
{
    switch (path) {
    case ColourPath::avx512: return records_row_to_rgba16_avx512;
    case ColourPath::avx2: return records_row_to_rgba16_avx2;
    case ColourPath::portable: break;
    }
    return portable_to_rgba;
}

} // namespace

PIXEL_YC rgb16_to_record(const uint16_t* rgba)
{
    PIXEL_YC record;
    // Always uses the portable loop on a row of one pixel, whatever path the frames use.
    rgba16_row_to_records(rgba, 1, &record);
    return record;
}

void rgba16_frame_to_records(const uint16_t* rgba, int32_t w, int32_t h, PIXEL_YC* records, int32_t padded_w,
                             ColourPath path)
{
    const ToRecordsRow convert = to_records_row(path);
    for (int32_t row = 0; row < h; ++row) {
        // Offsets are computed in size_t so row times width cannot overflow int32. For example,
        // with w = 1920 and padded_w = 1984, row 2 reads from word 2*1920*4 = 15360 and writes
        // from record 3968.
        PIXEL_YC* out = records + static_cast<size_t>(row) * padded_w;
        convert(rgba + static_cast<size_t>(row) * w * 4, w, out);
        // Does nothing when padded_w equals w.
        for (int32_t x = w; x < padded_w; ++x)
            out[x] = PIXEL_YC{0, 0, 0};
    }
}

void records_to_rgba16_frame(const PIXEL_YC* records, int32_t padded_w, const PIXEL_YC* dither_state, int32_t w,
                             int32_t h, uint16_t* rgba, ColourPath path)
{
    const ToRgbaRow convert = to_rgba_row(path);
    for (int32_t row = 0; row < h; ++row) {
        const size_t first = static_cast<size_t>(row) * padded_w;
        // The state has the records' layout, so the same row offset serves both; without a state,
        // null is passed for every row.
        convert(records + first, dither_state != nullptr ? dither_state + first : nullptr, w,
                rgba + static_cast<size_t>(row) * w * 4);
    }
}
