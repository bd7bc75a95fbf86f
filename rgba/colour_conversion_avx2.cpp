// The colour conversion's row loops with 256-bit vectors, eight pixels a
// step; the pixels past the last whole step go through the portable loops.
// Compiled with the AVX2 flags only (rgba/CMakeLists.txt). Integer
// arithmetic with the portable loops' weights, so the bytes are the same.
#include <immintrin.h>

#include "rgba/colour_conversion.h"

#include <cstddef>
#include <cstring>

namespace {
#include "rgba/colour_row_loops.inc"
#include "rgba/colour_vector_weights.inc"

constexpr int32_t kStep = 8;

__m256i splat_pair(WeightPair pair) { return _mm256_set1_epi32(static_cast<int32_t>(pair.word())); }

// One output of the forward matrix for eight pixels, from their (R, B) and
// (G, A) word pairs: the weights' high and low parts summed separately,
// then rounded to a whole unit.
__m256i forward_sum(__m256i rb, __m256i ga, const ForwardWeights& w)
{
    const __m256i high = _mm256_add_epi32(_mm256_madd_epi16(rb, splat_pair(w.rb_high)),
                                          _mm256_madd_epi16(ga, splat_pair(w.ga_high)));
    const __m256i low = _mm256_add_epi32(_mm256_madd_epi16(rb, splat_pair(w.rb_low)),
                                         _mm256_madd_epi16(ga, splat_pair(w.ga_low)));
    const __m256i sum = _mm256_add_epi32(_mm256_slli_epi32(high, kWeightSplitBits), low);
    return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(kHalf)), kFractionBits);
}

// Byte shuffles (functions, so no initialiser runs AVX2 code at load) that
// lay four pixels' (Y, Cb) words and Cr words out as
// four records (24 bytes): the first 16 bytes, then the last 8.
__m128i kFirstFromYCb() { return _mm_setr_epi8(0, 1, 8, 9, -128, -128, 2, 3, 10, 11, -128, -128, 4, 5, 12, 13); }
__m128i kFirstFromCr() { return _mm_setr_epi8(-128, -128, -128, -128, 0, 1, -128, -128, -128, -128, 2, 3, -128, -128, -128, -128); }
__m128i kLastFromYCb() { return _mm_setr_epi8(-128, -128, 6, 7, 14, 15, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128); }
__m128i kLastFromCr() { return _mm_setr_epi8(4, 5, -128, -128, -128, -128, 6, 7, -128, -128, -128, -128, -128, -128, -128, -128); }

__m256i both_lanes(__m128i v) { return _mm256_broadcastsi128_si256(v); }

void store_records(PIXEL_YC* out, __m256i y, __m256i cb, __m256i cr)
{
    // In each 128-bit lane: four pixels' Y then Cb words, and their Cr
    // words (twice). Every value lies within 16 bits, so packing is exact.
    const __m256i ycb = _mm256_packs_epi32(y, cb);
    const __m256i crs = _mm256_packs_epi32(cr, cr);
    const __m256i first = _mm256_or_si256(_mm256_shuffle_epi8(ycb, both_lanes(kFirstFromYCb())),
                                          _mm256_shuffle_epi8(crs, both_lanes(kFirstFromCr())));
    const __m256i last = _mm256_or_si256(_mm256_shuffle_epi8(ycb, both_lanes(kLastFromYCb())),
                                         _mm256_shuffle_epi8(crs, both_lanes(kLastFromCr())));
    auto* bytes = reinterpret_cast<uint8_t*>(out);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm256_castsi256_si128(first));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + 16), _mm256_castsi256_si128(last));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 24), _mm256_extracti128_si256(first, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + 40), _mm256_extracti128_si256(last, 1));
}

// Byte shuffles that take four records (24 bytes, the first 16 in `low`,
// the last 16 in `high`) to one 32-bit lane per pixel holding two of its
// samples: (Y, Cr) and (Y, Cb).
__m128i kYCrFromLow() { return _mm_setr_epi8(0, 1, 4, 5, 6, 7, 10, 11, -128, -128, -128, -128, -128, -128, -128, -128); }
__m128i kYCrFromHigh() { return _mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, 4, 5, 8, 9, 10, 11, 14, 15); }
__m128i kYCbFromLow() { return _mm_setr_epi8(0, 1, 2, 3, 6, 7, 8, 9, -128, -128, -128, -128, -128, -128, -128, -128); }
__m128i kYCbFromHigh() { return _mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, 4, 5, 6, 7, 10, 11, 12, 13); }

__m256i load_two(const uint8_t* lane0, const uint8_t* lane1)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lane0))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(lane1)), 1);
}

// A backward sum to its 8-bit code: rounded, then clamped to 0 to 255.
__m256i to_codes(__m256i sum)
{
    const __m256i code = _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(kHalf)), kFractionBits);
    return _mm256_min_epi32(_mm256_max_epi32(code, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

} // namespace

void rgba_row_to_records_avx2(const uint8_t* in, int32_t w, PIXEL_YC* out)
{
    const __m256i low_bytes = _mm256_set1_epi32(0x00ff00ff);
    int32_t x = 0;
    for (; x + kStep <= w; x += kStep) {
        const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * static_cast<size_t>(x)));
        const __m256i rb = _mm256_and_si256(pixels, low_bytes);
        const __m256i ga = _mm256_and_si256(_mm256_srli_epi32(pixels, 8), low_bytes);
        store_records(out + x, forward_sum(rb, ga, kForwardY), forward_sum(rb, ga, kForwardCb),
                      forward_sum(rb, ga, kForwardCr));
    }
    rgba_row_to_records(in + 4 * static_cast<size_t>(x), w - x, out + x);
}

void records_row_to_rgba_avx2(const PIXEL_YC* in, int32_t w, const uint8_t* alpha, uint8_t* out)
{
    const __m256i ycr_low = both_lanes(kYCrFromLow()), ycr_high = both_lanes(kYCrFromHigh());
    const __m256i ycb_low = both_lanes(kYCbFromLow()), ycb_high = both_lanes(kYCbFromHigh());
    const __m256i red = splat_pair(kBackwardRed), blue = splat_pair(kBackwardBlue);
    const __m256i green_ycb = splat_pair(kBackwardGreenYCb), green_ycr = splat_pair(kBackwardGreenYCr);
    const __m256i alpha_mask = _mm256_set1_epi32(static_cast<int32_t>(kAlphaMask));
    int32_t x = 0;
    for (; x + kStep <= w; x += kStep) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(in + x);
        const __m256i low = load_two(bytes, bytes + 24);
        const __m256i high = load_two(bytes + 8, bytes + 32);
        const __m256i ycr = _mm256_or_si256(_mm256_shuffle_epi8(low, ycr_low), _mm256_shuffle_epi8(high, ycr_high));
        const __m256i ycb = _mm256_or_si256(_mm256_shuffle_epi8(low, ycb_low), _mm256_shuffle_epi8(high, ycb_high));
        const __m256i r = to_codes(_mm256_madd_epi16(ycr, red));
        const __m256i g =
            to_codes(_mm256_add_epi32(_mm256_madd_epi16(ycb, green_ycb), _mm256_madd_epi16(ycr, green_ycr)));
        const __m256i b = to_codes(_mm256_madd_epi16(ycb, blue));
        const size_t at = 4 * static_cast<size_t>(x);
        const __m256i a =
            _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(alpha + at)), alpha_mask);
        const __m256i pixels = _mm256_or_si256(
            _mm256_or_si256(r, _mm256_slli_epi32(g, 8)), _mm256_or_si256(_mm256_slli_epi32(b, 16), a));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at), pixels);
    }
    const size_t at = 4 * static_cast<size_t>(x);
    records_row_to_rgba(in + x, w - x, alpha + at, out + at);
}
