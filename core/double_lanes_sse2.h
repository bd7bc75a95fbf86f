// Doubles in 128-bit vectors for the sample kernels of core/sample_lanes.h.
// Include only from files compiled with the SSE2 flags; everything here
// has internal linkage.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace {

struct DoubleLanesSse2 {
    static constexpr int kLanes = 2;
    using D = __m128d;

    static D broadcast(double x) { return _mm_set1_pd(x); }
    static D load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, D v) { _mm_storeu_pd(p, v); }
    // kLanes 32-bit draws, converted exactly.
    static D from_draws(const int32_t* p)
    {
        return _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    static D add(D a, D b) { return _mm_add_pd(a, b); }
    static D sub(D a, D b) { return _mm_sub_pd(a, b); }
    static D mul(D a, D b) { return _mm_mul_pd(a, b); }
    static D div(D a, D b) { return _mm_div_pd(a, b); }
    // The lanes of `mask` moved, in order, to the front (the rest
    // undefined): only mask 2 moves anything, chosen without a branch.
    static D compress(D v, int mask)
    {
        const D swapped = _mm_shuffle_pd(v, v, 1);
        const D pick = _mm_castsi128_pd(_mm_set1_epi32(-static_cast<int32_t>(mask == 2)));
        return _mm_or_pd(_mm_and_pd(pick, swapped), _mm_andnot_pd(pick, v));
    }
    static void store_interleaved(double* out, D a, D b)
    {
        _mm_storeu_pd(out, _mm_unpacklo_pd(a, b));
        _mm_storeu_pd(out + 2, _mm_unpackhi_pd(a, b));
    }
    static D sqrt(D a) { return _mm_sqrt_pd(a); }
    // The lanes where a < b, as a bit mask.
    // Four vectors' samples (16 bytes) with a store that bypasses the
    // caches, out 16-byte aligned (see the AVX-512 lanes).
    static constexpr bool kStreamingStores = true;
    static constexpr int kStreamVectors = 4;
    static void stream_samples(int16_t* out, const D* v)
    {
        const __m128i low = _mm_unpacklo_epi64(_mm_cvttpd_epi32(v[0]), _mm_cvttpd_epi32(v[1]));
        const __m128i high = _mm_unpacklo_epi64(_mm_cvttpd_epi32(v[2]), _mm_cvttpd_epi32(v[3]));
        _mm_stream_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(low, high));
    }
    static void fence() { _mm_sfence(); }
    static int less_mask(D a, D b) { return _mm_movemask_pd(_mm_cmplt_pd(a, b)); }
    // The number of lanes in a mask.
    static int count(int mask) { return (mask & 1) + (mask >> 1); }
    // kLanes pairs of draws a0 b0 a1 b1 ..., the a and the b of each pair.
    static void from_draw_pairs(const int32_t* p, D* a, D* b)
    {
        const __m128i pairs = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                                _MM_SHUFFLE(3, 1, 2, 0));
        *a = _mm_cvtepi32_pd(pairs);
        *b = _mm_cvtepi32_pd(_mm_unpackhi_epi64(pairs, pairs));
    }
    // Truncation toward zero to 32 bits (cvttpd2dq), then the low 16 bits;
    // every value a kernel stores lies well inside the 16-bit range, where
    // the saturating pack keeps them as they are.
    static void store_samples(int16_t* out, D v)
    {
        const __m128i t = _mm_cvttpd_epi32(v);
        const int32_t packed = _mm_cvtsi128_si32(_mm_packs_epi32(t, t));
        out[0] = static_cast<int16_t>(packed);
        out[1] = static_cast<int16_t>(packed >> 16);
    }
};

} // namespace
