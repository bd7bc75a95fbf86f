// The conversions of 4:2:0 frames with 512-bit vectors: sixteen chroma
// samples (thirty-two pixels of each of their two rows) a step, otherwise
// as the AVX2 loops (convert_420_avx2.cpp): the converter's tables looked up
// with gathers, the portable loops' arithmetic, the same bytes. Compiled
// with the AVX-512 flags only (cli/CMakeLists.txt); called only where the
// processor has AVX-512 F and BW.
#include <immintrin.h>

#include <cstddef>
#include <type_traits>

#include "pixels/convert_420_vectors.h"

namespace tavrik {

namespace {

constexpr int kStep = 16;  // chroma samples a step

__m512i load_codes(const uint8_t* p) { return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
__m512i load_codes(const uint16_t* p) {
    return _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
__m512i load_code_pairs(const uint8_t* p) {
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
__m512i load_code_pairs(const uint16_t* p) { return _mm512_loadu_si512(p); }

__m512i value_of(const int16_t* table, __m512i codes) {
    return _mm512_and_si512(_mm512_i32gather_epi32(codes, table, 2), _mm512_set1_epi32(0xffff));
}
__m512i fraction_of(const int32_t* table, __m512i codes) { return _mm512_i32gather_epi32(codes, table, 4); }

// Dword indices (plain arrays, so no initialiser runs AVX-512 code at
// load). Records of thirty-two pixels are 48 words of 32 bits: pixel pair
// c's three words (a, b, c) at 3c, 3c + 1, 3c + 2.
//
// Out: each 16-word piece of the records takes its a and b words with one
// two-source permute and its c words with a masked one.
alignas(64) constexpr int32_t kOutAB[3][16] = {{0, 16, 0, 1, 17, 0, 2, 18, 0, 3, 19, 0, 4, 20, 0, 5},
                                               {21, 0, 6, 22, 0, 7, 23, 0, 8, 24, 0, 9, 25, 0, 10, 26},
                                               {0, 11, 27, 0, 12, 28, 0, 13, 29, 0, 14, 30, 0, 15, 31, 0}};
alignas(64) constexpr int32_t kOutC[3][16] = {{0, 0, 0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0},
                                              {0, 5, 0, 0, 6, 0, 0, 7, 0, 0, 8, 0, 0, 9, 0, 0},
                                              {10, 0, 0, 11, 0, 0, 12, 0, 0, 13, 0, 0, 14, 0, 0, 15}};
constexpr __mmask16 kOutCMask[3] = {0x4924, 0x2492, 0x9249};
// In: the a, b and c words from the first two pieces with one two-source
// permute, the rest from the third with a masked one.
alignas(64) constexpr int32_t kInFirst[3][16] = {{0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 0, 0, 0, 0, 0},
                                                 {1, 4, 7, 10, 13, 16, 19, 22, 25, 28, 31, 0, 0, 0, 0, 0},
                                                 {2, 5, 8, 11, 14, 17, 20, 23, 26, 29, 0, 0, 0, 0, 0, 0}};
alignas(64) constexpr int32_t kInLast[3][16] = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 4, 7, 10, 13},
                                                {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 5, 8, 11, 14},
                                                {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 6, 9, 12, 15}};
constexpr __mmask16 kInLastMask[3] = {0xf800, 0xf800, 0xfc00};

__m512i indices(const int32_t* table) { return _mm512_load_si512(table); }

void store_interleaved(PIXEL_YC* records, __m512i a, __m512i b, __m512i c) {
    auto* out = reinterpret_cast<uint8_t*>(records);
    for (int k = 0; k < 3; ++k) {
        const __m512i ab = _mm512_permutex2var_epi32(a, indices(kOutAB[k]), b);
        _mm512_storeu_si512(out + 64 * k, _mm512_mask_permutexvar_epi32(ab, kOutCMask[k], indices(kOutC[k]), c));
    }
}

void load_deinterleaved(const PIXEL_YC* records, __m512i& a, __m512i& b, __m512i& c) {
    const auto* in = reinterpret_cast<const uint8_t*>(records);
    const __m512i in0 = _mm512_loadu_si512(in), in1 = _mm512_loadu_si512(in + 64), in2 = _mm512_loadu_si512(in + 128);
    __m512i* words[3] = {&a, &b, &c};
    for (int s = 0; s < 3; ++s) {
        const __m512i first = _mm512_permutex2var_epi32(in0, indices(kInFirst[s]), in1);
        *words[s] = _mm512_mask_permutexvar_epi32(first, kInLastMask[s], indices(kInLast[s]), in2);
    }
}

// Eight-bit codes look their values up in tables held in registers rather
// than with gathers: a table of 256 words is eight vectors, and a two-source
// word permute reads 64 entries at once, chosen by the code's low six bits;
// bits 6 and 7 pick among the four results.
struct WordTable {
    __m512i part[8];
};

WordTable load_word_table(const int16_t* table) {
    WordTable t;
    for (int k = 0; k < 8; ++k) t.part[k] = _mm512_loadu_si512(table + 32 * k);
    return t;
}

// A table of 256 dwords as words less `base`: every entry of a fraction
// table the eight-bit loops use lies within 4 * 255 of the others, so the
// differences fit.
WordTable load_word_table(const int32_t* table, int32_t base) {
    WordTable t;
    const __m512i b = _mm512_set1_epi32(base);
    for (int k = 0; k < 8; ++k) {
        const __m512i lo = _mm512_sub_epi32(_mm512_loadu_si512(table + 32 * k), b);
        const __m512i hi = _mm512_sub_epi32(_mm512_loadu_si512(table + 32 * k + 16), b);
        t.part[k] = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi32_epi16(lo)), _mm512_cvtepi32_epi16(hi), 1);
    }
    return t;
}

// The entries at 32 word codes, each below 256.
__m512i look_up(const WordTable& t, __m512i codes) {
    const __m512i p01 = _mm512_permutex2var_epi16(t.part[0], codes, t.part[1]);
    const __m512i p23 = _mm512_permutex2var_epi16(t.part[2], codes, t.part[3]);
    const __m512i p45 = _mm512_permutex2var_epi16(t.part[4], codes, t.part[5]);
    const __m512i p67 = _mm512_permutex2var_epi16(t.part[6], codes, t.part[7]);
    const __mmask32 bit6 = _mm512_test_epi16_mask(codes, _mm512_set1_epi16(0x40));
    const __mmask32 bit7 = _mm512_test_epi16_mask(codes, _mm512_set1_epi16(0x80));
    return _mm512_mask_blend_epi16(bit7, _mm512_mask_blend_epi16(bit6, p01, p23), _mm512_mask_blend_epi16(bit6, p45, p67));
}

// Sixteen Cb codes then sixteen Cr codes, as words.
__m512i load_chroma_codes(const uint8_t* cb, const uint8_t* cr) {
    const __m256i both = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr)), 1);
    return _mm512_cvtepu8_epi16(both);
}

// Words i and 16 + i side by side, in lane i.
alignas(64) constexpr int16_t kPairHalves[32] = {0, 16, 1, 17, 2,  18, 3,  19, 4,  20, 5,  21, 6,  22, 7,  23,
                                                  8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31};

__m512i low_half(__m512i v) { return _mm512_srai_epi32(_mm512_slli_epi32(v, 16), 16); }
__m512i high_half(__m512i v) { return _mm512_srai_epi32(v, 16); }

__m512i block_codes(__m512i sum, __m512i fraction, __m512i limit, __m512i range, int shift, __m512i max) {
    sum = _mm512_min_epi32(_mm512_max_epi32(sum, _mm512_sub_epi32(_mm512_setzero_si512(), limit)), limit);
    const __m512i code = _mm512_srai_epi32(_mm512_add_epi32(_mm512_mullo_epi32(sum, range), fraction), shift);
    return _mm512_min_epi32(_mm512_max_epi32(code, _mm512_setzero_si512()), max);
}

// Thirty-two codes (sixteen lanes of two) to memory; every code is within
// the output's range, so narrowing keeps it.
void store_code_pairs(uint8_t* out, __m512i pairs) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvtepi16_epi8(pairs));
}
void store_code_pairs(uint16_t* out, __m512i pairs) { _mm512_storeu_si512(out, pairs); }

// Sixteen codes (one a lane) to memory.
void store_codes(uint8_t* out, __m512i codes) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_cvtepi32_epi8(codes));
}
void store_codes(uint16_t* out, __m512i codes) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvtepi32_epi16(codes));
}

}  // namespace

template <typename Code>
int32_t rows_to_records_420_avx512(PIXEL_YC* top, int32_t stride, int32_t w, const Code* luma, const Code* cb,
                                   const Code* cr, const int16_t* luma_value, const int16_t* chroma_value) {
    const int32_t steps = w / 2 / kStep;
    if constexpr (std::is_same_v<Code, uint8_t>) {
        const WordTable luma_table = load_word_table(luma_value), chroma_table = load_word_table(chroma_value);
        const __m512i pair_halves = _mm512_load_si512(kPairHalves);
        for (int32_t s = 0; s < steps; ++s) {
            const int32_t cx = s * kStep;
            // Lane c: Cb value in the low half, Cr value in the high half.
            const __m512i cbcr =
                _mm512_permutexvar_epi16(pair_halves, look_up(chroma_table, load_chroma_codes(cb + cx, cr + cx)));
            for (int dy = 0; dy < 2; ++dy) {
                const Code* l = luma + static_cast<ptrdiff_t>(dy) * w + 2 * cx;
                const __m512i y_pairs = look_up(luma_table, load_code_pairs(l));
                const __m512i a = _mm512_mask_blend_epi16(0xaaaaaaaau, y_pairs, _mm512_slli_epi32(cbcr, 16));
                const __m512i b = _mm512_mask_blend_epi16(0xaaaaaaaau, _mm512_srli_epi32(cbcr, 16), y_pairs);
                store_interleaved(top + static_cast<ptrdiff_t>(dy) * stride + 2 * cx, a, b, cbcr);
            }
        }
        return steps * kStep;
    }
    for (int32_t s = 0; s < steps; ++s) {
        const int32_t cx = s * kStep;
        const __m512i cbcr = _mm512_or_si512(value_of(chroma_value, load_codes(cb + cx)),
                                             _mm512_slli_epi32(value_of(chroma_value, load_codes(cr + cx)), 16));
        for (int dy = 0; dy < 2; ++dy) {
            const Code* l = luma + static_cast<ptrdiff_t>(dy) * w + 2 * cx;
            // Lane c: luma of pixels 2c and 2c + 1 (every value fits 16 bits).
            const __m512i y_pairs =
                _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi32_epi16(value_of(luma_value, load_codes(l)))),
                                   _mm512_cvtepi32_epi16(value_of(luma_value, load_codes(l + 16))), 1);
            // Per pair of pixels: (Y0, Cb), (Cr, Y1), (Cb, Cr).
            const __m512i a = _mm512_mask_blend_epi16(0xaaaaaaaau, y_pairs, _mm512_slli_epi32(cbcr, 16));
            const __m512i b = _mm512_mask_blend_epi16(0xaaaaaaaau, _mm512_srli_epi32(cbcr, 16), y_pairs);
            store_interleaved(top + static_cast<ptrdiff_t>(dy) * stride + 2 * cx, a, b, cbcr);
        }
    }
    return steps * kStep;
}

template <typename Code, typename Out>
int32_t rows_from_records_420_avx512(const PIXEL_YC* top, int32_t stride, int32_t w, const Code* luma,
                                     const Code* cb, const Code* cr, Out* luma_out, Out* cb_out, Out* cr_out,
                                     const FromTables420& t) {
    const __m512i luma_limit = _mm512_set1_epi32(t.value_limit);
    const __m512i chroma_limit = _mm512_set1_epi32(4 * t.value_limit);
    const __m512i luma_range = _mm512_set1_epi32(t.luma_range);
    const __m512i chroma_range = _mm512_set1_epi32(t.chroma_range);
    const __m512i max = _mm512_set1_epi32(t.max_code);
    const __m512i low_mask = _mm512_set1_epi32(0xffff);
    const int32_t steps = w / 2 / kStep;
    if constexpr (std::is_same_v<Code, uint8_t> && std::is_same_v<Out, uint8_t>) {
        const int32_t luma_base = t.luma_fraction[0], chroma_base = t.chroma_fraction[0];
        const WordTable luma_table = load_word_table(t.luma_fraction, luma_base);
        const WordTable chroma_table = load_word_table(t.chroma_fraction, chroma_base);
        const __m512i luma_offset = _mm512_set1_epi32(luma_base), chroma_offset = _mm512_set1_epi32(chroma_base);
        const __m512i luma_low16 = _mm512_set1_epi16(static_cast<int16_t>(-t.value_limit));
        const __m512i luma_high16 = _mm512_set1_epi16(static_cast<int16_t>(t.value_limit));
        const __m512i range_one = _mm512_set1_epi32((1 << 16) | t.luma_range);
        const __m512i zero = _mm512_setzero_si512();
        const auto luma_codes = [&](__m512i scaled) {
            const __m512i code = _mm512_srai_epi32(_mm512_add_epi32(scaled, luma_offset), t.luma_shift);
            return _mm512_min_epi32(_mm512_max_epi32(code, zero), max);
        };
        for (int32_t s = 0; s < steps; ++s) {
            const int32_t cx = s * kStep;
            __m512i sum_cb = _mm512_setzero_si512(), sum_cr = _mm512_setzero_si512();
            for (int dy = 0; dy < 2; ++dy) {
                __m512i a, b, c;
                load_deinterleaved(top + static_cast<ptrdiff_t>(dy) * stride + 2 * cx, a, b, c);
                sum_cb = _mm512_add_epi32(sum_cb, _mm512_add_epi32(high_half(a), low_half(c)));
                sum_cr = _mm512_add_epi32(sum_cr, _mm512_add_epi32(low_half(b), high_half(c)));
                const ptrdiff_t at = static_cast<ptrdiff_t>(dy) * w + 2 * cx;
                const __m512i fractions = look_up(luma_table, load_code_pairs(luma + at));
                // Each luma sum is one record's word, so its clamp and its
                // product with the range plus the fraction (less the base)
                // are taken on word pairs: (sum, fraction) . (range, 1).
                const __m512i ya = _mm512_min_epi16(_mm512_max_epi16(a, luma_low16), luma_high16);
                const __m512i yb = _mm512_min_epi16(_mm512_max_epi16(b, luma_low16), luma_high16);
                const __m512i even_pair = _mm512_mask_blend_epi16(0xaaaaaaaau, ya, _mm512_slli_epi32(fractions, 16));
                const __m512i odd_pair = _mm512_mask_blend_epi16(0xaaaaaaaau, _mm512_srli_epi32(yb, 16), fractions);
                const __m512i even = luma_codes(_mm512_madd_epi16(even_pair, range_one));
                const __m512i odd = luma_codes(_mm512_madd_epi16(odd_pair, range_one));
                store_code_pairs(luma_out + at, _mm512_or_si512(even, _mm512_slli_epi32(odd, 16)));
            }
            const __m512i fractions = look_up(chroma_table, load_chroma_codes(cb + cx, cr + cx));
            const __m512i cb_fraction = _mm512_add_epi32(_mm512_cvtepi16_epi32(_mm512_castsi512_si256(fractions)), chroma_offset);
            const __m512i cr_fraction =
                _mm512_add_epi32(_mm512_cvtepi16_epi32(_mm512_extracti64x4_epi64(fractions, 1)), chroma_offset);
            store_codes(cb_out + cx, block_codes(sum_cb, cb_fraction, chroma_limit, chroma_range, t.chroma_shift, max));
            store_codes(cr_out + cx, block_codes(sum_cr, cr_fraction, chroma_limit, chroma_range, t.chroma_shift, max));
        }
        return steps * kStep;
    }
    for (int32_t s = 0; s < steps; ++s) {
        const int32_t cx = s * kStep;
        __m512i sum_cb = _mm512_setzero_si512(), sum_cr = _mm512_setzero_si512();
        for (int dy = 0; dy < 2; ++dy) {
            __m512i a, b, c;
            load_deinterleaved(top + static_cast<ptrdiff_t>(dy) * stride + 2 * cx, a, b, c);
            sum_cb = _mm512_add_epi32(sum_cb, _mm512_add_epi32(high_half(a), low_half(c)));
            sum_cr = _mm512_add_epi32(sum_cr, _mm512_add_epi32(low_half(b), high_half(c)));
            const ptrdiff_t at = static_cast<ptrdiff_t>(dy) * w + 2 * cx;
            const __m512i codes = load_code_pairs(luma + at);
            const __m512i even = block_codes(low_half(a), fraction_of(t.luma_fraction, _mm512_and_si512(codes, low_mask)),
                                             luma_limit, luma_range, t.luma_shift, max);
            const __m512i odd = block_codes(high_half(b), fraction_of(t.luma_fraction, _mm512_srli_epi32(codes, 16)),
                                            luma_limit, luma_range, t.luma_shift, max);
            store_code_pairs(luma_out + at, _mm512_or_si512(even, _mm512_slli_epi32(odd, 16)));
        }
        store_codes(cb_out + cx, block_codes(sum_cb, fraction_of(t.chroma_fraction, load_codes(cb + cx)), chroma_limit,
                                             chroma_range, t.chroma_shift, max));
        store_codes(cr_out + cx, block_codes(sum_cr, fraction_of(t.chroma_fraction, load_codes(cr + cx)), chroma_limit,
                                             chroma_range, t.chroma_shift, max));
    }
    return steps * kStep;
}

template <typename Code, typename Out>
int32_t rows_with_window_420_avx512(const PIXEL_YC* window, int32_t window_row, int32_t w, const Code* luma,
                                    const Code* cb, const Code* cr, Out* luma_out, Out* cb_out, Out* cr_out,
                                    const int16_t* luma_value, const int16_t* chroma_value, const FromTables420& t) {
    const __m512i luma_limit = _mm512_set1_epi32(t.value_limit);
    const __m512i chroma_limit = _mm512_set1_epi32(4 * t.value_limit);
    const __m512i luma_range = _mm512_set1_epi32(t.luma_range);
    const __m512i chroma_range = _mm512_set1_epi32(t.chroma_range);
    const __m512i max = _mm512_set1_epi32(t.max_code);
    const __m512i low_mask = _mm512_set1_epi32(0xffff);
    const int32_t steps = w / 2 / kStep;
    // The records of thirty-two pixels of row dy as rows_to_records_420
    // makes them, (Y0, Cb), (Cr, Y1), (Cb, Cr) per pair of pixels, with the
    // window's records added.
    const auto add_window = [&](int dy, int32_t cx, __m512i& a, __m512i& b, __m512i& c) {
        __m512i na, nb, nc;
        load_deinterleaved(window + static_cast<ptrdiff_t>(dy) * window_row + 2 * cx, na, nb, nc);
        a = _mm512_adds_epi16(a, na);
        b = _mm512_adds_epi16(b, nb);
        c = _mm512_adds_epi16(c, nc);
    };
    if constexpr (std::is_same_v<Code, uint8_t> && std::is_same_v<Out, uint8_t>) {
        const WordTable luma_values = load_word_table(luma_value), chroma_values = load_word_table(chroma_value);
        const int32_t luma_base = t.luma_fraction[0], chroma_base = t.chroma_fraction[0];
        const WordTable luma_fractions = load_word_table(t.luma_fraction, luma_base);
        const WordTable chroma_fractions = load_word_table(t.chroma_fraction, chroma_base);
        const __m512i pair_halves = _mm512_load_si512(kPairHalves);
        const __m512i luma_offset = _mm512_set1_epi32(luma_base), chroma_offset = _mm512_set1_epi32(chroma_base);
        const __m512i luma_low16 = _mm512_set1_epi16(static_cast<int16_t>(-t.value_limit));
        const __m512i luma_high16 = _mm512_set1_epi16(static_cast<int16_t>(t.value_limit));
        const __m512i range_one = _mm512_set1_epi32((1 << 16) | t.luma_range);
        const __m512i zero = _mm512_setzero_si512();
        const auto luma_codes = [&](__m512i scaled) {
            const __m512i code = _mm512_srai_epi32(_mm512_add_epi32(scaled, luma_offset), t.luma_shift);
            return _mm512_min_epi32(_mm512_max_epi32(code, zero), max);
        };
        for (int32_t s = 0; s < steps; ++s) {
            const int32_t cx = s * kStep;
            const __m512i chroma_codes = load_chroma_codes(cb + cx, cr + cx);
            // Lane c: Cb value in the low half, Cr value in the high half.
            const __m512i cbcr = _mm512_permutexvar_epi16(pair_halves, look_up(chroma_values, chroma_codes));
            __m512i sum_cb = _mm512_setzero_si512(), sum_cr = _mm512_setzero_si512();
            for (int dy = 0; dy < 2; ++dy) {
                const ptrdiff_t at = static_cast<ptrdiff_t>(dy) * w + 2 * cx;
                const __m512i codes = load_code_pairs(luma + at);
                const __m512i y_pairs = look_up(luma_values, codes);
                __m512i a = _mm512_mask_blend_epi16(0xaaaaaaaau, y_pairs, _mm512_slli_epi32(cbcr, 16));
                __m512i b = _mm512_mask_blend_epi16(0xaaaaaaaau, _mm512_srli_epi32(cbcr, 16), y_pairs);
                __m512i c = cbcr;
                add_window(dy, cx, a, b, c);
                sum_cb = _mm512_add_epi32(sum_cb, _mm512_add_epi32(high_half(a), low_half(c)));
                sum_cr = _mm512_add_epi32(sum_cr, _mm512_add_epi32(low_half(b), high_half(c)));
                // (sum, fraction) . (range, 1) on word pairs, as in
                // rows_from_records_420_avx512.
                const __m512i fractions = look_up(luma_fractions, codes);
                const __m512i ya = _mm512_min_epi16(_mm512_max_epi16(a, luma_low16), luma_high16);
                const __m512i yb = _mm512_min_epi16(_mm512_max_epi16(b, luma_low16), luma_high16);
                const __m512i even_pair = _mm512_mask_blend_epi16(0xaaaaaaaau, ya, _mm512_slli_epi32(fractions, 16));
                const __m512i odd_pair = _mm512_mask_blend_epi16(0xaaaaaaaau, _mm512_srli_epi32(yb, 16), fractions);
                const __m512i even = luma_codes(_mm512_madd_epi16(even_pair, range_one));
                const __m512i odd = luma_codes(_mm512_madd_epi16(odd_pair, range_one));
                store_code_pairs(luma_out + at, _mm512_or_si512(even, _mm512_slli_epi32(odd, 16)));
            }
            const __m512i fractions = look_up(chroma_fractions, chroma_codes);
            const __m512i cb_fraction = _mm512_add_epi32(_mm512_cvtepi16_epi32(_mm512_castsi512_si256(fractions)), chroma_offset);
            const __m512i cr_fraction =
                _mm512_add_epi32(_mm512_cvtepi16_epi32(_mm512_extracti64x4_epi64(fractions, 1)), chroma_offset);
            store_codes(cb_out + cx, block_codes(sum_cb, cb_fraction, chroma_limit, chroma_range, t.chroma_shift, max));
            store_codes(cr_out + cx, block_codes(sum_cr, cr_fraction, chroma_limit, chroma_range, t.chroma_shift, max));
        }
        return steps * kStep;
    }
    for (int32_t s = 0; s < steps; ++s) {
        const int32_t cx = s * kStep;
        const __m512i cb_codes = load_codes(cb + cx), cr_codes = load_codes(cr + cx);
        const __m512i cbcr = _mm512_or_si512(value_of(chroma_value, cb_codes),
                                             _mm512_slli_epi32(value_of(chroma_value, cr_codes), 16));
        __m512i sum_cb = _mm512_setzero_si512(), sum_cr = _mm512_setzero_si512();
        for (int dy = 0; dy < 2; ++dy) {
            const ptrdiff_t at = static_cast<ptrdiff_t>(dy) * w + 2 * cx;
            const Code* l = luma + at;
            const __m512i y_pairs =
                _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi32_epi16(value_of(luma_value, load_codes(l)))),
                                   _mm512_cvtepi32_epi16(value_of(luma_value, load_codes(l + 16))), 1);
            __m512i a = _mm512_mask_blend_epi16(0xaaaaaaaau, y_pairs, _mm512_slli_epi32(cbcr, 16));
            __m512i b = _mm512_mask_blend_epi16(0xaaaaaaaau, _mm512_srli_epi32(cbcr, 16), y_pairs);
            __m512i c = cbcr;
            add_window(dy, cx, a, b, c);
            sum_cb = _mm512_add_epi32(sum_cb, _mm512_add_epi32(high_half(a), low_half(c)));
            sum_cr = _mm512_add_epi32(sum_cr, _mm512_add_epi32(low_half(b), high_half(c)));
            const __m512i codes = load_code_pairs(l);
            const __m512i even = block_codes(low_half(a), fraction_of(t.luma_fraction, _mm512_and_si512(codes, low_mask)),
                                             luma_limit, luma_range, t.luma_shift, max);
            const __m512i odd = block_codes(high_half(b), fraction_of(t.luma_fraction, _mm512_srli_epi32(codes, 16)),
                                            luma_limit, luma_range, t.luma_shift, max);
            store_code_pairs(luma_out + at, _mm512_or_si512(even, _mm512_slli_epi32(odd, 16)));
        }
        store_codes(cb_out + cx, block_codes(sum_cb, fraction_of(t.chroma_fraction, cb_codes), chroma_limit,
                                             chroma_range, t.chroma_shift, max));
        store_codes(cr_out + cx, block_codes(sum_cr, fraction_of(t.chroma_fraction, cr_codes), chroma_limit,
                                             chroma_range, t.chroma_shift, max));
    }
    return steps * kStep;
}

template int32_t rows_to_records_420_avx512<uint8_t>(PIXEL_YC*, int32_t, int32_t, const uint8_t*, const uint8_t*,
                                                     const uint8_t*, const int16_t*, const int16_t*);
template int32_t rows_to_records_420_avx512<uint16_t>(PIXEL_YC*, int32_t, int32_t, const uint16_t*, const uint16_t*,
                                                      const uint16_t*, const int16_t*, const int16_t*);
template int32_t rows_from_records_420_avx512<uint8_t, uint8_t>(const PIXEL_YC*, int32_t, int32_t, const uint8_t*,
                                                                const uint8_t*, const uint8_t*, uint8_t*, uint8_t*,
                                                                uint8_t*, const FromTables420&);
template int32_t rows_from_records_420_avx512<uint8_t, uint16_t>(const PIXEL_YC*, int32_t, int32_t, const uint8_t*,
                                                                 const uint8_t*, const uint8_t*, uint16_t*, uint16_t*,
                                                                 uint16_t*, const FromTables420&);
template int32_t rows_from_records_420_avx512<uint16_t, uint8_t>(const PIXEL_YC*, int32_t, int32_t, const uint16_t*,
                                                                 const uint16_t*, const uint16_t*, uint8_t*, uint8_t*,
                                                                 uint8_t*, const FromTables420&);
template int32_t rows_from_records_420_avx512<uint16_t, uint16_t>(const PIXEL_YC*, int32_t, int32_t, const uint16_t*,
                                                                  const uint16_t*, const uint16_t*, uint16_t*,
                                                                  uint16_t*, uint16_t*, const FromTables420&);

#define TAVRIK_WITH_WINDOW(Code, Out)                                                                              \
    template int32_t rows_with_window_420_avx512<Code, Out>(const PIXEL_YC*, int32_t, int32_t, const Code*,      \
                                                            const Code*, const Code*, Out*, Out*, Out*,           \
                                                            const int16_t*, const int16_t*, const FromTables420&);
TAVRIK_WITH_WINDOW(uint8_t, uint8_t)
TAVRIK_WITH_WINDOW(uint8_t, uint16_t)
TAVRIK_WITH_WINDOW(uint16_t, uint8_t)
TAVRIK_WITH_WINDOW(uint16_t, uint16_t)
#undef TAVRIK_WITH_WINDOW

}  // namespace tavrik
