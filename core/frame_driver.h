// The per-frame procedure: reads the mode and strengths, keeps the noise
// field, and dispatches to the dither or to a generator and the window.
#pragma once

#include <cstdint>

#include "core/filter_types.h"

struct FILTER_DLL;
struct FILTER_PROC_INFO;

// The mode of the last frame that got past the allocation step (-1 at load).
extern int32_t last_mode;

// The generator of each mode; entries 0 and 1 are never called.
extern const NoiseGenerator generator_table[8];

// `w` rounded up to a multiple of 4 (negative widths are left as they are
// and refused when the field is requested).
int64_t padded_width(int32_t w);

// Handles one frame; returns 1, or 0 when the noise field cannot be had.
int filter_proc(FILTER_DLL* fp, FILTER_PROC_INFO* fpip);
