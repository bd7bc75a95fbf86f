#include "convert.h"

#include <algorithm>
#include <cstring>

#include "error.h"

namespace tavrik {

namespace {

// Before a sum of record samples is scaled to output codes it is clamped to
// +-kValueLimit units per covered pixel. Every scale here sends values past
// +-(kValueLimit - 1) units beyond both ends of the code range (the steepest
// gives a code range of at most 4470 + 300 units), so the clamped code is the
// same, and the scaled sum stays inside 32 bits: 4 * 6144 * 65535 plus the
// fraction is below 2^31.
constexpr int32_t kValueLimit = 6144;

int log2_exact(int64_t value) {
    int bits = 0;
    while ((int64_t{1} << bits) < value) ++bits;
    if ((int64_t{1} << bits) != value) throw Error("internal error: scale is not a power of two");
    return bits;
}

// The exact split of a code into whole filter units and what is left.
struct ExactUnits {
    int64_t value;
    int64_t remainder;  // 0 <= remainder < scale.range, in units / range
};
ExactUnits exact_units(int64_t code, const SampleScale& s) {
    const int64_t scaled = (code - s.zero) * s.units;
    const int64_t value = floor_div(scaled, s.range);
    return {value, scaled - value * s.range};
}

inline int32_t clamp_code(int32_t code, int32_t max_code) {
    return code < 0 ? 0 : code > max_code ? max_code : code;
}

// A sum of `Block` record samples and the fraction of the source code, to
// an output code: floor((sum * range + fraction) / (block * units)), the
// exact code since block * units is a power of two.
template <int Block>
inline uint16_t block_code(int32_t sum, int32_t fraction, int32_t range, int32_t shift, int32_t zero,
                           int32_t max_code) {
    sum = std::clamp(sum, -kValueLimit * Block, kValueLimit * Block);
    return static_cast<uint16_t>(clamp_code(((sum * range + fraction) >> shift) + zero, max_code));
}

// One row of records from a luma row and the chroma rows covering it, each
// chroma sample repeated over 2^ChromaShift pixels.
template <int ChromaShift>
void colour_row(PIXEL_YC* row, int32_t w, const uint16_t* luma, const uint16_t* cb, const uint16_t* cr,
                const int16_t* luma_value, const int16_t* chroma_value) {
    for (int32_t x = 0; x < w; ++x) {
        row[x].y = luma_value[luma[x]];
        row[x].cb = chroma_value[cb[x >> ChromaShift]];
        row[x].cr = chroma_value[cr[x >> ChromaShift]];
    }
}

}  // namespace

SampleScale luma_scale(int depth, bool full_range) {
    if (full_range) return {0, (int64_t{1} << depth) - 1, 4096};
    const int shift = depth - 8;
    return {int64_t{16} << shift, int64_t{219} << shift, 4096};
}

SampleScale chroma_scale(int depth, bool full_range) {
    // Full-range chroma spans all codes around the middle one: half of
    // 2^depth - 1 codes is 2048 units, so the whole span is 4096.
    if (full_range) return {int64_t{1} << (depth - 1), (int64_t{1} << depth) - 1, 4096};
    const int shift = depth - 8;
    return {int64_t{128} << shift, int64_t{112} << shift, 2048};
}

SampleScale sample_scale(int plane, const FrameFormat& format) {
    return plane == 0 ? luma_scale(format.depth, format.full_range)
                      : chroma_scale(format.depth, format.full_range);
}

int32_t record_stride(int32_t width) { return (width + 3) / 4 * 4; }

FrameConverter::FrameConverter(const FrameFormat& input, int output_depth)
    : input_(input), output_(input), stride_(record_stride(input.width)) {
    output_.depth = output_depth;
    max_code_ = output_.max_code();
    luma_ = make_tables(0);
    if (input_.colour_plane_count() > 1) chroma_ = make_tables(1);
}

FrameConverter::KindTables FrameConverter::make_tables(int plane) const {
    KindTables t;
    t.in = sample_scale(plane, input_);
    t.out = sample_scale(plane, output_);
    t.block = plane == 0 ? 1 : input_.chroma_step_x() * input_.chroma_step_y();
    t.shift = log2_exact(t.block * t.out.units);
    // The clamp of block sums must not change a code (see kValueLimit).
    const int64_t top = t.out.zero + floor_div(int64_t{kValueLimit} * t.out.range, t.out.units);
    const int64_t bottom = t.out.zero + floor_div(int64_t{1 - kValueLimit} * t.out.range, t.out.units);
    if (top < max_code_ || bottom > 0 || int64_t{kValueLimit} * 4 * t.out.range + 4 * t.out.range >= (int64_t{1} << 31))
        throw Error("internal error: sample scale outside the conversion's limits");
    const size_t codes = size_t{input_.max_code()} + 1;
    t.value.resize(codes);
    t.fraction.resize(codes);
    for (size_t c = 0; c < codes; ++c) {
        const ExactUnits u = exact_units(static_cast<int64_t>(c), t.in);
        t.value[c] = static_cast<int16_t>(u.value);
        t.fraction[c] = static_cast<int32_t>(t.block * u.remainder * t.out.range / t.in.range);
    }
    return t;
}

void FrameConverter::to_records(const Frame& frame, PIXEL_YC* records) const {
    to_records(frame, records, 0, input_.height);
}

void FrameConverter::to_records(const Frame& frame, PIXEL_YC* records, int32_t row_begin, int32_t row_end) const {
    const int32_t w = input_.width;
    const int16_t* luma_value = luma_.value.data();
    for (int32_t y = row_begin; y < row_end; ++y) {
        PIXEL_YC* row = records + static_cast<ptrdiff_t>(y) * stride_;
        const uint16_t* luma = frame.planes[0].data() + static_cast<ptrdiff_t>(y) * w;
        if (input_.colour_plane_count() == 1) {
            for (int32_t x = 0; x < w; ++x) row[x] = PIXEL_YC{luma_value[luma[x]], 0, 0};
        } else {
            const ptrdiff_t chroma_at = static_cast<ptrdiff_t>(y / input_.chroma_step_y()) * input_.plane_width(1);
            const uint16_t* cb = frame.planes[1].data() + chroma_at;
            const uint16_t* cr = frame.planes[2].data() + chroma_at;
            const int16_t* chroma_value = chroma_.value.data();
            switch (input_.chroma_step_x()) {
                case 1: colour_row<0>(row, w, luma, cb, cr, luma_value, chroma_value); break;
                case 2: colour_row<1>(row, w, luma, cb, cr, luma_value, chroma_value); break;
                default: colour_row<2>(row, w, luma, cb, cr, luma_value, chroma_value); break;
            }
        }
        std::fill(row + w, row + stride_, PIXEL_YC{0, 0, 0});
    }
}

void FrameConverter::from_records(const PIXEL_YC* records, const Frame& source, Frame& out) const {
    from_records(records, source, out, 0, input_.height);
}

void FrameConverter::from_records(const PIXEL_YC* records, const Frame& source, Frame& out, int32_t row_begin,
                                  int32_t row_end) const {
    luma_rows_from_records(records, source, out, row_begin, row_end);
    if (input_.colour_plane_count() > 1) {
        const int32_t sy = input_.chroma_step_y();
        chroma_rows_from_records(records, source, out, row_begin / sy, (row_end + sy - 1) / sy);
    }
    if (input_.alpha && &out != &source) {
        const size_t w = static_cast<size_t>(input_.width);
        std::copy(source.planes[3].begin() + row_begin * w, source.planes[3].begin() + row_end * w,
                  out.planes[3].begin() + row_begin * w);
    }
}

void FrameConverter::luma_rows_from_records(const PIXEL_YC* records, const Frame& source, Frame& out,
                                            int32_t row_begin, int32_t row_end) const {
    const int32_t w = input_.width;
    const int32_t range = static_cast<int32_t>(luma_.out.range), zero = static_cast<int32_t>(luma_.out.zero);
    const int32_t shift = luma_.shift, max_code = max_code_;
    const int32_t* fraction = luma_.fraction.data();
    for (int32_t y = row_begin; y < row_end; ++y) {
        const PIXEL_YC* row = records + static_cast<ptrdiff_t>(y) * stride_;
        const uint16_t* codes = source.planes[0].data() + static_cast<ptrdiff_t>(y) * w;
        uint16_t* result = out.planes[0].data() + static_cast<ptrdiff_t>(y) * w;
        for (int32_t x = 0; x < w; ++x)
            result[x] = block_code<1>(row[x].y, fraction[codes[x]], range, shift, zero, max_code);
    }
}

namespace {

// The chroma of one row of chroma samples whose blocks of Sx x Sy pixels
// lie inside the frame (`full` of them; the rest are done exactly).
template <int Sx, int Sy>
void chroma_blocks(const PIXEL_YC* top, int32_t stride, int32_t full, const uint16_t* cb_codes,
                   const uint16_t* cr_codes, uint16_t* cb_out, uint16_t* cr_out, const int32_t* fraction,
                   int32_t range, int32_t shift, int32_t zero, int32_t max_code) {
    for (int32_t cx = 0; cx < full; ++cx) {
        int32_t cb = 0, cr = 0;
        for (int dy = 0; dy < Sy; ++dy) {
            const PIXEL_YC* p = top + static_cast<ptrdiff_t>(dy) * stride + cx * Sx;
            for (int dx = 0; dx < Sx; ++dx) {
                cb += p[dx].cb;
                cr += p[dx].cr;
            }
        }
        const int32_t fcb = fraction[cb_codes[cx]], fcr = fraction[cr_codes[cx]];
        cb_out[cx] = block_code<Sx * Sy>(cb, fcb, range, shift, zero, max_code);
        cr_out[cx] = block_code<Sx * Sy>(cr, fcr, range, shift, zero, max_code);
    }
}

}  // namespace

void FrameConverter::chroma_rows_from_records(const PIXEL_YC* records, const Frame& source, Frame& out,
                                              int32_t chroma_begin, int32_t chroma_end) const {
    const int32_t w = input_.width, h = input_.height;
    const int32_t sx = input_.chroma_step_x(), sy = input_.chroma_step_y();
    const int32_t pw = input_.plane_width(1);
    const int32_t range = static_cast<int32_t>(chroma_.out.range), zero = static_cast<int32_t>(chroma_.out.zero);
    const int32_t shift = chroma_.shift, max_code = max_code_;
    const int32_t* fraction = chroma_.fraction.data();
    for (int32_t cy = chroma_begin; cy < chroma_end; ++cy) {
        const int32_t y0 = cy * sy, rows = std::min(h - y0, sy);
        const PIXEL_YC* top = records + static_cast<ptrdiff_t>(y0) * stride_;
        const ptrdiff_t at = static_cast<ptrdiff_t>(cy) * pw;
        const uint16_t* cb_codes = source.planes[1].data() + at;
        const uint16_t* cr_codes = source.planes[2].data() + at;
        uint16_t* cb_out = out.planes[1].data() + at;
        uint16_t* cr_out = out.planes[2].data() + at;
        // Samples whose block is cut by the right or bottom edge cover fewer
        // pixels; they take the exact arithmetic.
        const int32_t full = rows == sy ? w / sx : 0;
        switch (sx * 4 + sy) {
            case 1 * 4 + 1:
                chroma_blocks<1, 1>(top, stride_, full, cb_codes, cr_codes, cb_out, cr_out, fraction, range, shift, zero, max_code);
                break;
            case 2 * 4 + 1:
                chroma_blocks<2, 1>(top, stride_, full, cb_codes, cr_codes, cb_out, cr_out, fraction, range, shift, zero, max_code);
                break;
            case 2 * 4 + 2:
                chroma_blocks<2, 2>(top, stride_, full, cb_codes, cr_codes, cb_out, cr_out, fraction, range, shift, zero, max_code);
                break;
            case 4 * 4 + 1:
                chroma_blocks<4, 1>(top, stride_, full, cb_codes, cr_codes, cb_out, cr_out, fraction, range, shift, zero, max_code);
                break;
            default: throw Error("internal error: unknown chroma layout");
        }
        for (int32_t cx = full; cx < pw; ++cx) {
            int64_t cb = 0, cr = 0, count = 0;
            for (int32_t y = y0; y < y0 + rows; ++y)
                for (int32_t x = cx * sx; x < std::min(w, (cx + 1) * sx); ++x, ++count) {
                    cb += records[static_cast<ptrdiff_t>(y) * stride_ + x].cb;
                    cr += records[static_cast<ptrdiff_t>(y) * stride_ + x].cr;
                }
            cb_out[cx] = exact_code(cb, count, cb_codes[cx], chroma_);
            cr_out[cx] = exact_code(cr, count, cr_codes[cx], chroma_);
        }
    }
}

// The code of `count` record samples summing to `sum` whose source code was
// `source_code`: sum / count + remainder / in.range units, times
// out.range / out.units in output codes, truncated and clamped. At most
// 4 * 32768 * 65535 * 65535 in magnitude: far inside 64 bits.
uint16_t FrameConverter::exact_code(int64_t sum, int64_t count, uint16_t source_code, const KindTables& kind) const {
    const int64_t remainder = exact_units(source_code, kind.in).remainder;
    const int64_t numerator = (sum * kind.in.range + count * remainder) * kind.out.range;
    const int64_t denominator = count * kind.in.range * kind.out.units;
    const int64_t code = kind.out.zero + floor_div(numerator, denominator);
    return static_cast<uint16_t>(std::clamp<int64_t>(code, 0, max_code_));
}

}  // namespace tavrik
