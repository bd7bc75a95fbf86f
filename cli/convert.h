// Conversion between the integer codes of a YUV4MPEG2 frame and the pixel
// records the filter works on.
//
// Luma of limited range maps onto the filter's 0..4096 scale (black at 0,
// white at 4096) and chroma onto -2048..2048 (the neutral code at 0). A
// stream marked full range (XCOLORRANGE=FULL, as ffmpeg marks grey video)
// maps its whole code range instead: luma 0..max onto 0..4096 and chroma
// 0..max onto -2048..2048. The
// filter's scale holds whole units only, so what a source sample had below
// one unit is kept aside per sample and added back on the way out; going
// back to integer codes then truncates (rounds toward minus infinity). So
// mode 0 returns every sample exactly at the same depth, even at 16 bits,
// where one filter unit spans about 13.7 codes, and an output depth lower
// than the filter's precision truncates, which the temporal dither needs.
//
// Subsampled chroma is upsampled by repetition (every pixel a chroma sample
// covers gets its value) and downsampled by averaging the covered pixels.
// Mono frames give the filter neutral chroma, and only luma is written back.
#pragma once

#include <cstdint>
#include <vector>

#include "core/filter_types.h"
#include "y4m.h"

namespace tavrik {

// The codes of one sample kind at one depth that the filter's scale spans:
// code `zero` is filter value 0 and `zero + range` is `units`.
struct SampleScale {
    int64_t zero;
    int64_t range;
    int64_t units;
};
SampleScale luma_scale(int depth, bool full_range);
SampleScale chroma_scale(int depth, bool full_range);
// The scale of plane 0 (luma) or 1, 2 (chroma) of a format.
SampleScale sample_scale(int plane, const FrameFormat& format);

// Rounds toward minus infinity; `divisor` must be positive.
inline int64_t floor_div(int64_t value, int64_t divisor) {
    int64_t q = value / divisor;
    return (value % divisor != 0 && value < 0) ? q - 1 : q;
}

// The record buffer stride for a width: rounded up to a multiple of 4, the
// filter's group size, so whole rows are the filter's to work on.
int32_t record_stride(int32_t width);

// Converts frames of one format to records and back, possibly to another
// output depth. Keeps the remainders of the last frame converted to records.
class FrameConverter {
public:
    FrameConverter(const FrameFormat& input, int output_depth);
    const FrameFormat& input_format() const { return input_; }
    const FrameFormat& output_format() const { return output_; }
    int32_t stride() const { return stride_; }
    size_t record_count() const { return static_cast<size_t>(stride_) * input_.height; }

    // Fills `records` (height rows of stride() records) from `frame`;
    // padding records past the width are set to zero.
    void to_records(const Frame& frame, PIXEL_YC* records);
    // Writes `frame` (allocated for the output format) from `records`.
    void from_records(const PIXEL_YC* records, Frame& frame) const;

private:
    FrameFormat input_;
    FrameFormat output_;
    int32_t stride_;
    std::vector<uint16_t> remainders_[3];
};

}  // namespace tavrik
