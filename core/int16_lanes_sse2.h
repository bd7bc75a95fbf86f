// Signed 16-bit samples in 128-bit vectors, for the row kernels written
// once for any width (core/noise_window_lanes.h, dither/dither_lanes.h).
// Include only from files compiled with the SSE2 flags; everything here
// has internal linkage.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace {

struct Int16LanesSse2 {
    static constexpr int kLanes = 8;
    using V = __m128i;

    static V load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(int16_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static V add_saturated(V a, V b) { return _mm_adds_epi16(a, b); }
    static V multiply_high(V a, V b) { return _mm_mulhi_epi16(a, b); }
    static V multiply_low(V a, V b) { return _mm_mullo_epi16(a, b); }
    static V bit_and(V a, V b) { return _mm_and_si128(a, b); }
};

} // namespace
