// Uniform noise for modes 2 to 4: white, summed over horizontal pairs, and
// summed over 2x2 blocks. All three give the variance (4/3) s^2.
#pragma once

#include <cstdint>

#include "core/filter_types.h"

extern GeneratorCache gen_uniform_cache;
extern GeneratorCache gen_uniform_pair_cache;
extern GeneratorCache gen_uniform_box_cache;

void gen_uniform(PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                 int32_t strength_c, bool regenerate);
void gen_uniform_pair(PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                      int32_t strength_c, bool regenerate);
void gen_uniform_box(PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                     int32_t strength_c, bool regenerate);
