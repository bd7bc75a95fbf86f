// natural_log in four lanes of 256-bit vectors, the table read by gathers.
// Compiled with the AVX2 flags only (no fused multiply-add: the lanes run
// the scalar fast path's operations exactly); helpers in an unnamed
// namespace.
#include <immintrin.h>

#include <cfloat>

#include "math/natural_log_lanes.h"
#include "math/natural_log_lanes_impl.h"

namespace {

static_assert(sizeof(natural_log_table::Entry) == 3 * sizeof(double), "table entries are three doubles");

struct Avx2Lanes {
    static constexpr int kLanes = 4;
    using D = __m256d;
    using I = __m256i;

    static D load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, D v) { _mm256_storeu_pd(p, v); }
    static void store_interleaved(double* out, D a, D b)
    {
        const D low = _mm256_unpacklo_pd(a, b);
        const D high = _mm256_unpackhi_pd(a, b);
        _mm256_storeu_pd(out, _mm256_permute2f128_pd(low, high, 0x20));
        _mm256_storeu_pd(out + 4, _mm256_permute2f128_pd(low, high, 0x31));
    }
    static D broadcast(double x) { return _mm256_set1_pd(x); }
    static I broadcast64(uint64_t x) { return _mm256_set1_epi64x(static_cast<long long>(x)); }
    static I bits(D x) { return _mm256_castpd_si256(x); }
    static D from_bits(I x) { return _mm256_castsi256_pd(x); }
    static I sub64(I a, I b) { return _mm256_sub_epi64(a, b); }
    static I and_bits(I a, I b) { return _mm256_and_si256(a, b); }
    static I shift_right44(I a) { return _mm256_srli_epi64(a, 44); }
    // t >> 52 (arithmetic) as doubles: the high halves shifted by 20.
    static D exponent(I t)
    {
        const I high = _mm256_srai_epi32(t, 20);
        const I packed = _mm256_permutevar8x32_epi32(high, _mm256_setr_epi32(1, 3, 5, 7, 1, 3, 5, 7));
        return _mm256_cvtepi32_pd(_mm256_castsi256_si128(packed));
    }
    static void gather(I index, D* r, D* log_hi, D* log_lo)
    {
        const I offset = _mm256_add_epi64(_mm256_add_epi64(index, index), index);
        const natural_log_table::Entry* table = natural_log_table::kLogTable;
        *r = _mm256_i64gather_pd(&table[0].r, offset, 8);
        *log_hi = _mm256_i64gather_pd(&table[0].log_hi, offset, 8);
        *log_lo = _mm256_i64gather_pd(&table[0].log_lo, offset, 8);
    }
    static D add(D a, D b) { return _mm256_add_pd(a, b); }
    static D sub(D a, D b) { return _mm256_sub_pd(a, b); }
    static D mul(D a, D b) { return _mm256_mul_pd(a, b); }
    static D sqrt_of_quotient(D a, D b) { return _mm256_sqrt_pd(_mm256_div_pd(a, b)); }
    static D abs(D a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
    static int equal(D a, D b) { return _mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_EQ_OQ)); }
    static int normal_positive(D x)
    {
        const D low = _mm256_cmp_pd(x, _mm256_set1_pd(DBL_MIN), _CMP_GE_OQ);
        const D high = _mm256_cmp_pd(x, _mm256_set1_pd(DBL_MAX), _CMP_LE_OQ);
        return _mm256_movemask_pd(_mm256_and_pd(low, high));
    }
};

} // namespace

void natural_log_lanes_avx2(const double* x, double* out, size_t count) { LogLanes<Avx2Lanes>::run(x, out, count); }

void polar_deviates_lanes_avx2(const double* a, const double* b, const double* s, double* out, size_t count)
{
    LogLanes<Avx2Lanes>::run_polar_deviates(a, b, s, out, count);
}
