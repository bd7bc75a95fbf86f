// Gaussian noise for modes 5 to 7: white, summed over horizontal pairs
// (times sqrt(1/2)) and summed over 2x2 blocks (halved). In all three the
// standard deviation of a sample equals its strength.
#pragma once

#include <cstdint>

#include "core/filter_types.h"

extern GeneratorCache gen_gauss_cache;
extern GeneratorCache gen_gauss_pair_cache;
extern GeneratorCache gen_gauss_box_cache;

void gen_gauss(PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
               int32_t strength_c, bool regenerate);
void gen_gauss_pair(PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                    int32_t strength_c, bool regenerate);
void gen_gauss_box(PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                   int32_t strength_c, bool regenerate);
