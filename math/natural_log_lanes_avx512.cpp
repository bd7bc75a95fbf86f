// natural_log in eight lanes of 512-bit vectors, the table read by gathers.
// Compiled with the AVX-512 flags only (no fused multiply-add: the lanes
// run the scalar fast path's operations exactly); helpers in an unnamed
// namespace.
#include <immintrin.h>

#include <cfloat>

#include "math/natural_log_lanes.h"
#include "math/natural_log_lanes_impl.h"

namespace {

// The table's three columns apart, so that a gather takes the index as it
// is, with no multiplication by the entry's size.
struct TableColumns {
    alignas(64) double r[256];
    alignas(64) double log_hi[256];
    alignas(64) double log_lo[256];
    constexpr TableColumns() : r{}, log_hi{}, log_lo{}
    {
        for (int i = 0; i < 256; ++i) {
            r[i] = natural_log_table::kLogTable[i].r;
            log_hi[i] = natural_log_table::kLogTable[i].log_hi;
            log_lo[i] = natural_log_table::kLogTable[i].log_lo;
        }
    }
};
constexpr TableColumns kColumns{};

struct Avx512Lanes {
    static constexpr int kLanes = 8;
    using D = __m512d;
    using I = __m512i;

    static D load(const double* p) { return _mm512_loadu_pd(p); }
    static void store(double* p, D v) { _mm512_storeu_pd(p, v); }
    static void store_interleaved(double* out, D a, D b)
    {
        _mm512_storeu_pd(out, _mm512_permutex2var_pd(a, _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11), b));
        _mm512_storeu_pd(out + 8, _mm512_permutex2var_pd(a, _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15), b));
    }
    static D broadcast(double x) { return _mm512_set1_pd(x); }
    static I broadcast64(uint64_t x) { return _mm512_set1_epi64(static_cast<long long>(x)); }
    static I bits(D x) { return _mm512_castpd_si512(x); }
    static D from_bits(I x) { return _mm512_castsi512_pd(x); }
    static I sub64(I a, I b) { return _mm512_sub_epi64(a, b); }
    static I and_bits(I a, I b) { return _mm512_and_si512(a, b); }
    static I shift_right44(I a) { return _mm512_srli_epi64(a, 44); }
    static D exponent(I t) { return _mm512_cvtepi64_pd(_mm512_srai_epi64(t, 52)); }
    static void gather(I index, D* r, D* log_hi, D* log_lo)
    {
        *r = _mm512_i64gather_pd(index, kColumns.r, 8);
        *log_hi = _mm512_i64gather_pd(index, kColumns.log_hi, 8);
        *log_lo = _mm512_i64gather_pd(index, kColumns.log_lo, 8);
    }
    static D add(D a, D b) { return _mm512_add_pd(a, b); }
    static D sub(D a, D b) { return _mm512_sub_pd(a, b); }
    static D mul(D a, D b) { return _mm512_mul_pd(a, b); }
    // In two 256-bit halves: the divider takes as long per value, and the
    // halves leave the 512-bit ports freer for the logarithm beside them.
    static D sqrt_of_quotient(D a, D b)
    {
        const __m256d low = _mm256_sqrt_pd(_mm256_div_pd(_mm512_castpd512_pd256(a), _mm512_castpd512_pd256(b)));
        const __m256d high = _mm256_sqrt_pd(_mm256_div_pd(_mm512_extractf64x4_pd(a, 1), _mm512_extractf64x4_pd(b, 1)));
        return _mm512_insertf64x4(_mm512_castpd256_pd512(low), high, 1);
    }
    static D abs(D a) { return _mm512_abs_pd(a); }
    static int equal(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
    static int normal_positive(D x)
    {
        return _mm512_cmp_pd_mask(x, _mm512_set1_pd(DBL_MIN), _CMP_GE_OQ) &
               _mm512_cmp_pd_mask(x, _mm512_set1_pd(DBL_MAX), _CMP_LE_OQ);
    }
};

} // namespace

void natural_log_lanes_avx512(const double* x, double* out, size_t count)
{
    LogLanes<Avx512Lanes>::run(x, out, count);
}

void polar_deviates_lanes_avx512(const double* a, const double* b, const double* s, double* out, size_t count)
{
    LogLanes<Avx512Lanes>::run_polar_deviates(a, b, s, out, count);
}
