#include "convert.h"

#include <algorithm>

namespace tavrik {

namespace {

constexpr int kLuma = 0;

// Horizontal and vertical size of the luma area one chroma sample covers.
int chroma_step_x(ChromaLayout layout) {
    return (layout == ChromaLayout::k420 || layout == ChromaLayout::k422) ? 2 : 1;
}
int chroma_step_y(ChromaLayout layout) { return layout == ChromaLayout::k420 ? 2 : 1; }

int16_t record_sample(const PIXEL_YC& r, int plane) {
    return plane == 0 ? r.y : plane == 1 ? r.cb : r.cr;
}
void set_record_sample(PIXEL_YC& r, int plane, int16_t value) {
    (plane == 0 ? r.y : plane == 1 ? r.cb : r.cr) = value;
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
    for (int p = 0; p < input_.plane_count(); ++p) remainders_[p].assign(input_.plane_samples(p), 0);
}

void FrameConverter::to_records(const Frame& frame, PIXEL_YC* records) {
    const int32_t w = input_.width, h = input_.height;
    for (int32_t y = 0; y < h; ++y)
        std::fill(records + int64_t{y} * stride_, records + int64_t{y + 1} * stride_, PIXEL_YC{0, 0, 0});

    for (int p = 0; p < input_.plane_count(); ++p) {
        const SampleScale s = sample_scale(p, input_);
        const int sx = p == kLuma ? 1 : chroma_step_x(input_.layout);
        const int sy = p == kLuma ? 1 : chroma_step_y(input_.layout);
        const int32_t pw = input_.plane_width(p), ph = input_.plane_height(p);
        const uint16_t* codes = frame.planes[p].data();
        uint16_t* rem = remainders_[p].data();
        for (int32_t cy = 0; cy < ph; ++cy) {
            for (int32_t cx = 0; cx < pw; ++cx) {
                const size_t i = static_cast<size_t>(cy) * pw + cx;
                // Exact filter value (code - zero) * units / range, split into
                // its whole units and the remainder (0 <= rem < range).
                const int64_t scaled = (int64_t{codes[i]} - s.zero) * s.units;
                const int64_t value = floor_div(scaled, s.range);
                rem[i] = static_cast<uint16_t>(scaled - value * s.range);
                const int32_t x_end = std::min(w, (cx + 1) * sx);
                const int32_t y_end = std::min(h, (cy + 1) * sy);
                for (int32_t y = cy * sy; y < y_end; ++y)
                    for (int32_t x = cx * sx; x < x_end; ++x)
                        set_record_sample(records[int64_t{y} * stride_ + x], p,
                                          static_cast<int16_t>(value));
            }
        }
    }
}

void FrameConverter::from_records(const PIXEL_YC* records, Frame& frame) const {
    const int32_t w = input_.width, h = input_.height;
    const int64_t max_code = output_.max_code();
    for (int p = 0; p < output_.plane_count(); ++p) {
        const SampleScale in = sample_scale(p, input_);
        const SampleScale out = sample_scale(p, output_);
        const int sx = p == kLuma ? 1 : chroma_step_x(input_.layout);
        const int sy = p == kLuma ? 1 : chroma_step_y(input_.layout);
        const int32_t pw = input_.plane_width(p), ph = input_.plane_height(p);
        const uint16_t* rem = remainders_[p].data();
        uint16_t* codes = frame.planes[p].data();
        for (int32_t cy = 0; cy < ph; ++cy) {
            for (int32_t cx = 0; cx < pw; ++cx) {
                const size_t i = static_cast<size_t>(cy) * pw + cx;
                const int32_t x_end = std::min(w, (cx + 1) * sx);
                const int32_t y_end = std::min(h, (cy + 1) * sy);
                int64_t sum = 0, count = 0;
                for (int32_t y = cy * sy; y < y_end; ++y)
                    for (int32_t x = cx * sx; x < x_end; ++x, ++count)
                        sum += record_sample(records[int64_t{y} * stride_ + x], p);
                // Exact value in filter units: sum / count + rem / in.range;
                // in output codes, times out.range / out.units, truncated.
                // At most 4 * 32768 * 65535 * 65535 in magnitude: far inside 64 bits.
                const int64_t numerator = (sum * in.range + count * rem[i]) * out.range;
                const int64_t denominator = count * in.range * out.units;
                const int64_t code = out.zero + floor_div(numerator, denominator);
                codes[i] = static_cast<uint16_t>(std::clamp<int64_t>(code, 0, max_code));
            }
        }
    }
}

}  // namespace tavrik
