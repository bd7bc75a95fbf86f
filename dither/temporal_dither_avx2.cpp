// The dither pass with 256-bit vectors. Every step of a sample is a 16-bit
// operation with an exact vector form: the amount is the high half of the
// signed product (pmulhw), the addition saturates (paddsw), the next state
// is the low half of a product (pmullw) masked. Luma and chroma samples
// alternate y, cb, cr, so the constants repeat every 48 samples: three
// vectors. Compiled with the AVX2 flags only; helpers in an unnamed
// namespace.
#include <immintrin.h>

#include <cstddef>

#include "core/conversions.h"
#include "core/double_lanes_avx2.h"
#include "core/random_fill.h"
#include "core/sample_lanes.h"
#include "dither/temporal_dither.h"

namespace {

struct Kind {
    int16_t amount_factor;
    int16_t state_factor;
    int16_t state_mask;
};
constexpr Kind kLuma{299, 219, 0x0fff};
constexpr Kind kChroma{9362, 7, 0x007f};

const Kind& kind_of(size_t sample) { return sample % 3 == 0 ? kLuma : kChroma; }

void dither_sample(int16_t& sample, int16_t& state, const Kind& k)
{
    const int16_t amount = static_cast<int16_t>((static_cast<int32_t>(state) * k.amount_factor) >> 16);
    const int32_t sum = static_cast<int32_t>(sample) + amount;
    const int16_t dithered = static_cast<int16_t>(sum > INT16_MAX ? INT16_MAX : sum < INT16_MIN ? INT16_MIN : sum);
    sample = dithered;
    const uint16_t low_half = static_cast<uint16_t>(static_cast<int32_t>(dithered) * k.state_factor);
    state = static_cast<int16_t>(low_half & k.state_mask);
}

struct Constants {
    __m256i amount[3];
    __m256i factor[3];
    __m256i mask[3];
};

Constants make_constants()
{
    alignas(32) int16_t amount[48];
    alignas(32) int16_t factor[48];
    alignas(32) int16_t mask[48];
    for (size_t i = 0; i < 48; ++i) {
        amount[i] = kind_of(i).amount_factor;
        factor[i] = kind_of(i).state_factor;
        mask[i] = kind_of(i).state_mask;
    }
    Constants c;
    for (int v = 0; v < 3; ++v) {
        c.amount[v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(amount + 16 * v));
        c.factor[v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(factor + 16 * v));
        c.mask[v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(mask + 16 * v));
    }
    return c;
}

inline void dither_vector(int16_t* sample, int16_t* state, __m256i amount_factor, __m256i state_factor,
                          __m256i mask)
{
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(state));
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sample));
    const __m256i dithered = _mm256_adds_epi16(x, _mm256_mulhi_epi16(s, amount_factor));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sample), dithered);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(state), _mm256_and_si256(_mm256_mullo_epi16(dithered, state_factor), mask));
}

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

void seed_dither_state_avx2(RandomSource& random, int32_t rows, PIXEL_YC* state, int32_t cols)
{
    if (rows <= 0 || cols <= 0)
        return;
    const double range[3] = {4095.0, 127.0, 127.0};
    const size_t records = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    draw_samples<DoubleLanesAvx2, SeedFormula>(fill_draws_avx2, random, reinterpret_cast<int16_t*>(state), records * 3,
                                             range);
}

void dither_row_avx2(PIXEL_YC* frame_row, PIXEL_YC* state, int32_t records)
{
    if (records <= 0)
        return;
    int16_t* samples = reinterpret_cast<int16_t*>(frame_row);
    int16_t* states = reinterpret_cast<int16_t*>(state);
    const size_t count = static_cast<size_t>(records) * 3;
    const Constants c = make_constants();
    size_t i = 0;
    for (; i + 48 <= count; i += 48)
        for (int v = 0; v < 3; ++v)
            dither_vector(samples + i + 16 * v, states + i + 16 * v, c.amount[v], c.factor[v], c.mask[v]);
    for (; i < count; ++i)
        dither_sample(samples[i], states[i], kind_of(i));
}
