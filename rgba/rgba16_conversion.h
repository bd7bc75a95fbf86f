// 16-bit RGBA images (four unsigned 16-bit words per pixel, R, G, B, A,
// 0 to 65535) to the filter's pixel records and back, for hosts that hand
// over images deeper than 8 bits. The matrix is the 8-bit path's (BT.601 on
// full-range RGB, luma 0 to 4096, chroma -2048 to 2048), with 65535 as
// white instead of 255.
//
// The way back does not rebuild a pixel from its record alone, since a
// record keeps only 1/16 of a 16-bit image's levels: it adds to the
// original pixel what the filter changed in the record (the record after
// the filter minus the pixel's record before it), through the inverse
// matrix. A record the filter left alone gives back the pixel exactly, at
// every value, and the filter's grain is added without any rounding of the
// picture to the records' precision. Alpha is never read or written.
//
// Mode 1, the temporal dither, adds to each sample an amount driven by its
// state, meant to be cut off at a lower depth on the dither's own grid
// (steps of 4096/219 units for luma and 128/7 for chroma; the state is the
// sample's position in its step, times 219 or 7). With no lower depth to
// cut to, the way back takes the dithered sample down to its grid step
// (minus state/219 or state/7), plus half a unit for luma, so the picture
// keeps its mean brightness and colour: over a frame and over time the
// dithered samples average to the input's, where adding the amounts would
// raise every sample by about 9 units.
//
// Integer arithmetic only, so the portable loops and their builds for AVX2
// and AVX-512 (the same loops, vectorised by the compiler) give the same
// bytes.
#pragma once

#include <cstdint>

#include "filter/filter_record.h"
#include "rgba/colour_conversion.h"

// w x h pixels (rows w pixels apart) into records whose rows are padded_w
// records apart (padded_w >= w); each row's padding records become black.
void rgba16_frame_to_records(const uint16_t* rgba, int32_t w, int32_t h, PIXEL_YC* records, int32_t padded_w,
                             ColourPath path = ColourPath::portable);

// Writes R, G and B of each pixel back in place: the pixel as it is plus
// the change from its own record to `records` (rows padded_w apart). With
// `dither_state` (mode 1: the dither state after the frame, rows padded_w
// records apart) the change is taken to the dither's grid as above.
void records_to_rgba16_frame(const PIXEL_YC* records, int32_t padded_w, const PIXEL_YC* dither_state, int32_t w,
                             int32_t h, uint16_t* rgba, ColourPath path = ColourPath::portable);

// One pixel's record (alpha not read).
PIXEL_YC rgb16_to_record(const uint16_t* rgba);

// The row loops built for AVX2 and AVX-512, for processors that have them.
void rgba16_row_to_records_avx2(const uint16_t* in, int32_t w, PIXEL_YC* out);
void records_row_to_rgba16_avx2(const PIXEL_YC* records, const PIXEL_YC* state, int32_t w, uint16_t* rgba);
void rgba16_row_to_records_avx512(const uint16_t* in, int32_t w, PIXEL_YC* out);
void records_row_to_rgba16_avx512(const PIXEL_YC* records, const PIXEL_YC* state, int32_t w, uint16_t* rgba);
