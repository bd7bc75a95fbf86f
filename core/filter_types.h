// Basic records shared by every part of the filter: the pixel record, the
// signature that every noise generator has, and a generator's cache.
#pragma once

#include <cstdint>

// One pixel: three signed 16-bit samples, luma then the two chroma samples.
// Frames, the noise field and the dither state are all arrays of these.
struct PIXEL_YC {
    int16_t y;
    int16_t cb;
    int16_t cr;
};
static_assert(sizeof(PIXEL_YC) == 6, "a pixel record is three packed 16-bit samples");

// Every generator fills rows x cols records of the field, but only when its
// cached strengths differ from the requested ones or `regenerate` is set.
struct RandomSource;
struct GeneratorCache;

using NoiseGenerator = void (*)(RandomSource& random, GeneratorCache& cache, PIXEL_YC* field,
                                int32_t rows, int32_t cols, int32_t strength_y, int32_t strength_c,
                                bool regenerate);

// The rebuild itself, without the cache: fills rows x cols records from
// the random source at the given strengths. Returns false, having drawn
// nothing and written nothing, when it could not get its temporary memory.
using FieldRebuild = bool (*)(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols,
                              int32_t strength_y, int32_t strength_c);

// Strengths of a generator's last completed rebuild; -1 matches no strength,
// so the first call of every generator rebuilds.
struct GeneratorCache {
    int32_t strength_y = -1;
    int32_t strength_c = -1;

    bool matches(int32_t y, int32_t c) const { return strength_y == y && strength_c == c; }
    void remember(int32_t y, int32_t c) { strength_y = y; strength_c = c; }
};

// Runs `rebuild` when the cache does not match the strengths or
// `regenerate` is set, and remembers the strengths when it completes.
inline void run_rebuild(FieldRebuild rebuild, RandomSource& random, GeneratorCache& cache, PIXEL_YC* field,
                        int32_t rows, int32_t cols, int32_t strength_y, int32_t strength_c, bool regenerate)
{
    if (!regenerate && cache.matches(strength_y, strength_c))
        return;
    if (rebuild(random, field, rows, cols, strength_y, strength_c))
        cache.remember(strength_y, strength_c);
}
