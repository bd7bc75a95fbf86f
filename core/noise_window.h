// Adding a randomly placed window of the noise field to a frame.
#pragma once

#include <cstdint>

#include "core/filter_types.h"
#include "core/random_source.h"

// Adds `records` field records to `records` frame records, sample by
// sample, saturating to the signed 16-bit range. The reference kernel.
void add_noise_row(PIXEL_YC* frame_row, const PIXEL_YC* field, int32_t records);

// The same addition with 128-bit and 256-bit vectors; each gives exactly
// the reference's samples (noise_window_sse2.cpp, noise_window_avx2.cpp).
void add_noise_row_sse2(PIXEL_YC* frame_row, const PIXEL_YC* field, int32_t records);
void add_noise_row_avx2(PIXEL_YC* frame_row, const PIXEL_YC* field, int32_t records);

using NoiseRowKernel = void (*)(PIXEL_YC* frame_row, const PIXEL_YC* field, int32_t records);

// Draws the window's start: one random value, always. Returns the index of
// the window's first field record, a multiple of 4 from 0 to
// (field_rows - h) x padded_w.
int64_t draw_window_start(RandomSource& random, int32_t padded_w, int32_t field_rows, int32_t h);

// Adds `rows` consecutive runs of padded_w window records to `rows` frame
// rows, `stride` records apart. Each frame row takes at most `stride`
// records (the window still advances by padded_w per row), so a stride
// narrower than the padded width never reaches into the next row.
void add_window_rows(const PIXEL_YC* window, int32_t padded_w, PIXEL_YC* frame_rows, int32_t stride, int32_t rows,
                     NoiseRowKernel row_kernel);

// Draws the window's start (one random value, always) and adds h x padded_w
// consecutive field records to the frame's h rows. Each frame row takes at
// most max_w records, so a stride narrower than the padded width never
// reaches into the next row or past the frame; the field position still
// advances by padded_w per row. Each row goes through `row_kernel`.
void apply_noise_window(RandomSource& random, int32_t padded_w, const PIXEL_YC* field, int32_t field_rows,
                        PIXEL_YC* frame, int32_t h, int32_t max_w, NoiseRowKernel row_kernel = add_noise_row);
