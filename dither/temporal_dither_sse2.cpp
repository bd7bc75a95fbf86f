// The dither pass with 128-bit vectors. Every step of a sample is a 16-bit
// operation with an exact vector form: the amount is the high half of the
// signed product (pmulhw), the addition saturates (paddsw), the next state
// is the low half of a product (pmullw) masked. Luma and chroma samples
// alternate y, cb, cr, so the constants repeat every 24 samples: three
// vectors. Compiled with the SSE2 flags only; helpers in an unnamed
// namespace.
#include <emmintrin.h>

#include <cstddef>

#include "core/conversions.h"
#include "core/double_lanes_sse2.h"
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
    __m128i amount[3];
    __m128i factor[3];
    __m128i mask[3];
};

Constants make_constants()
{
    alignas(16) int16_t amount[24];
    alignas(16) int16_t factor[24];
    alignas(16) int16_t mask[24];
    for (size_t i = 0; i < 24; ++i) {
        amount[i] = kind_of(i).amount_factor;
        factor[i] = kind_of(i).state_factor;
        mask[i] = kind_of(i).state_mask;
    }
    Constants c;
    for (int v = 0; v < 3; ++v) {
        c.amount[v] = _mm_load_si128(reinterpret_cast<const __m128i*>(amount + 8 * v));
        c.factor[v] = _mm_load_si128(reinterpret_cast<const __m128i*>(factor + 8 * v));
        c.mask[v] = _mm_load_si128(reinterpret_cast<const __m128i*>(mask + 8 * v));
    }
    return c;
}

inline void dither_vector(int16_t* sample, int16_t* state, __m128i amount_factor, __m128i state_factor,
                          __m128i mask)
{
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sample));
    const __m128i dithered = _mm_adds_epi16(x, _mm_mulhi_epi16(s, amount_factor));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sample), dithered);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_and_si128(_mm_mullo_epi16(dithered, state_factor), mask));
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

void seed_dither_state_sse2(RandomSource& random, int32_t rows, PIXEL_YC* state, int32_t cols)
{
    if (rows <= 0 || cols <= 0)
        return;
    const double range[3] = {4095.0, 127.0, 127.0};
    const size_t records = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    draw_samples<DoubleLanesSse2, SeedFormula>(fill_draws_sse2, random, reinterpret_cast<int16_t*>(state), records * 3,
                                             range);
}

void dither_row_sse2(PIXEL_YC* frame_row, PIXEL_YC* state, int32_t records)
{
    if (records <= 0)
        return;
    int16_t* samples = reinterpret_cast<int16_t*>(frame_row);
    int16_t* states = reinterpret_cast<int16_t*>(state);
    const size_t count = static_cast<size_t>(records) * 3;
    const Constants c = make_constants();
    size_t i = 0;
    for (; i + 24 <= count; i += 24)
        for (int v = 0; v < 3; ++v)
            dither_vector(samples + i + 8 * v, states + i + 8 * v, c.amount[v], c.factor[v], c.mask[v]);
    for (; i < count; ++i)
        dither_sample(samples[i], states[i], kind_of(i));
}
