// natural_log in eight lanes of 512-bit vectors, the table read by loads.
// Compiled with the AVX-512 flags only (no contraction into fused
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
    // The eight lanes' entries by eight 256-bit loads and a transposition
    // (four unpacks, three two-source permutes) rather than three gathers:
    // on processors that split a gather into one load per element and more
    // (the AMD Zen cores), the three gathers alone took about as long as the
    // rest of the first tier. The values are the table's, as before.
    static void gather(I index, D* r, D* log_hi, D* log_lo)
    {
        alignas(64) uint64_t at[8];
        _mm512_storeu_si512(at, index);
        const auto pair = [&](int k) {
            return _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_loadu_pd(kPadded.entry[at[k]])),
                                      _mm256_loadu_pd(kPadded.entry[at[k + 4]]), 1);
        };
        // z_k = (r, hi, lo, 0) of lanes k and k + 4.
        const D z0 = pair(0);
        const D z1 = pair(1);
        const D z2 = pair(2);
        const D z3 = pair(3);
        const D rl01 = _mm512_unpacklo_pd(z0, z1);  // r0 r1 lo0 lo1 | r4 r5 lo4 lo5
        const D h01 = _mm512_unpackhi_pd(z0, z1);   // hi0 hi1 0 0 | hi4 hi5 0 0
        const D rl23 = _mm512_unpacklo_pd(z2, z3);
        const D h23 = _mm512_unpackhi_pd(z2, z3);
        const I first = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
        const I second = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
        // Lanes in the order 0 1 2 3 4 5 6 7.
        *r = _mm512_permutex2var_pd(rl01, first, rl23);
        *log_lo = _mm512_permutex2var_pd(rl01, second, rl23);
        *log_hi = _mm512_permutex2var_pd(h01, first, h23);
    }
    // The same entries, each lane's index worked out from its double in
    // memory with integer operations (x's bits less those of the table's
    // lowest m, bits 44 to 51), which leaves the vector ports to the
    // logarithm instead of moving eight indices out of a vector.
    static void gather_from(const double* x, D* r, D* log_hi, D* log_lo)
    {
        const auto entry = [&](int k) {
            uint64_t u;
            __builtin_memcpy(&u, x + k, sizeof u);
            return kPadded.entry[((u - 0x3fe6a00000000000u) >> 44) & 255u];
        };
        const auto pair = [&](int k) {
            return _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_loadu_pd(entry(k))),
                                      _mm256_loadu_pd(entry(k + 4)), 1);
        };
        const D z0 = pair(0);
        const D z1 = pair(1);
        const D z2 = pair(2);
        const D z3 = pair(3);
        const D rl01 = _mm512_unpacklo_pd(z0, z1);
        const D h01 = _mm512_unpackhi_pd(z0, z1);
        const D rl23 = _mm512_unpacklo_pd(z2, z3);
        const D h23 = _mm512_unpackhi_pd(z2, z3);
        const I first = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
        const I second = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
        *r = _mm512_permutex2var_pd(rl01, first, rl23);
        *log_lo = _mm512_permutex2var_pd(rl01, second, rl23);
        *log_hi = _mm512_permutex2var_pd(h01, first, h23);
    }
    static D add(D a, D b) { return _mm512_add_pd(a, b); }
    static D sub(D a, D b) { return _mm512_sub_pd(a, b); }
    static D mul(D a, D b) { return _mm512_mul_pd(a, b); }
    // AVX-512F has the fused multiply-add: the Gaussian first tier uses it
    // (its error bound allows for it; natural_log's fast path does not).
    static constexpr bool kFused = true;
    static D mul_add(D a, D b, D c) { return _mm512_fmadd_pd(a, b, c); }
    // In whole 512-bit vectors: on the AMD Zen 5 core the deviate pass
    // without its logarithm took 0.87 ns a pair with the division and
    // square root in 256-bit halves and 0.48 ns with whole vectors (on an
    // Intel core the halves had measured a little faster).
    static D sqrt_of_quotient(D a, D b)
    {
        return _mm512_sqrt_pd(_mm512_div_pd(a, b));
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
