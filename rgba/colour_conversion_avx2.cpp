// The colour conversion's row loops built with AVX2 (this file alone).
#include "rgba/colour_conversion.h"

#include <cstring>

namespace {
#include "rgba/colour_row_loops.inc"
} // namespace

void rgba_row_to_records_avx2(const uint8_t* in, int32_t w, PIXEL_YC* out) { rgba_row_to_records(in, w, out); }

void records_row_to_rgba_avx2(const PIXEL_YC* in, int32_t w, const uint8_t* alpha, uint8_t* out)
{
    records_row_to_rgba(in, w, alpha, out);
}
