// The colour conversion's row loops with 512-bit vectors, sixteen pixels a
// step; the pixels past the last whole step go through the portable loops.
// Compiled with the AVX-512 flags only (rgba/CMakeLists.txt). The same
// arithmetic as the AVX2 loops, with the records laid out and gathered by
// word permutations across the whole vector.
#include <immintrin.h>

#include "rgba/colour_conversion.h"

#include <cstddef>
#include <cstring>

namespace {
#include "rgba/colour_row_loops.inc"
#include "rgba/colour_vector_weights.inc"

constexpr int32_t kStep = 16;

// Word indices into two vectors (32 words each; 32 and up pick from the
// second). Plain arrays, so no initialiser runs AVX-512 code at load.
//
// Sixteen pixels' Y then Cb words from their 32-bit sums (the low word of
// each 32-bit lane).
alignas(64) constexpr uint16_t kYThenCb[32] = {0,  2,  4,  6,  8,  10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30,
                                               32, 34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62};
// Records 0 to 10 and a word of 10 (words 0 to 31), then the rest (words
// 32 to 47), from (Y then Cb) and the Cr sums.
alignas(64) constexpr uint16_t kRecordsFirst[32] = {0,  16, 32, 1,  17, 34, 2,  18, 36, 3,  19, 38, 4,  20, 40, 5,
                                                    21, 42, 6,  22, 44, 7,  23, 46, 8,  24, 48, 9,  25, 50, 10, 26};
alignas(64) constexpr uint16_t kRecordsLast[32] = {52, 11, 27, 54, 12, 28, 56, 13, 29, 58, 14, 30, 60, 15, 31, 62,
                                                   0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0};
// Sixteen records (48 words) to one 32-bit lane per pixel: (Y, Cr) and
// (Y, Cb).
alignas(64) constexpr uint16_t kYCr[32] = {0,  2,  3,  5,  6,  8,  9,  11, 12, 14, 15, 17, 18, 20, 21, 23,
                                           24, 26, 27, 29, 30, 32, 33, 35, 36, 38, 39, 41, 42, 44, 45, 47};
alignas(64) constexpr uint16_t kYCb[32] = {0,  1,  3,  4,  6,  7,  9,  10, 12, 13, 15, 16, 18, 19, 21, 22,
                                           24, 25, 27, 28, 30, 31, 33, 34, 36, 37, 39, 40, 42, 43, 45, 46};

__m512i load_indices(const uint16_t* indices) { return _mm512_load_si512(indices); }

__m512i splat_pair(WeightPair pair) { return _mm512_set1_epi32(static_cast<int32_t>(pair.word())); }

__m512i forward_sum(__m512i rb, __m512i ga, const ForwardWeights& w)
{
    const __m512i high = _mm512_add_epi32(_mm512_madd_epi16(rb, splat_pair(w.rb_high)),
                                          _mm512_madd_epi16(ga, splat_pair(w.ga_high)));
    const __m512i low = _mm512_add_epi32(_mm512_madd_epi16(rb, splat_pair(w.rb_low)),
                                         _mm512_madd_epi16(ga, splat_pair(w.ga_low)));
    const __m512i sum = _mm512_add_epi32(_mm512_slli_epi32(high, kWeightSplitBits), low);
    return _mm512_srai_epi32(_mm512_add_epi32(sum, _mm512_set1_epi32(kHalf)), kFractionBits);
}

__m512i to_codes(__m512i sum)
{
    const __m512i code = _mm512_srai_epi32(_mm512_add_epi32(sum, _mm512_set1_epi32(kHalf)), kFractionBits);
    return _mm512_min_epi32(_mm512_max_epi32(code, _mm512_setzero_si512()), _mm512_set1_epi32(255));
}

} // namespace

void rgba_row_to_records_avx512(const uint8_t* in, int32_t w, PIXEL_YC* out)
{
    const __m512i low_bytes = _mm512_set1_epi32(0x00ff00ff);
    const __m512i y_then_cb = load_indices(kYThenCb);
    const __m512i records_first = load_indices(kRecordsFirst);
    const __m512i records_last = load_indices(kRecordsLast);
    int32_t x = 0;
    for (; x + kStep <= w; x += kStep) {
        const __m512i pixels = _mm512_loadu_si512(in + 4 * static_cast<size_t>(x));
        const __m512i rb = _mm512_and_si512(pixels, low_bytes);
        const __m512i ga = _mm512_and_si512(_mm512_srli_epi32(pixels, 8), low_bytes);
        // Every sum lies within 16 bits, so its low word is its value.
        const __m512i ycb = _mm512_permutex2var_epi16(forward_sum(rb, ga, kForwardY), y_then_cb,
                                                      forward_sum(rb, ga, kForwardCb));
        const __m512i cr = forward_sum(rb, ga, kForwardCr);
        auto* bytes = reinterpret_cast<uint8_t*>(out + x);
        _mm512_storeu_si512(bytes, _mm512_permutex2var_epi16(ycb, records_first, cr));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + 64),
                            _mm512_castsi512_si256(_mm512_permutex2var_epi16(ycb, records_last, cr)));
    }
    rgba_row_to_records(in + 4 * static_cast<size_t>(x), w - x, out + x);
}

void records_row_to_rgba_avx512(const PIXEL_YC* in, int32_t w, const uint8_t* alpha, uint8_t* out)
{
    const __m512i ycr_indices = load_indices(kYCr);
    const __m512i ycb_indices = load_indices(kYCb);
    const __m512i red = splat_pair(kBackwardRed), blue = splat_pair(kBackwardBlue);
    const __m512i green_ycb = splat_pair(kBackwardGreenYCb), green_ycr = splat_pair(kBackwardGreenYCr);
    const __m512i alpha_mask = _mm512_set1_epi32(static_cast<int32_t>(kAlphaMask));
    int32_t x = 0;
    for (; x + kStep <= w; x += kStep) {
        // Sixteen records are 96 bytes: a whole vector and half of one.
        const auto* bytes = reinterpret_cast<const uint8_t*>(in + x);
        const __m512i first = _mm512_loadu_si512(bytes);
        const __m512i rest =
            _mm512_zextsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 64)));
        const __m512i ycr = _mm512_permutex2var_epi16(first, ycr_indices, rest);
        const __m512i ycb = _mm512_permutex2var_epi16(first, ycb_indices, rest);
        const __m512i r = to_codes(_mm512_madd_epi16(ycr, red));
        const __m512i g =
            to_codes(_mm512_add_epi32(_mm512_madd_epi16(ycb, green_ycb), _mm512_madd_epi16(ycr, green_ycr)));
        const __m512i b = to_codes(_mm512_madd_epi16(ycb, blue));
        const size_t at = 4 * static_cast<size_t>(x);
        const __m512i a = _mm512_and_si512(_mm512_loadu_si512(alpha + at), alpha_mask);
        const __m512i pixels = _mm512_or_si512(_mm512_or_si512(r, _mm512_slli_epi32(g, 8)),
                                               _mm512_or_si512(_mm512_slli_epi32(b, 16), a));
        _mm512_storeu_si512(out + at, pixels);
    }
    const size_t at = 4 * static_cast<size_t>(x);
    records_row_to_rgba(in + x, w - x, alpha + at, out + at);
}
