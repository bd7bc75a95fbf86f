// natural_log in two lanes of 128-bit vectors; SSE2 has no gathers, so the
// table entries of the two lanes are read one by one. Compiled with the
// SSE2 flags only; helpers in an unnamed namespace.
#include <emmintrin.h>

#include <cfloat>

#include "math/natural_log_lanes.h"
#include "math/natural_log_lanes_impl.h"

namespace {

// Sse2Lanes supplies the two-lane vector operations that LogLanes<Sse2Lanes> is built on; every
// member is static, so the struct holds no state.
struct Sse2Lanes {
    static constexpr int kLanes = 2;
    using D = __m128d;
    using I = __m128i;

    static D load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, D v) { _mm_storeu_pd(p, v); }
    // Pairs the lanes element by element: with a = {a0, a1} and b = {b0, b1}, out receives a0, b0,
    // a1, b1.
    static void store_interleaved(double* out, D a, D b)
    {
        _mm_storeu_pd(out, _mm_unpacklo_pd(a, b));
        _mm_storeu_pd(out + 2, _mm_unpackhi_pd(a, b));
    }
    static D broadcast(double x) { return _mm_set1_pd(x); }
    static I broadcast64(uint64_t x)
    {
        // _mm_set_epi32 takes its words from highest to lowest, so each 64-bit lane receives x's
        // high half above its low half.
        return _mm_set_epi32(static_cast<int>(x >> 32), static_cast<int>(x), static_cast<int>(x >> 32),
                             static_cast<int>(x));
    }
    static I bits(D x) { return _mm_castpd_si128(x); }
    static D from_bits(I x) { return _mm_castsi128_pd(x); }
    static I sub64(I a, I b) { return _mm_sub_epi64(a, b); }
    static I and_bits(I a, I b) { return _mm_and_si128(a, b); }
    static I shift_right44(I a) { return _mm_srli_epi64(a, 44); }
    // Gives each lane's signed bits 52 and up as a double; for example, a lane whose high word is
    // 0x00100000 yields 1.
    static D exponent(I t)
    {
        const I high = _mm_srai_epi32(t, 20);
        // The shuffle brings words 1 and 3, the high halves of the two 64-bit lanes, down to
        // positions 0 and 1 for the conversion.
        return _mm_cvtepi32_pd(_mm_shuffle_epi32(high, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    static void gather(I index, D* r, D* log_hi, D* log_lo)
    {
        const natural_log_table::Entry& a = natural_log_table::kLogTable[_mm_cvtsi128_si32(index)];
        // Each lane's index is read from the low 32 bits of its 64-bit half; the 8-byte shift
        // brings lane 1 down to lane 0.
        const natural_log_table::Entry& b = natural_log_table::kLogTable[_mm_cvtsi128_si32(_mm_srli_si128(index, 8))];
        *r = _mm_set_pd(b.r, a.r);
        *log_hi = _mm_set_pd(b.log_hi, a.log_hi);
        *log_lo = _mm_set_pd(b.log_lo, a.log_lo);
    }
    static void gather_from(const double* x, D* r, D* log_hi, D* log_lo)
    {
        const auto entry = [&](int k) -> const natural_log_table::Entry& {
            uint64_t u;
            __builtin_memcpy(&u, x + k, sizeof u);
            // The mask keeps the table index in 0..255 for any input bits.
            return natural_log_table::kLogTable[((u - 0x3fe6a00000000000u) >> 44) & 255u];
        };
        const natural_log_table::Entry& a = entry(0);
        const natural_log_table::Entry& b = entry(1);
        *r = _mm_set_pd(b.r, a.r);
        *log_hi = _mm_set_pd(b.log_hi, a.log_hi);
        *log_lo = _mm_set_pd(b.log_lo, a.log_lo);
    }
    static D add(D a, D b) { return _mm_add_pd(a, b); }
    static D sub(D a, D b) { return _mm_sub_pd(a, b); }
    static D mul(D a, D b) { return _mm_mul_pd(a, b); }
    static constexpr bool kFused = false;
    // SSE2 has no fused multiply-add, so the product is rounded before the addition.
    static D mul_add(D a, D b, D c) { return add(mul(a, b), c); }
    static D sqrt_of_quotient(D a, D b) { return _mm_sqrt_pd(_mm_div_pd(a, b)); }
    static D abs(D a) { return _mm_andnot_pd(_mm_set1_pd(-0.0), a); }
    // Bit 0 stands for lane 0 and bit 1 for lane 1, so 3 means both lanes are equal.
    static int equal(D a, D b) { return _mm_movemask_pd(_mm_cmpeq_pd(a, b)); }
    static int normal_positive(D x)
    {
        // Ordered comparisons are false for NaN, so NaN, zero, subnormals, negatives and infinity
        // all leave their lane's bit clear.
        const D low = _mm_cmpge_pd(x, _mm_set1_pd(DBL_MIN));
        const D high = _mm_cmple_pd(x, _mm_set1_pd(DBL_MAX));
        return _mm_movemask_pd(_mm_and_pd(low, high));
    }
};

} // namespace

void natural_log_lanes_sse2(const double* x, double* out, size_t count) { LogLanes<Sse2Lanes>::run(x, out, count); }

void polar_deviates_lanes_sse2(const double* a, const double* b, const double* s, double* out, size_t count)
{
    LogLanes<Sse2Lanes>::run_polar_deviates(a, b, s, out, count);
}
