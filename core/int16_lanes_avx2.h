// Signed 16-bit samples in 256-bit vectors, for the row kernels written
// once for any width (core/noise_window_lanes.h, dither/dither_lanes.h).
// Include only from files compiled with the AVX2 flags; everything here
// has internal linkage.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace {

struct Int16LanesAvx2 {
    static constexpr int kLanes = 16;
    using V = __m256i;

    static V load(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void store(int16_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static V add_saturated(V a, V b) { return _mm256_adds_epi16(a, b); }
    static V multiply_high(V a, V b) { return _mm256_mulhi_epi16(a, b); }
    static V multiply_low(V a, V b) { return _mm256_mullo_epi16(a, b); }
    static V bit_and(V a, V b) { return _mm256_and_si256(a, b); }
};

} // namespace
