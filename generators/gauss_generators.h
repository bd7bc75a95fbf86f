// Gaussian noise for modes 5 to 7: white, summed over horizontal pairs
// (times sqrt(1/2)) and summed over 2x2 blocks (halved). In all three the
// standard deviation of a sample equals its strength.
#pragma once

#include <cstdint>

#include "core/filter_types.h"
#include "core/random_source.h"

void gen_gauss(RandomSource& random, GeneratorCache& cache, PIXEL_YC* field, int32_t rows,
               int32_t cols, int32_t strength_y, int32_t strength_c, bool regenerate);
void gen_gauss_pair(RandomSource& random, GeneratorCache& cache, PIXEL_YC* field, int32_t rows,
                    int32_t cols, int32_t strength_y, int32_t strength_c, bool regenerate);
void gen_gauss_box(RandomSource& random, GeneratorCache& cache, PIXEL_YC* field, int32_t rows,
                   int32_t cols, int32_t strength_y, int32_t strength_c, bool regenerate);
