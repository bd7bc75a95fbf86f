// RGBA frames to the filter's pixel records and back, with the BT.601
// matrix on full-range 8-bit RGB:
//
//   Y  =  0.299 R + 0.587 G + 0.114 B            (0 to 255)
//   Cb = (B - Y) / 1.772,  Cr = (R - Y) / 1.402   (-127.5 to 127.5)
//
// scaled by 4096 / 255, so luma runs from 0 (black) to 4096 (white) and
// chroma from -2048 to 2048, the scale the filter works on. The weights are
// fixed-point numbers with 16 fraction bits, and each result is rounded to
// the nearest whole unit, halves upward. The chroma weights of each row sum
// to exactly zero, so grey has no chroma, and white gives Y = 4096.
//
// Back: R = Y + 1.402 Cr, G = Y - 0.344136 Cb - 0.714136 Cr, B = Y + 1.772 Cb,
// scaled by 255 / 4096 (exactly 4080 / 65536), again with 16 fraction bits,
// rounded to the nearest code (halves upward) and clamped to 0 to 255.
// Converting any colour there and back gives it exactly (the tests go
// through all 2^24), so whatever changes a pixel is the filter's doing.
// Rounding to the nearest code keeps the mean of noise, which is zero: grain
// neither darkens nor tints the picture.
//
// The temporal dither (mode 1) is the exception. It adds 0 to 18 units
// (about 0 to 1.1 codes, 0 to 2 in blue) to every sample, as a threshold on
// the position of the source within an output code, for a host that rounds
// down to a lower depth. An 8-bit RGBA frame has no such position: every
// source sample is a whole code of the output. So the dither rule writes
// the source's own colour, and mode 1 leaves these frames as they are;
// rounding the dithered records instead would brighten grey by about half a
// code and tint it (red and blue more than green).
#pragma once

#include <cstdint>

#include "core/cpu_level.h"
#include "filter/filter_record.h"

// One RGBA pixel (bytes R, G, B, A) to a pixel record and back; alpha is
// not part of the record.
PIXEL_YC rgb_to_record(const uint8_t* rgba);
void record_to_rgb(const PIXEL_YC& record, uint8_t* rgba);

// How records become codes again: the nearest code (every mode but 1), or
// the dither rule (mode 1: the source's own colour).
enum class ColourRule { nearest, dither };
ColourRule colour_rule_for_mode(int32_t mode);

// Which row loops convert frames: the portable ones (the reference), or the
// vector loops for AVX2 or AVX-512. All give the same bytes.
enum class ColourPath { portable, avx2, avx512 };
// The loops of the filter's own kernel level on this processor (so
// TAVRIK_CPU caps it too): AVX-512 or AVX2 where the filter runs those,
// otherwise the portable loops.
ColourPath select_colour_path();
// The path for a kernel level.
ColourPath colour_path_for(CpuLevel level);

// w x h RGBA pixels (rows w pixels apart) into records whose rows are
// padded_w records apart (padded_w >= w); the padding records of each row
// are set to black.
void rgba_frame_to_records(const uint8_t* rgba, int32_t w, int32_t h, PIXEL_YC* records,
                           int32_t padded_w, ColourPath path = ColourPath::portable);
// The visible records back to RGBA: R, G and B of each pixel from its
// record, alpha copied from `alpha_source` (the input frame: either `rgba`
// itself or a buffer that does not overlap it). Under the dither rule every
// pixel is the source's (`alpha_source`), records unread.
void records_to_rgba_frame(const PIXEL_YC* records, int32_t padded_w, int32_t w, int32_t h,
                           const uint8_t* alpha_source, uint8_t* rgba,
                           ColourPath path = ColourPath::portable, ColourRule rule = ColourRule::nearest);

// The vector row loops; each only for processors that have its instruction
// set (colour_conversion_avx2.cpp, colour_conversion_avx512.cpp).
void rgba_row_to_records_avx2(const uint8_t* in, int32_t w, PIXEL_YC* out);
void records_row_to_rgba_avx2(const PIXEL_YC* in, int32_t w, const uint8_t* alpha, uint8_t* out);
void rgba_row_to_records_avx512(const uint8_t* in, int32_t w, PIXEL_YC* out);
void records_row_to_rgba_avx512(const PIXEL_YC* in, int32_t w, const uint8_t* alpha, uint8_t* out);
