// The conversions of 4:2:0 frames with 256-bit vectors: eight chroma
// samples (sixteen pixels of each of their two rows) a step. The tables are
// the converter's own, looked up with gathers, and the arithmetic is the
// portable loops', so the bytes are the same. Compiled with the AVX2 flags
// only (cli/CMakeLists.txt); called only where the processor has AVX2.
#include "pixels/convert_420_vectors.h"

#include <immintrin.h>

#include <cstddef>

namespace tavrik {

namespace {

constexpr int kStep = 8;  // chroma samples a step

// Eight codes as 32-bit lanes.
__m256i load_codes(const uint8_t* p) { return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))); }
__m256i load_codes(const uint16_t* p) { return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }

// Sixteen codes as eight 32-bit lanes of two: code 2c in the low half of
// lane c, code 2c + 1 in the high half.
__m256i load_code_pairs(const uint8_t* p) { return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
__m256i load_code_pairs(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// The 16-bit table entries of eight codes, in the low halves of the lanes.
// A gather reads 32 bits at each entry, so the table has one entry more
// than any code reaches.
__m256i value_of(const int16_t* table, __m256i codes) {
    return _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(table), codes, 2),
                            _mm256_set1_epi32(0xffff));
}

__m256i fraction_of(const int32_t* table, __m256i codes) {
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), codes, 4);
}

__m256i permute(__m256i v, int a, int b, int c, int d, int e, int f, int g, int h) {
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(a, b, c, d, e, f, g, h));
}

// Records of sixteen pixels as three vectors of 32-bit words, a, b and c
// (word k of the records is a, b, c in turn: a[k / 3], ...), from and to
// their order in memory.
void store_interleaved(PIXEL_YC* records, __m256i a, __m256i b, __m256i c) {
    const __m256i out0 = _mm256_blend_epi32(
        _mm256_blend_epi32(permute(a, 0, 0, 0, 1, 0, 0, 2, 0), permute(b, 0, 0, 0, 0, 1, 0, 0, 2), 0x92),
        permute(c, 0, 0, 0, 0, 0, 1, 0, 0), 0x24);
    const __m256i out1 = _mm256_blend_epi32(
        _mm256_blend_epi32(permute(a, 0, 3, 0, 0, 4, 0, 0, 5), permute(b, 0, 0, 3, 0, 0, 4, 0, 0), 0x24),
        permute(c, 2, 0, 0, 3, 0, 0, 4, 0), 0x49);
    const __m256i out2 = _mm256_blend_epi32(
        _mm256_blend_epi32(permute(a, 0, 0, 6, 0, 0, 7, 0, 0), permute(b, 5, 0, 0, 6, 0, 0, 7, 0), 0x49),
        permute(c, 0, 5, 0, 0, 6, 0, 0, 7), 0x92);
    auto* out = reinterpret_cast<__m256i*>(records);
    _mm256_storeu_si256(out, out0);
    _mm256_storeu_si256(out + 1, out1);
    _mm256_storeu_si256(out + 2, out2);
}

void load_deinterleaved(const PIXEL_YC* records, __m256i& a, __m256i& b, __m256i& c) {
    const auto* in = reinterpret_cast<const __m256i*>(records);
    const __m256i in0 = _mm256_loadu_si256(in), in1 = _mm256_loadu_si256(in + 1), in2 = _mm256_loadu_si256(in + 2);
    a = _mm256_blend_epi32(
        _mm256_blend_epi32(permute(in0, 0, 3, 6, 0, 0, 0, 0, 0), permute(in1, 0, 0, 0, 1, 4, 7, 0, 0), 0x38),
        permute(in2, 0, 0, 0, 0, 0, 0, 2, 5), 0xc0);
    b = _mm256_blend_epi32(
        _mm256_blend_epi32(permute(in0, 1, 4, 7, 0, 0, 0, 0, 0), permute(in1, 0, 0, 0, 2, 5, 0, 0, 0), 0x18),
        permute(in2, 0, 0, 0, 0, 0, 0, 3, 6), 0xe0);
    c = _mm256_blend_epi32(
        _mm256_blend_epi32(permute(in0, 2, 5, 0, 0, 0, 0, 0, 0), permute(in1, 0, 0, 0, 3, 6, 0, 0, 0), 0x1c),
        permute(in2, 0, 0, 0, 0, 0, 1, 4, 7), 0xe0);
}

// The low and high 16-bit halves of each lane, sign-extended.
__m256i low_half(__m256i v) { return _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16); }
__m256i high_half(__m256i v) { return _mm256_srai_epi32(v, 16); }

// floor((clamp(sum) * range + fraction) / 2^shift), clamped to 0 to max.
__m256i block_codes(__m256i sum, __m256i fraction, __m256i limit, __m256i range, int shift, __m256i max) {
    sum = _mm256_min_epi32(_mm256_max_epi32(sum, _mm256_sub_epi32(_mm256_setzero_si256(), limit)), limit);
    const __m256i code =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(sum, range), fraction), shift);
    return _mm256_min_epi32(_mm256_max_epi32(code, _mm256_setzero_si256()), max);
}

// Sixteen codes (eight lanes of two) to memory.
void store_code_pairs(uint8_t* out, __m256i pairs) {
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(pairs, pairs), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
}
void store_code_pairs(uint16_t* out, __m256i pairs) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), pairs); }

// Eight codes (one a lane) to memory.
void store_codes(uint8_t* out, __m256i codes) {
    const __m256i words = _mm256_packus_epi32(codes, codes);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    const __m128i low = _mm256_castsi256_si128(bytes), high = _mm256_extracti128_si256(bytes, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi32(low, high));
}
void store_codes(uint16_t* out, __m256i codes) {
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(codes, codes), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(words));
}

// Lane c: the Cb value of chroma code c in the low half, the Cr value in
// the high half.
__m256i chroma_value_pairs(const int16_t* chroma_value, __m256i cb_codes, __m256i cr_codes) {
    return _mm256_or_si256(value_of(chroma_value, cb_codes), _mm256_slli_epi32(value_of(chroma_value, cr_codes), 16));
}

// Lane c: the luma values of pixels 2c and 2c + 1 of the sixteen at `l`.
template <typename Code>
__m256i luma_value_pairs(const int16_t* luma_value, const Code* l) {
    const __m256i y_low = value_of(luma_value, load_codes(l));
    const __m256i y_high = value_of(luma_value, load_codes(l + 8));
    return _mm256_permute4x64_epi64(_mm256_packus_epi32(y_low, y_high), 0xd8);
}

// The records' first two words of each pair of pixels, (Y0, Cb) and
// (Cr, Y1); the third is the chroma pair itself, (Cb, Cr).
void record_words(__m256i y_pairs, __m256i cbcr, __m256i& a, __m256i& b) {
    a = _mm256_blend_epi16(y_pairs, _mm256_slli_epi32(cbcr, 16), 0xaa);
    b = _mm256_blend_epi16(_mm256_srli_epi32(cbcr, 16), y_pairs, 0xaa);
}

// The way back to codes as vectors, set up once a row of chroma samples and
// shared by the loops from records and with a window added.
class BlockCoder {
public:
    explicit BlockCoder(const FromTables420& t)
        : t_(t),
          luma_limit_(_mm256_set1_epi32(t.value_limit)),
          chroma_limit_(_mm256_set1_epi32(4 * t.value_limit)),
          luma_range_(_mm256_set1_epi32(t.luma_range)),
          chroma_range_(_mm256_set1_epi32(t.chroma_range)),
          max_(_mm256_set1_epi32(t.max_code)),
          low_mask_(_mm256_set1_epi32(0xffff)) {}

    // The codes of sixteen pixels, eight lanes of two, from their records'
    // words a and b (the even pixels' sums in a's low halves, the odd ones'
    // in b's high halves) and their source codes as load_code_pairs gives
    // them.
    __m256i luma_code_pairs(__m256i a, __m256i b, __m256i codes) const {
        const __m256i even = block_codes(low_half(a), fraction_of(t_.luma_fraction, _mm256_and_si256(codes, low_mask_)),
                                         luma_limit_, luma_range_, t_.luma_shift, max_);
        const __m256i odd = block_codes(high_half(b), fraction_of(t_.luma_fraction, _mm256_srli_epi32(codes, 16)),
                                        luma_limit_, luma_range_, t_.luma_shift, max_);
        return _mm256_or_si256(even, _mm256_slli_epi32(odd, 16));
    }

    // The codes of eight chroma samples from their sums over their blocks
    // and their source codes.
    __m256i chroma_codes(__m256i sum, __m256i codes) const {
        return block_codes(sum, fraction_of(t_.chroma_fraction, codes), chroma_limit_, chroma_range_, t_.chroma_shift,
                           max_);
    }

private:
    // The tables and shifts are read through `t` where they are used:
    // copies held in the class take registers the loops need and make the
    // compiler spill more vectors to the stack.
    const FromTables420& t_;
    __m256i luma_limit_, chroma_limit_, luma_range_, chroma_range_, max_, low_mask_;
};

}  // namespace

template <typename Code>
int32_t rows_to_records_420_avx2(PIXEL_YC* top, int32_t stride, int32_t w, const Code* luma, const Code* cb,
                                 const Code* cr, const int16_t* luma_value, const int16_t* chroma_value) {
    const int32_t steps = w / 2 / kStep;
    for (int32_t s = 0; s < steps; ++s) {
        const int32_t cx = s * kStep;
        const __m256i cb_codes = load_codes(cb + cx), cr_codes = load_codes(cr + cx);
        const __m256i cbcr = chroma_value_pairs(chroma_value, cb_codes, cr_codes);
        for (int dy = 0; dy < 2; ++dy) {
            const Code* l = luma + static_cast<ptrdiff_t>(dy) * w + 2 * cx;
            __m256i a, b;
            record_words(luma_value_pairs(luma_value, l), cbcr, a, b);
            store_interleaved(top + static_cast<ptrdiff_t>(dy) * stride + 2 * cx, a, b, cbcr);
        }
    }
    return steps * kStep;
}

template <typename Code, typename Out>
int32_t rows_from_records_420_avx2(const PIXEL_YC* top, int32_t stride, int32_t w, const Code* luma,
                                   const Code* cb, const Code* cr, Out* luma_out, Out* cb_out, Out* cr_out,
                                   const FromTables420& t) {
    const BlockCoder coder(t);
    const int32_t steps = w / 2 / kStep;
    for (int32_t s = 0; s < steps; ++s) {
        const int32_t cx = s * kStep;
        __m256i sum_cb = _mm256_setzero_si256(), sum_cr = _mm256_setzero_si256();
        for (int dy = 0; dy < 2; ++dy) {
            __m256i a, b, c;
            load_deinterleaved(top + static_cast<ptrdiff_t>(dy) * stride + 2 * cx, a, b, c);
            sum_cb = _mm256_add_epi32(sum_cb, _mm256_add_epi32(high_half(a), low_half(c)));
            sum_cr = _mm256_add_epi32(sum_cr, _mm256_add_epi32(low_half(b), high_half(c)));
            const ptrdiff_t at = static_cast<ptrdiff_t>(dy) * w + 2 * cx;
            store_code_pairs(luma_out + at, coder.luma_code_pairs(a, b, load_code_pairs(luma + at)));
        }
        store_codes(cb_out + cx, coder.chroma_codes(sum_cb, load_codes(cb + cx)));
        store_codes(cr_out + cx, coder.chroma_codes(sum_cr, load_codes(cr + cx)));
    }
    return steps * kStep;
}

template <typename Code, typename Out>
int32_t rows_with_window_420_avx2(const PIXEL_YC* window, int32_t window_row, int32_t w, const Code* luma,
                                  const Code* cb, const Code* cr, Out* luma_out, Out* cb_out, Out* cr_out,
                                  const int16_t* luma_value, const int16_t* chroma_value, const FromTables420& t) {
    const BlockCoder coder(t);
    const int32_t steps = w / 2 / kStep;
    for (int32_t s = 0; s < steps; ++s) {
        const int32_t cx = s * kStep;
        const __m256i cb_codes = load_codes(cb + cx), cr_codes = load_codes(cr + cx);
        const __m256i cbcr = chroma_value_pairs(chroma_value, cb_codes, cr_codes);
        __m256i sum_cb = _mm256_setzero_si256(), sum_cr = _mm256_setzero_si256();
        for (int dy = 0; dy < 2; ++dy) {
            const ptrdiff_t at = static_cast<ptrdiff_t>(dy) * w + 2 * cx;
            const Code* l = luma + at;
            const __m256i codes = load_code_pairs(l);
            // The records as rows_to_records_420_avx2 makes them, with the
            // window's records added.
            __m256i a, b, na, nb, nc;
            record_words(luma_value_pairs(luma_value, l), cbcr, a, b);
            load_deinterleaved(window + static_cast<ptrdiff_t>(dy) * window_row + 2 * cx, na, nb, nc);
            a = _mm256_adds_epi16(a, na);
            b = _mm256_adds_epi16(b, nb);
            const __m256i c = _mm256_adds_epi16(cbcr, nc);
            sum_cb = _mm256_add_epi32(sum_cb, _mm256_add_epi32(high_half(a), low_half(c)));
            sum_cr = _mm256_add_epi32(sum_cr, _mm256_add_epi32(low_half(b), high_half(c)));
            store_code_pairs(luma_out + at, coder.luma_code_pairs(a, b, codes));
        }
        store_codes(cb_out + cx, coder.chroma_codes(sum_cb, cb_codes));
        store_codes(cr_out + cx, coder.chroma_codes(sum_cr, cr_codes));
    }
    return steps * kStep;
}

template int32_t rows_to_records_420_avx2<uint8_t>(PIXEL_YC*, int32_t, int32_t, const uint8_t*, const uint8_t*,
                                                   const uint8_t*, const int16_t*, const int16_t*);
template int32_t rows_to_records_420_avx2<uint16_t>(PIXEL_YC*, int32_t, int32_t, const uint16_t*, const uint16_t*,
                                                    const uint16_t*, const int16_t*, const int16_t*);
template int32_t rows_from_records_420_avx2<uint8_t, uint8_t>(const PIXEL_YC*, int32_t, int32_t, const uint8_t*,
                                                              const uint8_t*, const uint8_t*, uint8_t*, uint8_t*,
                                                              uint8_t*, const FromTables420&);
template int32_t rows_from_records_420_avx2<uint8_t, uint16_t>(const PIXEL_YC*, int32_t, int32_t, const uint8_t*,
                                                               const uint8_t*, const uint8_t*, uint16_t*, uint16_t*,
                                                               uint16_t*, const FromTables420&);
template int32_t rows_from_records_420_avx2<uint16_t, uint8_t>(const PIXEL_YC*, int32_t, int32_t, const uint16_t*,
                                                               const uint16_t*, const uint16_t*, uint8_t*, uint8_t*,
                                                               uint8_t*, const FromTables420&);
template int32_t rows_from_records_420_avx2<uint16_t, uint16_t>(const PIXEL_YC*, int32_t, int32_t, const uint16_t*,
                                                                const uint16_t*, const uint16_t*, uint16_t*,
                                                                uint16_t*, uint16_t*, const FromTables420&);

#define TAVRIK_WITH_WINDOW(Code, Out)                                                                            \
    template int32_t rows_with_window_420_avx2<Code, Out>(const PIXEL_YC*, int32_t, int32_t, const Code*,      \
                                                          const Code*, const Code*, Out*, Out*, Out*,           \
                                                          const int16_t*, const int16_t*, const FromTables420&);
TAVRIK_WITH_WINDOW(uint8_t, uint8_t)
TAVRIK_WITH_WINDOW(uint8_t, uint16_t)
TAVRIK_WITH_WINDOW(uint16_t, uint8_t)
TAVRIK_WITH_WINDOW(uint16_t, uint16_t)
#undef TAVRIK_WITH_WINDOW

}  // namespace tavrik
