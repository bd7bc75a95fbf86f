// Gaussian noise for modes 5 to 7: white, summed over horizontal pairs
// (times sqrt(1/2)) and summed over 2x2 blocks (halved). In all three the
// standard deviation of a sample equals its strength.
#pragma once

#include <cstdint>

#include "core/filter_types.h"
#include "core/random_source.h"

// The reference rebuilds (plain C++), one per mode.
bool rebuild_gauss(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                   int32_t strength_c);
bool rebuild_gauss_pair(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                        int32_t strength_c);
bool rebuild_gauss_box(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                       int32_t strength_c);

// The vector rebuilds, exactly the reference's field and final random
// state (gauss_generators_sse2.cpp, gauss_generators_avx2.cpp,
// gauss_generators_avx512.cpp).
bool rebuild_gauss_sse2(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                        int32_t strength_c);
bool rebuild_gauss_pair_sse2(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                             int32_t strength_c);
bool rebuild_gauss_box_sse2(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                            int32_t strength_c);
bool rebuild_gauss_avx2(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                        int32_t strength_c);
bool rebuild_gauss_pair_avx2(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                             int32_t strength_c);
bool rebuild_gauss_box_avx2(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                            int32_t strength_c);
bool rebuild_gauss_avx512(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                          int32_t strength_c);
bool rebuild_gauss_pair_avx512(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                          int32_t strength_c);
bool rebuild_gauss_box_avx512(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                          int32_t strength_c);

// How many of `candidates` candidate pairs of draws, the first drawn with
// the random source at `state`, the polar method keeps (s < 1): what a
// threaded rebuild counts to find where each of its chunks starts. The
// reference and the vector forms, which count the same.
uint64_t count_polar_pairs(uint32_t state, uint64_t candidates);
uint64_t count_polar_pairs_sse2(uint32_t state, uint64_t candidates);
uint64_t count_polar_pairs_avx2(uint32_t state, uint64_t candidates);
uint64_t count_polar_pairs_avx512(uint32_t state, uint64_t candidates);

using PolarPairCount = uint64_t (*)(uint32_t state, uint64_t candidates);

// The reference rebuilds behind the generator cache: a rebuild runs only
// when the cached strengths differ or `regenerate` is set.
void gen_gauss(RandomSource& random, GeneratorCache& cache, PIXEL_YC* field, int32_t rows,
               int32_t cols, int32_t strength_y, int32_t strength_c, bool regenerate);
void gen_gauss_pair(RandomSource& random, GeneratorCache& cache, PIXEL_YC* field, int32_t rows,
                    int32_t cols, int32_t strength_y, int32_t strength_c, bool regenerate);
void gen_gauss_box(RandomSource& random, GeneratorCache& cache, PIXEL_YC* field, int32_t rows,
                   int32_t cols, int32_t strength_y, int32_t strength_c, bool regenerate);
