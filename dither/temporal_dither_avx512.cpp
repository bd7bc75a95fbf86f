// The dither's reseed with 512-bit vectors (the per-frame pass is bound by
// memory and stays at AVX2). Compiled with the AVX-512 flags only; helpers
// in an unnamed namespace.
#include <cstddef>

#include "core/conversions.h"
#include "core/double_lanes_avx512.h"
#include "core/random_fill.h"
#include "core/sample_lanes.h"
#include "dither/temporal_dither.h"

namespace {

// A state word from the draw r: r a / 32767 + 0.5, truncated; a is 4095
// for luma and 127 for chroma.
struct SeedFormula {
    template <class V>
    static typename V::D apply(typename V::D r, typename V::D a)
    {
        return V::add(V::mul(V::mul(r, a), V::broadcast(kUnitScale)), V::broadcast(0.5));
    }
};

} // namespace

void seed_dither_state_avx512(RandomSource& random, int32_t rows, PIXEL_YC* state, int32_t cols)
{
    if (rows <= 0 || cols <= 0)
        return;
    const double range[3] = {4095.0, 127.0, 127.0};
    const size_t records = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    draw_samples<DoubleLanesAvx512, SeedFormula>(fill_draws_avx512, random, reinterpret_cast<int16_t*>(state),
                                                 records * 3, range);
}
