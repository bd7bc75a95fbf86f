// 4:2:0 frames to records and back with 256-bit vectors (AVX2,
// convert_420_avx2.cpp) and 512-bit vectors (AVX-512 F and BW,
// convert_420_avx512.cpp), for the converter (convert.cpp), which calls
// each only where the processor has its instruction set. Each does the whole 2 x 2 blocks of one row of chroma samples from
// the left, as many as its vectors take, and returns how many chroma
// samples it did; the converter's portable loops do the rest. Both give
// exactly the portable loops' bytes.
#pragma once

#include <cstdint>

#include "host/filter_dll.h"

namespace tavrik {

// The two rows of records (`stride` apart) of luma rows `luma` and
// luma + w, from the codes and the converter's value tables (each with one
// entry past its last code).
template <typename Code>
int32_t rows_to_records_420_avx2(PIXEL_YC* top, int32_t stride, int32_t w, const Code* luma, const Code* cb,
                                 const Code* cr, const int16_t* luma_value, const int16_t* chroma_value);

// What the way back needs of the converter's tables and scales.
struct FromTables420 {
    const int32_t* luma_fraction;
    const int32_t* chroma_fraction;
    int32_t luma_range, chroma_range;
    int32_t luma_shift, chroma_shift;
    int32_t value_limit;  // a sample's clamp, per covered pixel
    int32_t max_code;
};

// The codes of two luma rows and of their row of chroma samples.
template <typename Code, typename Out>
int32_t rows_from_records_420_avx2(const PIXEL_YC* top, int32_t stride, int32_t w, const Code* luma,
                                   const Code* cb, const Code* cr, Out* luma_out, Out* cb_out, Out* cr_out,
                                   const FromTables420& t);

// The same with 512-bit vectors.
template <typename Code>
int32_t rows_to_records_420_avx512(PIXEL_YC* top, int32_t stride, int32_t w, const Code* luma, const Code* cb,
                                   const Code* cr, const int16_t* luma_value, const int16_t* chroma_value);
template <typename Code, typename Out>
int32_t rows_from_records_420_avx512(const PIXEL_YC* top, int32_t stride, int32_t w, const Code* luma,
                                     const Code* cb, const Code* cr, Out* luma_out, Out* cb_out, Out* cr_out,
                                     const FromTables420& t);

// Both at once with a window of the noise field added and no records in
// memory: the codes of luma rows `luma` and luma + w, and of their row of
// chroma samples, each pixel's values plus the window's record for it
// (`window` for the first row, window + window_row for the second),
// saturated to the signed 16-bit range, as the portable loops do.
template <typename Code, typename Out>
int32_t rows_with_window_420_avx2(const PIXEL_YC* window, int32_t window_row, int32_t w, const Code* luma,
                                  const Code* cb, const Code* cr, Out* luma_out, Out* cb_out, Out* cr_out,
                                  const int16_t* luma_value, const int16_t* chroma_value, const FromTables420& t);
template <typename Code, typename Out>
int32_t rows_with_window_420_avx512(const PIXEL_YC* window, int32_t window_row, int32_t w, const Code* luma,
                                    const Code* cb, const Code* cr, Out* luma_out, Out* cb_out, Out* cr_out,
                                    const int16_t* luma_value, const int16_t* chroma_value, const FromTables420& t);

}  // namespace tavrik
