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
template <int ChromaShift, typename Code>
void colour_row(PIXEL_YC* row, int32_t w, const Code* luma, const Code* cb, const Code* cr,
                const int16_t* luma_value, const int16_t* chroma_value) {
    for (int32_t x = 0; x < w; ++x) {
        row[x].y = luma_value[luma[x]];
        row[x].cb = chroma_value[cb[x >> ChromaShift]];
        row[x].cr = chroma_value[cr[x >> ChromaShift]];
    }
}

// The chroma of one row of chroma samples whose blocks of Sx x Sy pixels
// lie inside the frame (`full` of them; the rest are done exactly).
template <int Sx, int Sy, typename Code, typename Out>
void chroma_blocks(const PIXEL_YC* top, int32_t stride, int32_t full, const Code* cb_codes, const Code* cr_codes,
                   Out* cb_out, Out* cr_out, const int32_t* fraction, int32_t range, int32_t shift, int32_t zero,
                   int32_t max_code) {
    for (int32_t cx = 0; cx < full; ++cx) {
        int32_t cb = 0, cr = 0;
        for (int dy = 0; dy < Sy; ++dy) {
            const PIXEL_YC* p = top + static_cast<ptrdiff_t>(dy) * stride + cx * Sx;
            for (int dx = 0; dx < Sx; ++dx) {
                cb += p[dx].cb;
                cr += p[dx].cr;
            }
        }
        cb_out[cx] = static_cast<Out>(block_code<Sx * Sy>(cb, fraction[cb_codes[cx]], range, shift, zero, max_code));
        cr_out[cx] = static_cast<Out>(block_code<Sx * Sy>(cr, fraction[cr_codes[cx]], range, shift, zero, max_code));
    }
}

// Plane `plane` of a stored frame as codes of type Code.
template <typename Code>
const Code* plane_codes(const PackedFrame& frame, const FrameFormat& format, int plane) {
    if constexpr (sizeof(Code) == 1)
        return frame.bytes() + format.plane_offset(plane);
    else
        return frame.words.data() + format.plane_offset(plane) / 2;
}
template <typename Code>
Code* plane_codes(PackedFrame& frame, const FrameFormat& format, int plane) {
    return const_cast<Code*>(plane_codes<Code>(static_cast<const PackedFrame&>(frame), format, plane));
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
    if (input_.alpha && output_depth != input_.depth)
        throw Error("an alpha plane passes through unchanged: the output depth must be the input's");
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
    // Deep streams store 16-bit words, whatever their depth.
    const size_t codes = input_.depth == 8 ? 256 : 65536;
    t.value.resize(codes);
    t.fraction.resize(codes);
    for (size_t c = 0; c < codes; ++c) {
        const ExactUnits u = exact_units(std::min<int64_t>(static_cast<int64_t>(c), input_.max_code()), t.in);
        t.value[c] = static_cast<int16_t>(u.value);
        t.fraction[c] = static_cast<int32_t>(t.block * u.remainder * t.out.range / t.in.range);
    }
    return t;
}

void FrameConverter::to_records(const Frame& frame, PIXEL_YC* records) const {
    PackedFrame packed;
    pack_frame(frame, input_, packed);
    to_records(packed, records);
}

void FrameConverter::to_records(const PackedFrame& frame, PIXEL_YC* records) const {
    to_records(frame, records, 0, input_.height);
}

void FrameConverter::to_records(const PackedFrame& frame, PIXEL_YC* records, int32_t row_begin,
                                int32_t row_end) const {
    if (frame.size != input_.frame_bytes()) throw Error("internal error: frame has the wrong size");
    if (input_.depth == 8)
        rows_to_records<uint8_t>(frame, records, row_begin, row_end);
    else
        rows_to_records<uint16_t>(frame, records, row_begin, row_end);
}

template <typename Code>
void FrameConverter::rows_to_records(const PackedFrame& frame, PIXEL_YC* records, int32_t row_begin,
                                     int32_t row_end) const {
    const int32_t w = input_.width;
    const int16_t* luma_value = luma_.value.data();
    const Code* luma_plane = plane_codes<Code>(frame, input_, 0);
    for (int32_t y = row_begin; y < row_end; ++y) {
        PIXEL_YC* row = records + static_cast<ptrdiff_t>(y) * stride_;
        const Code* luma = luma_plane + static_cast<ptrdiff_t>(y) * w;
        if (input_.colour_plane_count() == 1) {
            for (int32_t x = 0; x < w; ++x) row[x] = PIXEL_YC{luma_value[luma[x]], 0, 0};
        } else {
            const ptrdiff_t chroma_at = static_cast<ptrdiff_t>(y / input_.chroma_step_y()) * input_.plane_width(1);
            const Code* cb = plane_codes<Code>(frame, input_, 1) + chroma_at;
            const Code* cr = plane_codes<Code>(frame, input_, 2) + chroma_at;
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
    PackedFrame packed_source, packed_out;
    pack_frame(source, input_, packed_source);
    packed_out.allocate(output_);
    from_records(records, packed_source, packed_out);
    unpack_frame(packed_out, output_, out);
}

void FrameConverter::from_records(const PIXEL_YC* records, const PackedFrame& source, PackedFrame& out) const {
    from_records(records, source, out, 0, input_.height);
}

void FrameConverter::from_records(const PIXEL_YC* records, const PackedFrame& source, PackedFrame& out,
                                  int32_t row_begin, int32_t row_end) const {
    if (source.size != input_.frame_bytes() || out.size != output_.frame_bytes())
        throw Error("internal error: frame has the wrong size");
    const bool deep_in = input_.depth > 8, deep_out = output_.depth > 8;
    if (!deep_in && !deep_out) rows_from_records<uint8_t, uint8_t>(records, source, out, row_begin, row_end);
    if (!deep_in && deep_out) rows_from_records<uint8_t, uint16_t>(records, source, out, row_begin, row_end);
    if (deep_in && !deep_out) rows_from_records<uint16_t, uint8_t>(records, source, out, row_begin, row_end);
    if (deep_in && deep_out) rows_from_records<uint16_t, uint16_t>(records, source, out, row_begin, row_end);
}

template <typename Code, typename Out>
void FrameConverter::rows_from_records(const PIXEL_YC* records, const PackedFrame& source, PackedFrame& out,
                                       int32_t row_begin, int32_t row_end) const {
    const int32_t w = input_.width, h = input_.height;
    const int32_t max_code = max_code_;

    // Luma: one record sample per code.
    {
        const int32_t range = static_cast<int32_t>(luma_.out.range), zero = static_cast<int32_t>(luma_.out.zero);
        const int32_t shift = luma_.shift;
        const int32_t* fraction = luma_.fraction.data();
        for (int32_t y = row_begin; y < row_end; ++y) {
            const PIXEL_YC* row = records + static_cast<ptrdiff_t>(y) * stride_;
            const Code* codes = plane_codes<Code>(source, input_, 0) + static_cast<ptrdiff_t>(y) * w;
            Out* result = plane_codes<Out>(out, output_, 0) + static_cast<ptrdiff_t>(y) * w;
            for (int32_t x = 0; x < w; ++x)
                result[x] = static_cast<Out>(block_code<1>(row[x].y, fraction[codes[x]], range, shift, zero, max_code));
        }
    }

    // Alpha: copied, codes above the maximum read as the maximum.
    if (input_.alpha) {
        const Code* from = plane_codes<Code>(source, input_, 3);
        Out* to = plane_codes<Out>(out, output_, 3);
        const Code max = static_cast<Code>(input_.max_code());
        for (size_t i = static_cast<size_t>(row_begin) * w; i < static_cast<size_t>(row_end) * w; ++i)
            to[i] = static_cast<Out>(from[i] > max ? max : from[i]);
    }

    if (input_.colour_plane_count() == 1) return;
    // Chroma: each sample from the records of the pixels it covers.
    const int32_t sx = input_.chroma_step_x(), sy = input_.chroma_step_y();
    const int32_t pw = input_.plane_width(1);
    const int32_t range = static_cast<int32_t>(chroma_.out.range), zero = static_cast<int32_t>(chroma_.out.zero);
    const int32_t shift = chroma_.shift;
    const int32_t* fraction = chroma_.fraction.data();
    const Code max_in = static_cast<Code>(input_.max_code());
    for (int32_t cy = row_begin / sy; cy < (row_end + sy - 1) / sy; ++cy) {
        const int32_t y0 = cy * sy, rows = std::min(h - y0, sy);
        const PIXEL_YC* top = records + static_cast<ptrdiff_t>(y0) * stride_;
        const ptrdiff_t at = static_cast<ptrdiff_t>(cy) * pw;
        const Code* cb_codes = plane_codes<Code>(source, input_, 1) + at;
        const Code* cr_codes = plane_codes<Code>(source, input_, 2) + at;
        Out* cb_out = plane_codes<Out>(out, output_, 1) + at;
        Out* cr_out = plane_codes<Out>(out, output_, 2) + at;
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
            cb_out[cx] = static_cast<Out>(exact_code(cb, count, std::min(cb_codes[cx], max_in), chroma_));
            cr_out[cx] = static_cast<Out>(exact_code(cr, count, std::min(cr_codes[cx], max_in), chroma_));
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
