// Mode 1, the temporal dither. Every pixel position keeps a state word per
// sample (12 bits for luma, 7 for chroma); each frame adds to each sample an
// amount of 0 to 18 taken from its state word, and the new, saturated sample
// gives the next state word.
#pragma once

#include <cstdint>

#include "core/filter_types.h"
#include "core/random_source.h"

// Per sample kind: the amount is the high half of state * amount_factor
// (about state / state_factor), and the next state is the low half of
// sample * state_factor, masked to the state's width. Every kernel of the
// dither uses these.
struct DitherConstants {
    int32_t amount_factor;
    int32_t state_factor;
    int32_t state_mask;
};
constexpr DitherConstants kLumaDither{299, 219, 0x0fff};
constexpr DitherConstants kChromaDither{9362, 7, 0x007f};

// Fills rows x cols state records, in one contiguous run, with random
// words: luma 0 to 4095, chroma 0 to 127. Draws three values per record.
void seed_dither_state(RandomSource& random, int32_t rows, PIXEL_YC* state, int32_t cols);

// The same seeding with 128-bit, 256-bit and 512-bit vectors: the same words and
// the same final random state.
void seed_dither_state_sse2(RandomSource& random, int32_t rows, PIXEL_YC* state, int32_t cols);
void seed_dither_state_avx2(RandomSource& random, int32_t rows, PIXEL_YC* state, int32_t cols);
void seed_dither_state_avx512(RandomSource& random, int32_t rows, PIXEL_YC* state, int32_t cols);

using DitherSeedKernel = void (*)(RandomSource& random, int32_t rows, PIXEL_YC* state, int32_t cols);

// Dithers `records` frame records from as many state records and advances
// them. The reference kernel.
void dither_row(PIXEL_YC* frame_row, PIXEL_YC* state, int32_t records);

// The same pass with 128-bit and 256-bit vectors, exactly the reference's
// samples and states (temporal_dither_sse2.cpp, temporal_dither_avx2.cpp).
void dither_row_sse2(PIXEL_YC* frame_row, PIXEL_YC* state, int32_t records);
void dither_row_avx2(PIXEL_YC* frame_row, PIXEL_YC* state, int32_t records);

using DitherRowKernel = void (*)(PIXEL_YC* frame_row, PIXEL_YC* state, int32_t records);

// Dithers the frame's h rows in place. The state rows follow each other
// padded_w records apart; each frame row takes at most max_w records, so a
// stride narrower than the padded width never reaches into the next row or
// past the frame, while the state position still advances by padded_w.
// Each row goes through `row_kernel`.
void dither_frame(int32_t padded_w, int32_t max_w, int32_t h, PIXEL_YC* frame, PIXEL_YC* state,
                  DitherRowKernel row_kernel = dither_row);
