// natural_log in four lanes of 256-bit vectors, the table read by loads.
// Compiled with the AVX2 and FMA flags only (no contraction into fused
// multiply-adds: the lanes run the scalar fast path's operations exactly;
// the Gaussian first tier asks for its fused ones by name); helpers in an
// unnamed namespace.
#include <immintrin.h>

#include <cfloat>

#include "math/natural_log_lanes.h"
#include "math/natural_log_lanes_impl.h"

namespace {

// The table's entries padded to four doubles (r, log_hi, log_lo, 0), 32
// bytes each, so that one 256-bit load reads an entry and never reaches past
// the table. The loads and the index store are the unaligned kind: GCC for
// Windows does not always honour alignment beyond 16 bytes.
struct PaddedEntries {
    alignas(64) double entry[256][4];
    constexpr PaddedEntries() : entry{}
    {
        for (int i = 0; i < 256; ++i) {
            entry[i][0] = natural_log_table::kLogTable[i].r;
            entry[i][1] = natural_log_table::kLogTable[i].log_hi;
            entry[i][2] = natural_log_table::kLogTable[i].log_lo;
        }
    }
};
constexpr PaddedEntries kPadded{};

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
    // The four lanes' entries by four loads and a transposition rather
    // than three gathers, which cost more on processors that split a
    // gather into one load per element and more (the AMD Zen cores).
    static void gather(I index, D* r, D* log_hi, D* log_lo)
    {
        alignas(32) uint64_t at[4];
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), index);
        const D e0 = _mm256_loadu_pd(kPadded.entry[at[0]]);  // r0 hi0 lo0 0
        const D e1 = _mm256_loadu_pd(kPadded.entry[at[1]]);
        const D e2 = _mm256_loadu_pd(kPadded.entry[at[2]]);
        const D e3 = _mm256_loadu_pd(kPadded.entry[at[3]]);
        const D rl01 = _mm256_unpacklo_pd(e0, e1);  // r0 r1 | lo0 lo1
        const D h01 = _mm256_unpackhi_pd(e0, e1);   // hi0 hi1 | 0 0
        const D rl23 = _mm256_unpacklo_pd(e2, e3);
        const D h23 = _mm256_unpackhi_pd(e2, e3);
        *r = _mm256_permute2f128_pd(rl01, rl23, 0x20);
        *log_lo = _mm256_permute2f128_pd(rl01, rl23, 0x31);
        *log_hi = _mm256_permute2f128_pd(h01, h23, 0x20);
    }
    // The same entries, each lane's index worked out from its double in
    // memory with integer operations, which leaves the vector ports to the
    // logarithm instead of moving four indices out of a vector.
    static void gather_from(const double* x, D* r, D* log_hi, D* log_lo)
    {
        const auto entry = [&](int k) {
            uint64_t u;
            __builtin_memcpy(&u, x + k, sizeof u);
            return kPadded.entry[((u - 0x3fe6a00000000000u) >> 44) & 255u];
        };
        const D e0 = _mm256_loadu_pd(entry(0));
        const D e1 = _mm256_loadu_pd(entry(1));
        const D e2 = _mm256_loadu_pd(entry(2));
        const D e3 = _mm256_loadu_pd(entry(3));
        const D rl01 = _mm256_unpacklo_pd(e0, e1);
        const D h01 = _mm256_unpackhi_pd(e0, e1);
        const D rl23 = _mm256_unpacklo_pd(e2, e3);
        const D h23 = _mm256_unpackhi_pd(e2, e3);
        *r = _mm256_permute2f128_pd(rl01, rl23, 0x20);
        *log_lo = _mm256_permute2f128_pd(rl01, rl23, 0x31);
        *log_hi = _mm256_permute2f128_pd(h01, h23, 0x20);
    }
    static D add(D a, D b) { return _mm256_add_pd(a, b); }
    static D sub(D a, D b) { return _mm256_sub_pd(a, b); }
    static D mul(D a, D b) { return _mm256_mul_pd(a, b); }
    // The AVX2 level asks for FMA too (core/cpu_level.cpp): the Gaussian
    // first tier uses it (its error bound allows for it; natural_log's fast
    // path does not).
    static constexpr bool kFused = true;
    static D mul_add(D a, D b, D c) { return _mm256_fmadd_pd(a, b, c); }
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
