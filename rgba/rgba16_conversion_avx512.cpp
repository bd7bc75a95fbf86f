// The 16-bit conversion's row loops built with the AVX512 flags only
// (rgba/CMakeLists.txt), where the compiler turns them into vector code.
// The same integer arithmetic as the portable build, so the same bytes.
#include "rgba/rgba16_conversion.h"

namespace {
#include "rgba/rgba16_row_loops.inc"
} // namespace

void rgba16_row_to_records_avx512(const uint16_t* in, int32_t w, PIXEL_YC* out) { rgba16_row_to_records(in, w, out); }

void records_row_to_rgba16_avx512(const PIXEL_YC* records, const PIXEL_YC* state, int32_t w, uint16_t* rgba)
{
    records_row_to_rgba16(records, state, w, rgba);
}
