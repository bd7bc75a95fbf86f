// Doubles in 512-bit vectors for the sample kernels of core/sample_lanes.h
// and the Gaussian rebuilds. Include only from files compiled with the
// AVX-512 flags; everything here has internal linkage.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace {

struct DoubleLanesAvx512 {
    static constexpr int kLanes = 8;
    using D = __m512d;

    static D broadcast(double x) { return _mm512_set1_pd(x); }
    static D load(const double* p) { return _mm512_loadu_pd(p); }
    static void store(double* p, D v) { _mm512_storeu_pd(p, v); }
    static D from_draws(const int32_t* p)
    {
        return _mm512_cvtepi32_pd(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    }
    static D add(D a, D b) { return _mm512_add_pd(a, b); }
    static D sub(D a, D b) { return _mm512_sub_pd(a, b); }
    static D mul(D a, D b) { return _mm512_mul_pd(a, b); }
    static D div(D a, D b) { return _mm512_div_pd(a, b); }
    static D sqrt(D a) { return _mm512_sqrt_pd(a); }
    // Truncation toward zero to 32 bits (cvttpd2dq), then the low 16 bits
    // of each (vpmovdw), as the reference's conversion to a sample does.
    static void store_samples(int16_t* out, D v)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_cvtepi32_epi16(_mm512_cvttpd_epi32(v)));
    }
    // kStreamVectors vectors' samples (16 bytes) with a store that
    // bypasses the caches, out 16-byte aligned: a rebuild writes a field far
    // larger than the caches, and ordinary stores would first read every
    // line of it from memory. fence() after the last one orders them
    // before whatever follows.
    static constexpr bool kStreamingStores = true;
    static constexpr int kStreamVectors = 1;
    static void stream_samples(int16_t* out, const D* v)
    {
        _mm_stream_si128(reinterpret_cast<__m128i*>(out), _mm256_cvtepi32_epi16(_mm512_cvttpd_epi32(v[0])));
    }
    static void fence() { _mm_sfence(); }
    static int less_mask(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    static int count(int mask) { return _mm_popcnt_u32(static_cast<unsigned>(mask)); }
    static D compress(D v, int mask) { return _mm512_maskz_compress_pd(static_cast<__mmask8>(mask), v); }
    static void from_draw_pairs(const int32_t* p, D* a, D* b)
    {
        const __m512i pairs = _mm512_permutexvar_epi32(
            _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15), _mm512_loadu_si512(p));
        *a = _mm512_cvtepi32_pd(_mm512_castsi512_si256(pairs));
        *b = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(pairs, 1));
    }
    static void store_interleaved(double* out, D a, D b)
    {
        _mm512_storeu_pd(out, _mm512_permutex2var_pd(a, _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11), b));
        _mm512_storeu_pd(out + 8, _mm512_permutex2var_pd(a, _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15), b));
    }
};

} // namespace
