// Doubles in 256-bit vectors for the sample kernels of core/sample_lanes.h.
// Include only from files compiled with the AVX2 flags; everything here
// has internal linkage.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace {

// For each mask of four lanes, the 32-bit halves that move the kept
// doubles, in order, to the front.
struct CompressTableAvx2 {
    alignas(32) int32_t index[16][8];
    constexpr CompressTableAvx2() : index{}
    {
        for (int mask = 0; mask < 16; ++mask) {
            int to = 0;
            for (int lane = 0; lane < 4; ++lane)
                if (mask & (1 << lane)) {
                    index[mask][2 * to] = 2 * lane;
                    index[mask][2 * to + 1] = 2 * lane + 1;
                    ++to;
                }
        }
    }
};
constexpr CompressTableAvx2 kCompressAvx2{};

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
    // The lanes of `mask` moved, in order, to the front (the rest undefined).
    static D compress(D v, int mask)
    {
        const __m256i index = _mm256_load_si256(reinterpret_cast<const __m256i*>(kCompressAvx2.index[mask]));
        return _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(v), index));
    }
    // a0 b0 a1 b1 ... into 2 x kLanes doubles.
    static void store_interleaved(double* out, D a, D b)
    {
        const D low = _mm256_unpacklo_pd(a, b);
        const D high = _mm256_unpackhi_pd(a, b);
        _mm256_storeu_pd(out, _mm256_permute2f128_pd(low, high, 0x20));
        _mm256_storeu_pd(out + 4, _mm256_permute2f128_pd(low, high, 0x31));
    }
    static D sqrt(D a) { return _mm256_sqrt_pd(a); }
    // Two vectors' samples (16 bytes) with a store that bypasses the
    // caches, out 16-byte aligned (see the AVX-512 lanes).
    static constexpr bool kStreamingStores = true;
    static constexpr int kStreamVectors = 2;
    static void stream_samples(int16_t* out, const D* v)
    {
        const __m128i samples = _mm_packs_epi32(_mm256_cvttpd_epi32(v[0]), _mm256_cvttpd_epi32(v[1]));
        _mm_stream_si128(reinterpret_cast<__m128i*>(out), samples);
    }
    static void fence() { _mm_sfence(); }
    static int less_mask(D a, D b) { return _mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_LT_OQ)); }
    static int count(int mask)
    {
        constexpr int8_t kCounts[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
        return kCounts[mask];
    }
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
