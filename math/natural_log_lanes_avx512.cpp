// natural_log in eight lanes of 512-bit vectors, the table read by gathers.
// Compiled with the AVX-512 flags only (no fused multiply-add: the lanes
// run the scalar fast path's operations exactly); helpers in an unnamed
// namespace.
#include <immintrin.h>

#include <cfloat>

#include "math/natural_log_lanes.h"
#include "math/natural_log_lanes_impl.h"

namespace {

struct Avx512Lanes {
    static constexpr int kLanes = 8;
    using D = __m512d;
    using I = __m512i;

    static D load(const double* p) { return _mm512_loadu_pd(p); }
    static void store(double* p, D v) { _mm512_storeu_pd(p, v); }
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
        const I offset = _mm512_add_epi64(_mm512_add_epi64(index, index), index);
        const natural_log_table::Entry* table = natural_log_table::kLogTable;
        *r = _mm512_i64gather_pd(offset, &table[0].r, 8);
        *log_hi = _mm512_i64gather_pd(offset, &table[0].log_hi, 8);
        *log_lo = _mm512_i64gather_pd(offset, &table[0].log_lo, 8);
    }
    static D add(D a, D b) { return _mm512_add_pd(a, b); }
    static D sub(D a, D b) { return _mm512_sub_pd(a, b); }
    static D mul(D a, D b) { return _mm512_mul_pd(a, b); }
    static D div(D a, D b) { return _mm512_div_pd(a, b); }
    static D sqrt(D a) { return _mm512_sqrt_pd(a); }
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

void polar_factor_lanes_avx512(const double* s, double* f, size_t count)
{
    LogLanes<Avx512Lanes>::run_polar_factor(s, f, count);
}
