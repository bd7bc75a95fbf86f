// Doubles in 256-bit vectors for the sample kernels of core/sample_lanes.h.
// Include only from files compiled with the AVX2 flags; everything here
// has internal linkage.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace {

struct DoubleLanesAvx2 {
    static constexpr int kLanes = 4;
    using D = __m256d;

    static D broadcast(double x) { return _mm256_set1_pd(x); }
    static D load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, D v) { _mm256_storeu_pd(p, v); }
    static D from_draws(const int32_t* p)
    {
        return _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static D add(D a, D b) { return _mm256_add_pd(a, b); }
    static D sub(D a, D b) { return _mm256_sub_pd(a, b); }
    static D mul(D a, D b) { return _mm256_mul_pd(a, b); }
    static D div(D a, D b) { return _mm256_div_pd(a, b); }
    static D sqrt(D a) { return _mm256_sqrt_pd(a); }
    static int less_mask(D a, D b) { return _mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_LT_OQ)); }
    static void from_draw_pairs(const int32_t* p, D* a, D* b)
    {
        const __m256i pairs = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                                                          _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
        *a = _mm256_cvtepi32_pd(_mm256_castsi256_si128(pairs));
        *b = _mm256_cvtepi32_pd(_mm256_extracti128_si256(pairs, 1));
    }
    // Truncation toward zero to 32 bits (cvttpd2dq), then the low 16 bits
    // (values lie well inside the 16-bit range, so the pack keeps them).
    static void store_samples(int16_t* out, D v)
    {
        const __m128i t = _mm256_cvttpd_epi32(v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(t, t));
    }
};

} // namespace
