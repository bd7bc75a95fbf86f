// Uniform noise for modes 2 to 4: white, summed over horizontal pairs, and
// summed over 2x2 blocks. All three give the variance (4/3) s^2.
#pragma once

#include <cstdint>

#include "core/filter_types.h"
#include "core/random_source.h"

// The reference rebuilds (plain C++), one per mode.
bool rebuild_uniform(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                     int32_t strength_c);
bool rebuild_uniform_pair(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                          int32_t strength_c);
bool rebuild_uniform_box(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                         int32_t strength_c);

// The vector rebuilds, exactly the reference's field and final random
// state (uniform_generators_sse2.cpp, uniform_generators_avx2.cpp,
// uniform_generators_avx512.cpp).
bool rebuild_uniform_sse2(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                          int32_t strength_c);
bool rebuild_uniform_pair_sse2(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols,
                               int32_t strength_y, int32_t strength_c);
bool rebuild_uniform_box_sse2(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols,
                              int32_t strength_y, int32_t strength_c);
bool rebuild_uniform_avx2(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                          int32_t strength_c);
bool rebuild_uniform_pair_avx2(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols,
                               int32_t strength_y, int32_t strength_c);
bool rebuild_uniform_box_avx2(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols,
                              int32_t strength_y, int32_t strength_c);
bool rebuild_uniform_avx512(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                          int32_t strength_c);
bool rebuild_uniform_pair_avx512(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                          int32_t strength_c);
bool rebuild_uniform_box_avx512(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                          int32_t strength_c);

// The reference rebuilds behind the generator cache: a rebuild runs only
// when the cached strengths differ or `regenerate` is set.
void gen_uniform(RandomSource& random, GeneratorCache& cache, PIXEL_YC* field, int32_t rows,
                 int32_t cols, int32_t strength_y, int32_t strength_c, bool regenerate);
void gen_uniform_pair(RandomSource& random, GeneratorCache& cache, PIXEL_YC* field, int32_t rows,
                      int32_t cols, int32_t strength_y, int32_t strength_c, bool regenerate);
void gen_uniform_box(RandomSource& random, GeneratorCache& cache, PIXEL_YC* field, int32_t rows,
                     int32_t cols, int32_t strength_y, int32_t strength_c, bool regenerate);
