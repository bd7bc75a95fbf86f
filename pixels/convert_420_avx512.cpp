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

// Lane c: the Cb value of chroma code c in the low half, the Cr value in
// the high half.
__m512i chroma_value_pairs(const int16_t* chroma_value, __m512i cb_codes, __m512i cr_codes) {
    return _mm512_or_si512(value_of(chroma_value, cb_codes), _mm512_slli_epi32(value_of(chroma_value, cr_codes), 16));
}

// Lane c: the luma values of pixels 2c and 2c + 1 of the thirty-two at `l`
// (every value fits 16 bits).
template <typename Code>
__m512i luma_value_pairs(const int16_t* luma_value, const Code* l) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi32_epi16(value_of(luma_value, load_codes(l)))),
                              _mm512_cvtepi32_epi16(value_of(luma_value, load_codes(l + 16))), 1);
}

// The records' first two words of each pair of pixels, (Y0, Cb) and
// (Cr, Y1); the third is the chroma pair itself, (Cb, Cr).
void record_words(__m512i y_pairs, __m512i cbcr, __m512i& a, __m512i& b) {
    a = _mm512_mask_blend_epi16(0xaaaaaaaau, y_pairs, _mm512_slli_epi32(cbcr, 16));
    b = _mm512_mask_blend_epi16(0xaaaaaaaau, _mm512_srli_epi32(cbcr, 16), y_pairs);
}

// The way back to codes as vectors, set up once a row of chroma samples and
// shared by the loops from records and with a window added.
class BlockCoder {
public:
    explicit BlockCoder(const FromTables420& t)
        : t_(t),
          luma_limit_(_mm512_set1_epi32(t.value_limit)),
          chroma_limit_(_mm512_set1_epi32(4 * t.value_limit)),
          luma_range_(_mm512_set1_epi32(t.luma_range)),
          chroma_range_(_mm512_set1_epi32(t.chroma_range)),
          max_(_mm512_set1_epi32(t.max_code)),
          low_mask_(_mm512_set1_epi32(0xffff)) {}

    // The codes of thirty-two pixels, sixteen lanes of two, from their
    // records' words a and b (the even pixels' sums in a's low halves, the
    // odd ones' in b's high halves) and their source codes as
    // load_code_pairs gives them.
    __m512i luma_code_pairs(__m512i a, __m512i b, __m512i codes) const {
        const __m512i even = block_codes(low_half(a), fraction_of(t_.luma_fraction, _mm512_and_si512(codes, low_mask_)),
                                         luma_limit_, luma_range_, t_.luma_shift, max_);
        const __m512i odd = block_codes(high_half(b), fraction_of(t_.luma_fraction, _mm512_srli_epi32(codes, 16)),
                                        luma_limit_, luma_range_, t_.luma_shift, max_);
        return _mm512_or_si512(even, _mm512_slli_epi32(odd, 16));
    }

    // The codes of sixteen chroma samples from their sums over their
    // blocks and their source codes.
    __m512i chroma_codes(__m512i sum, __m512i codes) const {
        return block_codes(sum, fraction_of(t_.chroma_fraction, codes), chroma_limit_, chroma_range_, t_.chroma_shift,
                           max_);
    }

private:
    // The tables and shifts are read through `t` where they are used:
    // copies held in the class take registers the loops need and make the
    // compiler spill more vectors to the stack.
    const FromTables420& t_;
    __m512i luma_limit_, chroma_limit_, luma_range_, chroma_range_, max_, low_mask_;
};

// The eight-bit loops' way to records: the value tables in registers.
class ByteValues {
public:
    ByteValues(const int16_t* luma_value, const int16_t* chroma_value)
        : luma_(load_word_table(luma_value)),
          chroma_(load_word_table(chroma_value)),
          pair_halves_(_mm512_load_si512(kPairHalves)) {}

    // Lane c: luma of pixels 2c and 2c + 1, from codes as load_code_pairs
    // gives them.
    __m512i luma_pairs(__m512i codes) const { return look_up(luma_, codes); }
    // Lane c: Cb value in the low half, Cr value in the high half, from
    // codes as load_chroma_codes gives them.
    __m512i chroma_pairs(__m512i chroma_codes) const {
        return _mm512_permutexvar_epi16(pair_halves_, look_up(chroma_, chroma_codes));
    }

private:
    WordTable luma_, chroma_;
    __m512i pair_halves_;
};

// The eight-bit loops' way back to codes, shared by the loops from records
// and with a window added: the fraction tables in registers, as words less
// their first entries (the offsets added back after), and each luma code
// taken on word pairs.
class ByteBlockCoder {
public:
    explicit ByteBlockCoder(const FromTables420& t)
        : t_(t),
          chroma_limit_(_mm512_set1_epi32(4 * t.value_limit)),
          chroma_range_(_mm512_set1_epi32(t.chroma_range)),
          max_(_mm512_set1_epi32(t.max_code)),
          luma_fractions_(load_word_table(t.luma_fraction, t.luma_fraction[0])),
          chroma_fractions_(load_word_table(t.chroma_fraction, t.chroma_fraction[0])),
          luma_offset_(_mm512_set1_epi32(t.luma_fraction[0])),
          chroma_offset_(_mm512_set1_epi32(t.chroma_fraction[0])),
          luma_low16_(_mm512_set1_epi16(static_cast<int16_t>(-t.value_limit))),
          luma_high16_(_mm512_set1_epi16(static_cast<int16_t>(t.value_limit))),
          range_one_(_mm512_set1_epi32((1 << 16) | t.luma_range)) {}

    // The codes of thirty-two pixels, sixteen lanes of two, from their
    // records' words a and b and their source codes as load_code_pairs
    // gives them. Each luma sum is one record's word, so its clamp and its
    // product with the range plus the fraction (less the offset) are taken
    // on word pairs: (sum, fraction) . (range, 1).
    __m512i luma_code_pairs(__m512i a, __m512i b, __m512i codes) const {
        const __m512i fractions = look_up(luma_fractions_, codes);
        const __m512i ya = _mm512_min_epi16(_mm512_max_epi16(a, luma_low16_), luma_high16_);
        const __m512i yb = _mm512_min_epi16(_mm512_max_epi16(b, luma_low16_), luma_high16_);
        const __m512i even_pair = _mm512_mask_blend_epi16(0xaaaaaaaau, ya, _mm512_slli_epi32(fractions, 16));
        const __m512i odd_pair = _mm512_mask_blend_epi16(0xaaaaaaaau, _mm512_srli_epi32(yb, 16), fractions);
        const __m512i even = luma_codes(_mm512_madd_epi16(even_pair, range_one_));
        const __m512i odd = luma_codes(_mm512_madd_epi16(odd_pair, range_one_));
        return _mm512_or_si512(even, _mm512_slli_epi32(odd, 16));
    }

    // The Cb and Cr codes of sixteen chroma samples from their sums over
    // their blocks and their source codes as load_chroma_codes gives them.
    void store_chroma_codes(uint8_t* cb_out, uint8_t* cr_out, __m512i sum_cb, __m512i sum_cr,
                            __m512i chroma_codes) const {
        const __m512i fractions = look_up(chroma_fractions_, chroma_codes);
        const __m512i cb_fraction =
            _mm512_add_epi32(_mm512_cvtepi16_epi32(_mm512_castsi512_si256(fractions)), chroma_offset_);
        const __m512i cr_fraction =
            _mm512_add_epi32(_mm512_cvtepi16_epi32(_mm512_extracti64x4_epi64(fractions, 1)), chroma_offset_);
        store_codes(cb_out, block_codes(sum_cb, cb_fraction, chroma_limit_, chroma_range_, t_.chroma_shift, max_));
        store_codes(cr_out, block_codes(sum_cr, cr_fraction, chroma_limit_, chroma_range_, t_.chroma_shift, max_));
    }

private:
    __m512i luma_codes(__m512i scaled) const {
        const __m512i code = _mm512_srai_epi32(_mm512_add_epi32(scaled, luma_offset_), t_.luma_shift);
        return _mm512_min_epi32(_mm512_max_epi32(code, _mm512_setzero_si512()), max_);
    }

    const FromTables420& t_;  // for the shifts, read where used as in BlockCoder
    __m512i chroma_limit_, chroma_range_, max_;
    WordTable luma_fractions_, chroma_fractions_;
    __m512i luma_offset_, chroma_offset_;
    __m512i luma_low16_, luma_high16_;  // the luma clamp, as words
    __m512i range_one_;                 // (range, 1) in each lane's words
};

}  // namespace

template <typename Code>
int32_t rows_to_records_420_avx512(PIXEL_YC* top, int32_t stride, int32_t w, const Code* luma, const Code* cb,
                                   const Code* cr, const int16_t* luma_value, const int16_t* chroma_value) {
    const int32_t steps = w / 2 / kStep;
    if constexpr (std::is_same_v<Code, uint8_t>) {
        const ByteValues values(luma_value, chroma_value);
        for (int32_t s = 0; s < steps; ++s) {
            const int32_t cx = s * kStep;
            const __m512i cbcr = values.chroma_pairs(load_chroma_codes(cb + cx, cr + cx));
            for (int dy = 0; dy < 2; ++dy) {
                const Code* l = luma + static_cast<ptrdiff_t>(dy) * w + 2 * cx;
                __m512i a, b;
                record_words(values.luma_pairs(load_code_pairs(l)), cbcr, a, b);
                store_interleaved(top + static_cast<ptrdiff_t>(dy) * stride + 2 * cx, a, b, cbcr);
            }
        }
        return steps * kStep;
    }
    for (int32_t s = 0; s < steps; ++s) {
        const int32_t cx = s * kStep;
        const __m512i cb_codes = load_codes(cb + cx), cr_codes = load_codes(cr + cx);
        const __m512i cbcr = chroma_value_pairs(chroma_value, cb_codes, cr_codes);
        for (int dy = 0; dy < 2; ++dy) {
            const Code* l = luma + static_cast<ptrdiff_t>(dy) * w + 2 * cx;
            __m512i a, b;
            record_words(luma_value_pairs(luma_value, l), cbcr, a, b);
            store_interleaved(top + static_cast<ptrdiff_t>(dy) * stride + 2 * cx, a, b, cbcr);
        }
    }
    return steps * kStep;
}

template <typename Code, typename Out>
int32_t rows_from_records_420_avx512(const PIXEL_YC* top, int32_t stride, int32_t w, const Code* luma,
                                     const Code* cb, const Code* cr, Out* luma_out, Out* cb_out, Out* cr_out,
                                     const FromTables420& t) {
    // Set up first, though the eight-bit loops take byte_coder (what they
    // leave unused costs nothing): in this order the compiler gives the
    // loops the same instructions and registers as when each built its own
    // constants.
    const BlockCoder coder(t);
    const int32_t steps = w / 2 / kStep;
    // Sums over the chroma samples' blocks of the two rows' records, and
    // the records' words a and b of row dy, for the luma codes.
    const auto load_row = [&](int dy, int32_t cx, __m512i& sum_cb, __m512i& sum_cr, __m512i& a, __m512i& b) {
        __m512i c;
        load_deinterleaved(top + static_cast<ptrdiff_t>(dy) * stride + 2 * cx, a, b, c);
        sum_cb = _mm512_add_epi32(sum_cb, _mm512_add_epi32(high_half(a), low_half(c)));
        sum_cr = _mm512_add_epi32(sum_cr, _mm512_add_epi32(low_half(b), high_half(c)));
    };
    if constexpr (std::is_same_v<Code, uint8_t> && std::is_same_v<Out, uint8_t>) {
        const ByteBlockCoder byte_coder(t);
        for (int32_t s = 0; s < steps; ++s) {
            const int32_t cx = s * kStep;
            __m512i sum_cb = _mm512_setzero_si512(), sum_cr = _mm512_setzero_si512();
            for (int dy = 0; dy < 2; ++dy) {
                __m512i a, b;
                load_row(dy, cx, sum_cb, sum_cr, a, b);
                const ptrdiff_t at = static_cast<ptrdiff_t>(dy) * w + 2 * cx;
                store_code_pairs(luma_out + at, byte_coder.luma_code_pairs(a, b, load_code_pairs(luma + at)));
            }
            byte_coder.store_chroma_codes(cb_out + cx, cr_out + cx, sum_cb, sum_cr,
                                          load_chroma_codes(cb + cx, cr + cx));
        }
        return steps * kStep;
    }
    for (int32_t s = 0; s < steps; ++s) {
        const int32_t cx = s * kStep;
        __m512i sum_cb = _mm512_setzero_si512(), sum_cr = _mm512_setzero_si512();
        for (int dy = 0; dy < 2; ++dy) {
            __m512i a, b;
            load_row(dy, cx, sum_cb, sum_cr, a, b);
            const ptrdiff_t at = static_cast<ptrdiff_t>(dy) * w + 2 * cx;
            store_code_pairs(luma_out + at, coder.luma_code_pairs(a, b, load_code_pairs(luma + at)));
        }
        store_codes(cb_out + cx, coder.chroma_codes(sum_cb, load_codes(cb + cx)));
        store_codes(cr_out + cx, coder.chroma_codes(sum_cr, load_codes(cr + cx)));
    }
    return steps * kStep;
}

template <typename Code, typename Out>
int32_t rows_with_window_420_avx512(const PIXEL_YC* window, int32_t window_row, int32_t w, const Code* luma,
                                    const Code* cb, const Code* cr, Out* luma_out, Out* cb_out, Out* cr_out,
                                    const int16_t* luma_value, const int16_t* chroma_value, const FromTables420& t) {
    const BlockCoder coder(t);  // first, as in rows_from_records_420_avx512
    const int32_t steps = w / 2 / kStep;
    // The records of thirty-two pixels of row dy as rows_to_records_420
    // makes them, from their luma pairs and the chroma pair, with the
    // window's records added; and their chroma added to the block sums.
    const auto add_window = [&](int dy, int32_t cx, __m512i y_pairs, __m512i cbcr, __m512i& sum_cb, __m512i& sum_cr,
                                __m512i& a, __m512i& b) {
        __m512i na, nb, nc;
        record_words(y_pairs, cbcr, a, b);
        load_deinterleaved(window + static_cast<ptrdiff_t>(dy) * window_row + 2 * cx, na, nb, nc);
        a = _mm512_adds_epi16(a, na);
        b = _mm512_adds_epi16(b, nb);
        const __m512i c = _mm512_adds_epi16(cbcr, nc);
        sum_cb = _mm512_add_epi32(sum_cb, _mm512_add_epi32(high_half(a), low_half(c)));
        sum_cr = _mm512_add_epi32(sum_cr, _mm512_add_epi32(low_half(b), high_half(c)));
    };
    if constexpr (std::is_same_v<Code, uint8_t> && std::is_same_v<Out, uint8_t>) {
        const ByteValues values(luma_value, chroma_value);
        const ByteBlockCoder byte_coder(t);
        for (int32_t s = 0; s < steps; ++s) {
            const int32_t cx = s * kStep;
            const __m512i chroma_codes = load_chroma_codes(cb + cx, cr + cx);
            const __m512i cbcr = values.chroma_pairs(chroma_codes);
            __m512i sum_cb = _mm512_setzero_si512(), sum_cr = _mm512_setzero_si512();
            for (int dy = 0; dy < 2; ++dy) {
                const ptrdiff_t at = static_cast<ptrdiff_t>(dy) * w + 2 * cx;
                const __m512i codes = load_code_pairs(luma + at);
                __m512i a, b;
                add_window(dy, cx, values.luma_pairs(codes), cbcr, sum_cb, sum_cr, a, b);
                store_code_pairs(luma_out + at, byte_coder.luma_code_pairs(a, b, codes));
            }
            byte_coder.store_chroma_codes(cb_out + cx, cr_out + cx, sum_cb, sum_cr, chroma_codes);
        }
        return steps * kStep;
    }
    for (int32_t s = 0; s < steps; ++s) {
        const int32_t cx = s * kStep;
        const __m512i cb_codes = load_codes(cb + cx), cr_codes = load_codes(cr + cx);
        const __m512i cbcr = chroma_value_pairs(chroma_value, cb_codes, cr_codes);
        __m512i sum_cb = _mm512_setzero_si512(), sum_cr = _mm512_setzero_si512();
        for (int dy = 0; dy < 2; ++dy) {
            const ptrdiff_t at = static_cast<ptrdiff_t>(dy) * w + 2 * cx;
            const Code* l = luma + at;
            __m512i a, b;
            add_window(dy, cx, luma_value_pairs(luma_value, l), cbcr, sum_cb, sum_cr, a, b);
            store_code_pairs(luma_out + at, coder.luma_code_pairs(a, b, load_code_pairs(l)));
        }
        store_codes(cb_out + cx, coder.chroma_codes(sum_cb, cb_codes));
        store_codes(cr_out + cx, coder.chroma_codes(sum_cr, cr_codes));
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
