/*
 * Converts frame codes to pixel records in units and back, one sample at a time in exact 64-bit
 * arithmetic. to_records maps each code through its plane's scale, copies a chroma sample to every
 * pixel it covers, and keeps each sample's value and its remainder below one unit. from_records
 * averages a sample's pixels, rebuilds the exact value from the kept remainder, and writes each
 * code rounded or stepped, clamped to the output range. It therefore reads the state the last
 * to_records call left.
 */
#include "reference_conversion.h"

#include <algorithm>

namespace tavrik_cli_test {

namespace {

using tavrik::Frame;
using tavrik::FrameFormat;

// A plane's mapping: `zero` is the code of unit 0, and `range` codes span `units` units.
struct Scale {
    int64_t zero, range, units;
};

// Limited range: luma codes 16..235 span 0..4096 units, chroma 16..240
// span -2048..2048 around code 128 (all times 2^(depth-8)). Full range:
// every code, luma 0..max onto 0..4096, chroma onto -2048..2048.
Scale scale_of(int plane, int depth, bool full_range) {
    const int shift = depth - 8;
    // Limited luma at depth 10: shift 2, so zero is 64 and 876 codes span 4096 units.
    if (plane == 0)
        return full_range ? Scale{0, (int64_t{1} << depth) - 1, 4096} : Scale{int64_t{16} << shift, int64_t{219} << shift, 4096};
    return full_range ? Scale{int64_t{1} << (depth - 1), (int64_t{1} << depth) - 1, 4096}
                      : Scale{int64_t{128} << shift, int64_t{112} << shift, 2048};
}

// Rounds toward negative infinity for the positive divisors used here: floor_div(-7, 4) gives q =
// -1, the remainder is nonzero and the value negative, so -2.
int64_t floor_div(int64_t value, int64_t divisor) {
    int64_t q = value / divisor;
    return (value % divisor != 0 && value < 0) ? q - 1 : q;
}

int16_t& sample_of(PIXEL_YC& r, int plane) { return plane == 0 ? r.y : plane == 1 ? r.cb : r.cr; }
int16_t sample_of(const PIXEL_YC& r, int plane) { return plane == 0 ? r.y : plane == 1 ? r.cb : r.cr; }

}  // namespace

ReferenceConverter::ReferenceConverter(const FrameFormat& input, int output_depth, tavrik::CodeRounding rounding)
    : input_(input), output_(input), rounding_(rounding), stride_((input.width + 3) / 4 * 4) {
    output_.depth = output_depth;
    for (int p = 0; p < input_.colour_plane_count(); ++p) {
        remainders_[p].assign(input_.plane_samples(p), 0);
        values_[p].assign(input_.plane_samples(p), 0);
    }
}

void ReferenceConverter::to_records(const Frame& frame, PIXEL_YC* records) {
    const int32_t w = input_.width, h = input_.height;
    // Clears the padding records past the width, which no plane writes.
    std::fill(records, records + record_count(), PIXEL_YC{0, 0, 0});
    for (int p = 0; p < input_.colour_plane_count(); ++p) {
        const Scale s = scale_of(p, input_.depth, input_.full_range);
        const int sx = p == 0 ? 1 : input_.chroma_step_x();
        const int sy = p == 0 ? 1 : input_.chroma_step_y();
        const int32_t pw = input_.plane_width(p), ph = input_.plane_height(p);
        for (int32_t cy = 0; cy < ph; ++cy) {
            for (int32_t cx = 0; cx < pw; ++cx) {
                const size_t i = static_cast<size_t>(cy) * pw + cx;
                // 8-bit limited luma code 17: scaled is 4096, value floor(4096 / 219) = 18,
                // remainder 4096 - 3942 = 154, always in [0, range) and so within uint16_t.
                const int64_t scaled = (int64_t{frame.planes[p][i]} - s.zero) * s.units;
                const int64_t value = floor_div(scaled, s.range);
                remainders_[p][i] = static_cast<uint16_t>(scaled - value * s.range);
                values_[p][i] = value;
                // A chroma sample covers sx by sy pixels, clipped at the right and bottom edges,
                // so edge samples may cover fewer.
                for (int32_t y = cy * sy; y < std::min(h, (cy + 1) * sy); ++y)
                    for (int32_t x = cx * sx; x < std::min(w, (cx + 1) * sx); ++x)
                        sample_of(records[int64_t{y} * stride_ + x], p) = static_cast<int16_t>(value);
            }
        }
    }
}

void ReferenceConverter::from_records(const PIXEL_YC* records, const Frame& source, Frame& frame) const {
    const int32_t w = input_.width, h = input_.height;
    const int64_t max_code = output_.max_code();
    for (int p = 0; p < input_.colour_plane_count(); ++p) {
        const Scale in = scale_of(p, input_.depth, input_.full_range);
        const Scale out = scale_of(p, output_.depth, output_.full_range);
        const int sx = p == 0 ? 1 : input_.chroma_step_x();
        const int sy = p == 0 ? 1 : input_.chroma_step_y();
        const int32_t pw = input_.plane_width(p), ph = input_.plane_height(p);
        for (int32_t cy = 0; cy < ph; ++cy) {
            for (int32_t cx = 0; cx < pw; ++cx) {
                const size_t i = static_cast<size_t>(cy) * pw + cx;
                // `count` ends as the number of pixels the sample covered, matching the clipping
                // in to_records.
                int64_t sum = 0, count = 0;
                for (int32_t y = cy * sy; y < std::min(h, (cy + 1) * sy); ++y)
                    for (int32_t x = cx * sx; x < std::min(w, (cx + 1) * sx); ++x, ++count)
                        sum += sample_of(records[int64_t{y} * stride_ + x], p);
                int64_t code;
                if (rounding_ == tavrik::CodeRounding::nearest) {
                    // The exact value sum / count + rem / in.range in units,
                    // times out.range / out.units in output codes, rounded to
                    // the nearest code, halves upward.
                    const int64_t numerator = (sum * in.range + count * remainders_[p][i]) * out.range;
                    const int64_t denominator = count * in.range * out.units;
                    // floor((2n + d) / 2d) rounds n / d to the nearest integer, halves upward.
                    code = out.zero + floor_div(2 * numerator + denominator, 2 * denominator);
                } else {
                    // The source in output codes (its value and its remainder,
                    // each rounded down to 1 / (count * out.units) of a code),
                    // plus the step of the amount added, rounded down.
                    const int64_t value = values_[p][i];
                    // The amount is what the records gained over the source's value, clamped to
                    // 0..18 units per pixel.
                    const int64_t amount = std::clamp<int64_t>(sum - count * value, 0, 18 * count);
                    const int64_t below = count * remainders_[p][i] * out.range / in.range;
                    const int64_t step = (2 * amount + count) * out.units / 38;
                    code = out.zero + floor_div(count * value * out.range + below + step, count * out.units);
                }
                // Codes outside the output depth are clamped to 0..max_code.
                frame.planes[p][i] = static_cast<uint16_t>(std::clamp<int64_t>(code, 0, max_code));
            }
        }
    }
    // Alpha is copied unchanged from `source`, at its own depth.
    if (input_.alpha) frame.planes[3] = source.planes[3];
}

}  // namespace tavrik_cli_test
