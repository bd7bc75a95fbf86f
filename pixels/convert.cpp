#include "pixels/convert.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "pixels/convert_420_vectors.h"
#include "core/saturate.h"
#include "common/error.h"
#include "common/modes.h"

namespace tavrik {

namespace {

// Before a sum of record samples is scaled to output codes it is clamped to
// +-kValueLimit units per covered pixel. Every scale here sends values past
// +-(kValueLimit - 1) units beyond both ends of the code range (the steepest
// gives a code range of at most 4470 + 300 units), so the clamped code is the
// same, and the scaled sum plus the fraction and the offset of the scale's
// zero stays inside 32 bits (the constructor checks both).
constexpr int32_t kValueLimit = 5120;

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
// an output code: floor((sum * range + fraction) / 2^Shift), the exact code
// since Block * units is 2^Shift. The fraction tables hold the scale's zero
// too, times 2^Shift, and half a code, so the code is the nearest one.
template <int Block, int Shift>
inline uint16_t block_code(int32_t sum, int32_t fraction, int32_t range, int32_t max_code) {
    sum = std::clamp(sum, -kValueLimit * Block, kValueLimit * Block);
    return static_cast<uint16_t>(clamp_code((sum * range + fraction) >> Shift, max_code));
}

// What the row kernels need of a converter's tables.
struct ToTables {
    const int16_t* luma_value;
    const int16_t* chroma_value;
};
struct FromTables {
    const int32_t* luma_fraction;
    int32_t luma_range;
    const int32_t* chroma_fraction;
    int32_t chroma_range;
    int32_t max_code;
};
// Luma has 4096 units per range in every scale, 2^12.
constexpr int kLumaShift = 12;
constexpr int log2_of(int n) { return n <= 1 ? 0 : 1 + log2_of(n / 2); }

// The Cb and Cr codes of chroma sample cx, whose Sx x Sy block lies inside
// the frame, from the sums of the block's record samples and the sample's
// source codes. Chroma units per range are 2^ChromaUnits.
template <int Sx, int Sy, int ChromaUnits, typename Code, typename Out>
inline void chroma_block_codes(int32_t cx, int32_t sum_cb, int32_t sum_cr, const Code* cb, const Code* cr,
                               Out* cb_out, Out* cr_out, const FromTables& t) {
    constexpr int kShift = ChromaUnits + log2_of(Sx * Sy);
    cb_out[cx] = static_cast<Out>(
        block_code<Sx * Sy, kShift>(sum_cb, t.chroma_fraction[cb[cx]], t.chroma_range, t.max_code));
    cr_out[cx] = static_cast<Out>(
        block_code<Sx * Sy, kShift>(sum_cr, t.chroma_fraction[cr[cx]], t.chroma_range, t.max_code));
}

// The records of the `rows` luma rows (at most Sy) that one row of chroma
// samples covers, each chroma sample looked up once and repeated over its
// Sx x Sy pixels. Samples of blocks cut by the right or bottom edge are
// done one by one.
template <int Sx, int Sy, typename Code>
void colour_rows_to_records(PIXEL_YC* top, int32_t stride, int32_t w, int32_t rows, const Code* luma,
                            const Code* cb, const Code* cr, const ToTables& t, int32_t first = 0) {
    const int32_t full = rows == Sy ? w / Sx : 0;
    for (int32_t cx = first; cx < full; ++cx) {
        const int16_t vcb = t.chroma_value[cb[cx]], vcr = t.chroma_value[cr[cx]];
        for (int dy = 0; dy < Sy; ++dy) {
            PIXEL_YC* r = top + static_cast<ptrdiff_t>(dy) * stride + cx * Sx;
            const Code* l = luma + static_cast<ptrdiff_t>(dy) * w + cx * Sx;
            for (int dx = 0; dx < Sx; ++dx) r[dx] = PIXEL_YC{t.luma_value[l[dx]], vcb, vcr};
        }
    }
    for (int32_t dy = 0; dy < rows; ++dy) {
        PIXEL_YC* r = top + static_cast<ptrdiff_t>(dy) * stride;
        const Code* l = luma + static_cast<ptrdiff_t>(dy) * w;
        for (int32_t x = full * Sx; x < w; ++x)
            r[x] = PIXEL_YC{t.luma_value[l[x]], t.chroma_value[cb[x / Sx]], t.chroma_value[cr[x / Sx]]};
        std::fill(r + w, r + stride, PIXEL_YC{0, 0, 0});
    }
}

// The codes of the `rows` luma rows (at most Sy) that one row of chroma
// samples covers and of those chroma samples whose blocks lie inside the
// frame, reading each record once. Returns how many chroma samples were
// done; the rest are left to the exact arithmetic. Chroma units per range
// are 2^ChromaUnits.
template <int Sx, int Sy, int ChromaUnits, typename Code, typename Out>
int32_t colour_rows_from_records(const PIXEL_YC* top, int32_t stride, int32_t w, int32_t rows, const Code* luma,
                                 const Code* cb, const Code* cr, Out* luma_out, Out* cb_out, Out* cr_out,
                                 const FromTables& t, int32_t first = 0) {
    const int32_t full = rows == Sy ? w / Sx : 0;
    for (int32_t cx = first; cx < full; ++cx) {
        int32_t sum_cb = 0, sum_cr = 0;
        for (int dy = 0; dy < Sy; ++dy) {
            const PIXEL_YC* r = top + static_cast<ptrdiff_t>(dy) * stride + cx * Sx;
            const ptrdiff_t at = static_cast<ptrdiff_t>(dy) * w + cx * Sx;
            for (int dx = 0; dx < Sx; ++dx) {
                luma_out[at + dx] = static_cast<Out>(
                    block_code<1, kLumaShift>(r[dx].y, t.luma_fraction[luma[at + dx]], t.luma_range, t.max_code));
                sum_cb += r[dx].cb;
                sum_cr += r[dx].cr;
            }
        }
        chroma_block_codes<Sx, Sy, ChromaUnits>(cx, sum_cb, sum_cr, cb, cr, cb_out, cr_out, t);
    }
    for (int32_t dy = 0; dy < rows; ++dy) {
        const PIXEL_YC* r = top + static_cast<ptrdiff_t>(dy) * stride;
        const ptrdiff_t at = static_cast<ptrdiff_t>(dy) * w;
        for (int32_t x = full * Sx; x < w; ++x)
            luma_out[at + x] = static_cast<Out>(
                block_code<1, kLumaShift>(r[x].y, t.luma_fraction[luma[at + x]], t.luma_range, t.max_code));
    }
    return full;
}

// The codes of the `rows` luma rows (at most Sy) that one row of chroma
// samples covers, and of those chroma samples whose blocks lie inside the
// frame, with a window of the noise field added: each pixel's values, as
// colour_rows_to_records gives them, plus the window's record for the
// pixel, saturated, then the codes as colour_rows_from_records gives them.
// The window's rows follow each other `window_row` records apart. Returns
// how many chroma samples were done.
template <int Sx, int Sy, int ChromaUnits, typename Code, typename Out>
int32_t colour_rows_with_window(const PIXEL_YC* window, int32_t window_row, int32_t w, int32_t rows,
                                const Code* luma, const Code* cb, const Code* cr, Out* luma_out, Out* cb_out,
                                Out* cr_out, const ToTables& v, const FromTables& t, int32_t first = 0) {
    const auto luma_code = [&](const Code code, int16_t noise) {
        return static_cast<Out>(block_code<1, kLumaShift>(add_saturated(v.luma_value[code], noise),
                                                          t.luma_fraction[code], t.luma_range, t.max_code));
    };
    const int32_t full = rows == Sy ? w / Sx : 0;
    for (int32_t cx = first; cx < full; ++cx) {
        const int16_t vcb = v.chroma_value[cb[cx]], vcr = v.chroma_value[cr[cx]];
        int32_t sum_cb = 0, sum_cr = 0;
        for (int dy = 0; dy < Sy; ++dy) {
            const PIXEL_YC* n = window + static_cast<ptrdiff_t>(dy) * window_row + cx * Sx;
            const ptrdiff_t at = static_cast<ptrdiff_t>(dy) * w + cx * Sx;
            for (int dx = 0; dx < Sx; ++dx) {
                luma_out[at + dx] = luma_code(luma[at + dx], n[dx].y);
                sum_cb += add_saturated(vcb, n[dx].cb);
                sum_cr += add_saturated(vcr, n[dx].cr);
            }
        }
        chroma_block_codes<Sx, Sy, ChromaUnits>(cx, sum_cb, sum_cr, cb, cr, cb_out, cr_out, t);
    }
    for (int32_t dy = 0; dy < rows; ++dy) {
        const PIXEL_YC* n = window + static_cast<ptrdiff_t>(dy) * window_row;
        const ptrdiff_t at = static_cast<ptrdiff_t>(dy) * w;
        for (int32_t x = full * Sx; x < w; ++x) luma_out[at + x] = luma_code(luma[at + x], n[x].y);
    }
    return full;
}

// Plane `plane` of a stored frame as codes of type Code.
template <typename Code>
const Code* plane_codes(const PackedFrame& frame, const FrameFormat& format, int plane) {
    if constexpr (sizeof(Code) == 1)
        return frame.bytes() + format.plane_offset(plane);
    else
        return frame.words() + format.plane_offset(plane) / 2;
}
template <typename Code>
Code* plane_codes(PackedFrame& frame, const FrameFormat& format, int plane) {
    return const_cast<Code*>(plane_codes<Code>(static_cast<const PackedFrame&>(frame), format, plane));
}

// Alpha rows [row_begin, row_end) of `source` copied to `out`: codes above
// the input's maximum read as the maximum.
template <typename Code, typename Out>
void copy_alpha_rows(const PackedFrame& source, const FrameFormat& in, PackedFrame& out, const FrameFormat& out_format,
                     int32_t row_begin, int32_t row_end) {
    const Code* from = plane_codes<Code>(source, in, 3);
    Out* to = plane_codes<Out>(out, out_format, 3);
    const Code max = static_cast<Code>(in.max_code());
    const size_t w = static_cast<size_t>(in.width);
    for (size_t i = static_cast<size_t>(row_begin) * w; i < static_cast<size_t>(row_end) * w; ++i)
        to[i] = static_cast<Out>(std::min(from[i], max));
}

// The Cb and Cr codes of chroma row `cy`, in `source` and in `out`.
template <typename Code, typename Out>
struct ChromaRow {
    const Code* cb;
    const Code* cr;
    Out* cb_out;
    Out* cr_out;
};
template <typename Code, typename Out>
ChromaRow<Code, Out> chroma_row(const PackedFrame& source, const FrameFormat& in, PackedFrame& out,
                                const FrameFormat& out_format, int32_t cy) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(cy) * in.plane_width(1);
    return {plane_codes<Code>(source, in, 1) + at, plane_codes<Code>(source, in, 2) + at,
            plane_codes<Out>(out, out_format, 1) + at, plane_codes<Out>(out, out_format, 2) + at};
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

CodeRounding rounding_for_mode(int mode) { return mode == 1 ? CodeRounding::dither : CodeRounding::nearest; }

bool conversion_path_usable(ConversionPath path) {
    if (path == ConversionPath::portable) return true;
    const char* cap = std::getenv("TAVRIK_CPU");
    const auto capped = [&](const char* name) { return cap != nullptr && std::strcmp(cap, name) == 0; };
    if (capped("scalar") || capped("sse2")) return false;
    __builtin_cpu_init();
    if (path == ConversionPath::avx2) return __builtin_cpu_supports("avx2");
    return !capped("avx2") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}

ConversionPath best_conversion_path() {
    for (ConversionPath path : {ConversionPath::avx512, ConversionPath::avx2})
        if (conversion_path_usable(path)) return path;
    return ConversionPath::portable;
}

FrameConverter::FrameConverter(const FrameFormat& input, int output_depth, ConversionPath path,
                               CodeRounding rounding)
    : input_(input), output_(input), path_(path), rounding_(rounding), stride_(record_stride(input.width)) {
    output_.depth = output_depth;
    if (input_.alpha && output_depth != input_.depth)
        throw Error("an alpha plane passes through unchanged: the output depth must be the input's");
    max_code_ = output_.max_code();
    luma_ = make_tables(0);
    if (luma_.shift != kLumaShift) throw Error("internal error: luma scale of another size");
    if (input_.colour_plane_count() > 1) {
        chroma_ = make_tables(1);
        chroma_units_shift_ = log2_exact(chroma_.out.units);
    }
}

FrameConverter::KindTables FrameConverter::make_tables(int plane) const {
    KindTables t;
    t.in = sample_scale(plane, input_);
    t.out = sample_scale(plane, output_);
    t.block = plane == 0 ? 1 : input_.chroma_step_x() * input_.chroma_step_y();
    t.shift = log2_exact(t.block * t.out.units);
    // The clamp of block sums must not change a code (see kValueLimit),
    // half a code added or not.
    const int64_t top = t.out.zero + floor_div(int64_t{kValueLimit} * t.out.range, t.out.units);
    const int64_t bottom = t.out.zero + floor_div(int64_t{1 - kValueLimit} * t.out.range * 2 + t.out.units,
                                                  2 * t.out.units);
    const int64_t half = rounding_ == CodeRounding::nearest ? int64_t{1} << (t.shift - 1) : 0;
    const int64_t offset = (t.out.zero << t.shift) + half;
    const int64_t largest = int64_t{kValueLimit} * t.block * t.out.range + t.block * t.out.range + offset;
    const int64_t smallest = -int64_t{kValueLimit} * t.block * t.out.range + offset;
    if (top < max_code_ || bottom > 0 || largest >= (int64_t{1} << 31) || smallest < -(int64_t{1} << 31))
        throw Error("internal error: sample scale outside the conversion's limits");
    // Deep streams store 16-bit words, whatever their depth.
    const size_t codes = input_.depth == 8 ? 256 : 65536;
    // One value entry more than codes: a vector lookup reads 32 bits at an
    // entry.
    t.value.resize(codes + 1);
    t.fraction.resize(codes);
    if (rounding_ == CodeRounding::dither) t.base.resize(codes);
    for (size_t c = 0; c < codes; ++c) {
        const ExactUnits u = exact_units(std::min<int64_t>(static_cast<int64_t>(c), input_.max_code()), t.in);
        t.value[c] = static_cast<int16_t>(u.value);
        const int64_t below = t.block * u.remainder * t.out.range / t.in.range;
        t.fraction[c] = static_cast<int32_t>(below + offset);
        if (rounding_ == CodeRounding::dither) t.base[c] = t.block * u.value * t.out.range + below + offset;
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
    const Code* luma_plane = plane_codes<Code>(frame, input_, 0);
    const ToTables t{luma_.value.data(), chroma_.value.data()};
    if (input_.colour_plane_count() == 1) {
        for (int32_t y = row_begin; y < row_end; ++y) {
            PIXEL_YC* row = records + static_cast<ptrdiff_t>(y - row_begin) * stride_;
            const Code* luma = luma_plane + static_cast<ptrdiff_t>(y) * w;
            for (int32_t x = 0; x < w; ++x) row[x] = PIXEL_YC{t.luma_value[luma[x]], 0, 0};
            std::fill(row + w, row + stride_, PIXEL_YC{0, 0, 0});
        }
        return;
    }
    const int32_t sx = input_.chroma_step_x(), sy = input_.chroma_step_y(), pw = input_.plane_width(1);
    for (int32_t cy = row_begin / sy; cy * sy < row_end; ++cy) {
        const int32_t y0 = cy * sy, rows = std::min(row_end - y0, sy);
        PIXEL_YC* top = records + static_cast<ptrdiff_t>(y0 - row_begin) * stride_;
        const Code* luma = luma_plane + static_cast<ptrdiff_t>(y0) * w;
        const Code* cb = plane_codes<Code>(frame, input_, 1) + static_cast<ptrdiff_t>(cy) * pw;
        const Code* cr = plane_codes<Code>(frame, input_, 2) + static_cast<ptrdiff_t>(cy) * pw;
        switch (sx * 4 + sy) {
            case 1 * 4 + 1: colour_rows_to_records<1, 1>(top, stride_, w, rows, luma, cb, cr, t); break;
            case 2 * 4 + 1: colour_rows_to_records<2, 1>(top, stride_, w, rows, luma, cb, cr, t); break;
            case 2 * 4 + 2: {
                int32_t done = 0;
                if (rows == 2 && path_ == ConversionPath::avx512)
                    done = rows_to_records_420_avx512(top, stride_, w, luma, cb, cr, t.luma_value, t.chroma_value);
                if (rows == 2 && path_ == ConversionPath::avx2)
                    done = rows_to_records_420_avx2(top, stride_, w, luma, cb, cr, t.luma_value, t.chroma_value);
                colour_rows_to_records<2, 2>(top, stride_, w, rows, luma, cb, cr, t, done);
                break;
            }
            case 4 * 4 + 1: colour_rows_to_records<4, 1>(top, stride_, w, rows, luma, cb, cr, t); break;
            default: throw Error("internal error: unknown chroma layout");
        }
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
    if (rounding_ == CodeRounding::dither) {
        if (!deep_in && !deep_out) rows_from_records_dither<uint8_t, uint8_t>(records, source, out, row_begin, row_end);
        if (!deep_in && deep_out) rows_from_records_dither<uint8_t, uint16_t>(records, source, out, row_begin, row_end);
        if (deep_in && !deep_out) rows_from_records_dither<uint16_t, uint8_t>(records, source, out, row_begin, row_end);
        if (deep_in && deep_out) rows_from_records_dither<uint16_t, uint16_t>(records, source, out, row_begin, row_end);
        return;
    }
    if (!deep_in && !deep_out) rows_from_records<uint8_t, uint8_t>(records, source, out, row_begin, row_end);
    if (!deep_in && deep_out) rows_from_records<uint8_t, uint16_t>(records, source, out, row_begin, row_end);
    if (deep_in && !deep_out) rows_from_records<uint16_t, uint8_t>(records, source, out, row_begin, row_end);
    if (deep_in && deep_out) rows_from_records<uint16_t, uint16_t>(records, source, out, row_begin, row_end);
}

template <int ChromaUnits, typename Code, typename Out>
int32_t FrameConverter::rows_from_records_of(int32_t sx, int32_t sy, const PIXEL_YC* top, int32_t rows, const Code* luma,
                                             const Code* cb, const Code* cr, Out* luma_out, Out* cb_out, Out* cr_out,
                                             const void* tables) const {
    const FromTables& t = *static_cast<const FromTables*>(tables);
    const int32_t w = input_.width;
    switch (sx * 4 + sy) {
        case 1 * 4 + 1:
            return colour_rows_from_records<1, 1, ChromaUnits>(top, stride_, w, rows, luma, cb, cr, luma_out, cb_out, cr_out, t);
        case 2 * 4 + 1:
            return colour_rows_from_records<2, 1, ChromaUnits>(top, stride_, w, rows, luma, cb, cr, luma_out, cb_out, cr_out, t);
        case 2 * 4 + 2: {
            int32_t done = 0;
            const FromTables420 vt{t.luma_fraction, t.chroma_fraction, t.luma_range, t.chroma_range, kLumaShift,
                                   ChromaUnits + 2, kValueLimit, t.max_code};
            if (rows == 2 && path_ == ConversionPath::avx512)
                done = rows_from_records_420_avx512(top, stride_, w, luma, cb, cr, luma_out, cb_out, cr_out, vt);
            if (rows == 2 && path_ == ConversionPath::avx2)
                done = rows_from_records_420_avx2(top, stride_, w, luma, cb, cr, luma_out, cb_out, cr_out, vt);
            return colour_rows_from_records<2, 2, ChromaUnits>(top, stride_, w, rows, luma, cb, cr, luma_out, cb_out,
                                                               cr_out, t, done);
        }
        case 4 * 4 + 1:
            return colour_rows_from_records<4, 1, ChromaUnits>(top, stride_, w, rows, luma, cb, cr, luma_out, cb_out, cr_out, t);
    }
    throw Error("internal error: unknown chroma layout");
}

template <typename Code, typename Out>
void FrameConverter::rows_from_records(const PIXEL_YC* records, const PackedFrame& source, PackedFrame& out,
                                       int32_t row_begin, int32_t row_end) const {
    const int32_t w = input_.width, h = input_.height;
    const FromTables t{luma_.fraction.data(), static_cast<int32_t>(luma_.out.range), chroma_.fraction.data(),
                       static_cast<int32_t>(chroma_.out.range), max_code_};
    const Code* luma_plane = plane_codes<Code>(source, input_, 0);
    Out* luma_out_plane = plane_codes<Out>(out, output_, 0);

    if (input_.alpha) copy_alpha_rows<Code, Out>(source, input_, out, output_, row_begin, row_end);

    if (input_.colour_plane_count() == 1) {
        for (int32_t y = row_begin; y < row_end; ++y) {
            const PIXEL_YC* row = records + static_cast<ptrdiff_t>(y - row_begin) * stride_;
            const Code* codes = luma_plane + static_cast<ptrdiff_t>(y) * w;
            Out* result = luma_out_plane + static_cast<ptrdiff_t>(y) * w;
            for (int32_t x = 0; x < w; ++x)
                result[x] = static_cast<Out>(
                    block_code<1, kLumaShift>(row[x].y, t.luma_fraction[codes[x]], t.luma_range, t.max_code));
        }
        return;
    }

    // Luma and chroma together, a row of chroma samples at a time.
    const int32_t sx = input_.chroma_step_x(), sy = input_.chroma_step_y(), pw = input_.plane_width(1);
    const Code max_in = static_cast<Code>(input_.max_code());
    for (int32_t cy = row_begin / sy; cy * sy < row_end; ++cy) {
        const int32_t y0 = cy * sy, rows = std::min(h - y0, sy);
        const PIXEL_YC* top = records + static_cast<ptrdiff_t>(y0 - row_begin) * stride_;
        const Code* luma = luma_plane + static_cast<ptrdiff_t>(y0) * w;
        Out* luma_out = luma_out_plane + static_cast<ptrdiff_t>(y0) * w;
        const auto [cb, cr, cb_out, cr_out] = chroma_row<Code, Out>(source, input_, out, output_, cy);
        const int32_t done = chroma_units_shift_ == 11
                                 ? rows_from_records_of<11>(sx, sy, top, rows, luma, cb, cr, luma_out, cb_out, cr_out, &t)
                                 : rows_from_records_of<12>(sx, sy, top, rows, luma, cb, cr, luma_out, cb_out, cr_out, &t);
        // Samples whose block is cut by the right or bottom edge cover fewer
        // pixels; they take the exact arithmetic.
        for (int32_t cx = done; cx < pw; ++cx) {
            int64_t sum_cb = 0, sum_cr = 0, count = 0;
            for (int32_t y = y0; y < y0 + rows; ++y)
                for (int32_t x = cx * sx; x < std::min(w, (cx + 1) * sx); ++x, ++count) {
                    sum_cb += records[static_cast<ptrdiff_t>(y - row_begin) * stride_ + x].cb;
                    sum_cr += records[static_cast<ptrdiff_t>(y - row_begin) * stride_ + x].cr;
                }
            cb_out[cx] = static_cast<Out>(exact_code(sum_cb, count, std::min(cb[cx], max_in), chroma_));
            cr_out[cx] = static_cast<Out>(exact_code(sum_cr, count, std::min(cr[cx], max_in), chroma_));
        }
    }
}

void FrameConverter::add_window(const PackedFrame& source, const PIXEL_YC* window, int32_t window_row,
                                PackedFrame& out, int32_t row_begin, int32_t row_end) const {
    if (source.size != input_.frame_bytes() || out.size != output_.frame_bytes())
        throw Error("internal error: frame has the wrong size");
    if (rounding_ != CodeRounding::nearest) throw Error("internal error: a window added under the dither rule");
    const bool deep_in = input_.depth > 8, deep_out = output_.depth > 8;
    if (!deep_in && !deep_out) rows_with_window<uint8_t, uint8_t>(source, window, window_row, out, row_begin, row_end);
    if (!deep_in && deep_out) rows_with_window<uint8_t, uint16_t>(source, window, window_row, out, row_begin, row_end);
    if (deep_in && !deep_out) rows_with_window<uint16_t, uint8_t>(source, window, window_row, out, row_begin, row_end);
    if (deep_in && deep_out) rows_with_window<uint16_t, uint16_t>(source, window, window_row, out, row_begin, row_end);
}

bool FrameConverter::adds_window_in_vectors() const {
    return input_.layout == ChromaLayout::k420 && path_ != ConversionPath::portable;
}

template <int ChromaUnits, typename Code, typename Out>
int32_t FrameConverter::rows_with_window_of(const PIXEL_YC* window, int32_t window_row, int32_t rows,
                                            const Code* luma, const Code* cb, const Code* cr, Out* luma_out,
                                            Out* cb_out, Out* cr_out) const {
    const ToTables v{luma_.value.data(), chroma_.value.data()};
    const FromTables t{luma_.fraction.data(), static_cast<int32_t>(luma_.out.range), chroma_.fraction.data(),
                       static_cast<int32_t>(chroma_.out.range), max_code_};
    const int32_t w = input_.width, sx = input_.chroma_step_x(), sy = input_.chroma_step_y();
    switch (sx * 4 + sy) {
        case 1 * 4 + 1:
            return colour_rows_with_window<1, 1, ChromaUnits>(window, window_row, w, rows, luma, cb, cr, luma_out,
                                                              cb_out, cr_out, v, t);
        case 2 * 4 + 1:
            return colour_rows_with_window<2, 1, ChromaUnits>(window, window_row, w, rows, luma, cb, cr, luma_out,
                                                              cb_out, cr_out, v, t);
        case 2 * 4 + 2: {
            int32_t done = 0;
            const FromTables420 vt{t.luma_fraction, t.chroma_fraction, t.luma_range, t.chroma_range, kLumaShift,
                                   ChromaUnits + 2, kValueLimit, t.max_code};
            if (rows == 2 && path_ == ConversionPath::avx512)
                done = rows_with_window_420_avx512(window, window_row, w, luma, cb, cr, luma_out, cb_out, cr_out,
                                                   v.luma_value, v.chroma_value, vt);
            if (rows == 2 && path_ == ConversionPath::avx2)
                done = rows_with_window_420_avx2(window, window_row, w, luma, cb, cr, luma_out, cb_out, cr_out,
                                                 v.luma_value, v.chroma_value, vt);
            return colour_rows_with_window<2, 2, ChromaUnits>(window, window_row, w, rows, luma, cb, cr, luma_out,
                                                              cb_out, cr_out, v, t, done);
        }
        case 4 * 4 + 1:
            return colour_rows_with_window<4, 1, ChromaUnits>(window, window_row, w, rows, luma, cb, cr, luma_out,
                                                              cb_out, cr_out, v, t);
    }
    throw Error("internal error: unknown chroma layout");
}

template <typename Code, typename Out>
void FrameConverter::rows_with_window(const PackedFrame& source, const PIXEL_YC* window, int32_t window_row,
                                      PackedFrame& out, int32_t row_begin, int32_t row_end) const {
    const int32_t w = input_.width, h = input_.height;
    const Code* luma_plane = plane_codes<Code>(source, input_, 0);
    Out* luma_out_plane = plane_codes<Out>(out, output_, 0);
    const Code max_in = static_cast<Code>(input_.max_code());
    if (input_.alpha) copy_alpha_rows<Code, Out>(source, input_, out, output_, row_begin, row_end);
    // The window's record for pixel x of row y.
    const auto noise = [&](int32_t y, int32_t x) -> const PIXEL_YC& {
        return window[static_cast<ptrdiff_t>(y - row_begin) * window_row + x];
    };

    if (input_.colour_plane_count() == 1) {
        const int16_t* value = luma_.value.data();
        const int32_t* fraction = luma_.fraction.data();
        const int32_t range = static_cast<int32_t>(luma_.out.range);
        for (int32_t y = row_begin; y < row_end; ++y) {
            const Code* codes = luma_plane + static_cast<ptrdiff_t>(y) * w;
            Out* result = luma_out_plane + static_cast<ptrdiff_t>(y) * w;
            for (int32_t x = 0; x < w; ++x)
                result[x] = static_cast<Out>(block_code<1, kLumaShift>(add_saturated(value[codes[x]], noise(y, x).y),
                                                                       fraction[codes[x]], range, max_code_));
        }
        return;
    }

    const int32_t sx = input_.chroma_step_x(), sy = input_.chroma_step_y(), pw = input_.plane_width(1);
    for (int32_t cy = row_begin / sy; cy * sy < row_end; ++cy) {
        const int32_t y0 = cy * sy, rows = std::min(h - y0, sy);
        const Code* luma = luma_plane + static_cast<ptrdiff_t>(y0) * w;
        Out* luma_out = luma_out_plane + static_cast<ptrdiff_t>(y0) * w;
        const auto [cb, cr, cb_out, cr_out] = chroma_row<Code, Out>(source, input_, out, output_, cy);
        const PIXEL_YC* top = &noise(y0, 0);
        const int32_t done =
            chroma_units_shift_ == 11
                ? rows_with_window_of<11>(top, window_row, rows, luma, cb, cr, luma_out, cb_out, cr_out)
                : rows_with_window_of<12>(top, window_row, rows, luma, cb, cr, luma_out, cb_out, cr_out);
        // Samples whose block is cut by the right or bottom edge cover fewer
        // pixels; they take the exact arithmetic.
        for (int32_t cx = done; cx < pw; ++cx) {
            const int16_t vcb = chroma_.value[cb[cx]], vcr = chroma_.value[cr[cx]];
            int64_t sum_cb = 0, sum_cr = 0, count = 0;
            for (int32_t y = y0; y < y0 + rows; ++y)
                for (int32_t x = cx * sx; x < std::min(w, (cx + 1) * sx); ++x, ++count) {
                    sum_cb += add_saturated(vcb, noise(y, x).cb);
                    sum_cr += add_saturated(vcr, noise(y, x).cr);
                }
            cb_out[cx] = static_cast<Out>(exact_code(sum_cb, count, std::min(cb[cx], max_in), chroma_));
            cr_out[cx] = static_cast<Out>(exact_code(sum_cr, count, std::min(cr[cx], max_in), chroma_));
        }
    }
}

// The code of `count` record samples summing to `sum` whose source code was
// `source_code`: sum / count + remainder / in.range units, times
// out.range / out.units in output codes, rounded to the nearest (halves
// upward) and clamped. At most 4 * 32768 * 65535 * 65535 in magnitude: far
// inside 64 bits. The tables' arithmetic gives the same code for whole
// blocks: floor((a + floor(b / m)) / n) is floor((a m + b) / (m n)).
uint16_t FrameConverter::exact_code(int64_t sum, int64_t count, uint16_t source_code, const KindTables& kind) const {
    const int64_t remainder = exact_units(source_code, kind.in).remainder;
    const int64_t numerator = (sum * kind.in.range + count * remainder) * kind.out.range;
    const int64_t denominator = count * kind.in.range * kind.out.units;
    const int64_t code = kind.out.zero + floor_div(numerator + denominator / 2, denominator);
    return static_cast<uint16_t>(std::clamp<int64_t>(code, 0, max_code_));
}

namespace {

// The dither's amount over `count` covered pixels as the part of one output
// code it adds under the dither rule: (2 amount + count) / (38 count) of a
// code, in output codes times count * units, rounded down. The amount is
// clamped to 0 to 18 per pixel, so the threshold stays inside one code:
// from 1/38 to 37/38.
inline int64_t dither_step(int64_t amount, int64_t count, int64_t units) {
    const int64_t clamped = std::clamp<int64_t>(amount, 0, kDitherMax * count);
    return (2 * clamped + count) * units / (2 * (kDitherMax + 1));
}

}  // namespace

// Under the dither rule, the code of `count` record samples summing to
// `sum` whose source code was `source_code`: the source code in output
// codes (its value and what it had below one unit), plus the dither step of
// what the filter added to the source's value, rounded down and clamped.
// Whole blocks take the tables' base; blocks cut by the frame's edge work
// it out with their own count.
template <typename Code, typename Out>
void FrameConverter::rows_from_records_dither(const PIXEL_YC* records, const PackedFrame& source, PackedFrame& out,
                                              int32_t row_begin, int32_t row_end) const {
    const int32_t w = input_.width, h = input_.height;
    const Code max_in = static_cast<Code>(input_.max_code());
    const auto code_of = [&](int64_t sum, int64_t count, Code c, const KindTables& kind) {
        c = std::min(c, max_in);
        const int64_t value = kind.value[c];
        const int64_t step = dither_step(sum - count * value, count, kind.out.units);
        int64_t code;
        if (count == kind.block) {
            code = (kind.base[c] + step) >> kind.shift;
        } else {
            const int64_t remainder = exact_units(c, kind.in).remainder;
            const int64_t below = count * remainder * kind.out.range / kind.in.range;
            code = kind.out.zero + floor_div(count * value * kind.out.range + below + step, count * kind.out.units);
        }
        return static_cast<Out>(std::clamp<int64_t>(code, 0, max_code_));
    };
    if (input_.alpha) copy_alpha_rows<Code, Out>(source, input_, out, output_, row_begin, row_end);
    const Code* luma = plane_codes<Code>(source, input_, 0);
    Out* luma_out = plane_codes<Out>(out, output_, 0);
    for (int32_t y = row_begin; y < row_end; ++y) {
        const PIXEL_YC* row = records + static_cast<ptrdiff_t>(y - row_begin) * stride_;
        const ptrdiff_t at = static_cast<ptrdiff_t>(y) * w;
        for (int32_t x = 0; x < w; ++x) luma_out[at + x] = code_of(row[x].y, 1, luma[at + x], luma_);
    }
    if (input_.colour_plane_count() == 1) return;
    const int32_t sx = input_.chroma_step_x(), sy = input_.chroma_step_y(), pw = input_.plane_width(1);
    for (int32_t cy = row_begin / sy; cy * sy < row_end; ++cy) {
        const int32_t y0 = cy * sy, y1 = std::min(h, y0 + sy);
        const auto [cb, cr, cb_out, cr_out] = chroma_row<Code, Out>(source, input_, out, output_, cy);
        for (int32_t cx = 0; cx < pw; ++cx) {
            int64_t sum_cb = 0, sum_cr = 0, count = 0;
            for (int32_t y = y0; y < y1; ++y)
                for (int32_t x = cx * sx; x < std::min(w, (cx + 1) * sx); ++x, ++count) {
                    const PIXEL_YC& r = records[static_cast<ptrdiff_t>(y - row_begin) * stride_ + x];
                    sum_cb += r.cb;
                    sum_cr += r.cr;
                }
            cb_out[cx] = code_of(sum_cb, count, cb[cx], chroma_);
            cr_out[cx] = code_of(sum_cr, count, cr[cx], chroma_);
        }
    }
}

}  // namespace tavrik
