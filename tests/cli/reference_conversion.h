// The conversion between frame codes and pixel records written the plain
// way, one sample at a time in exact 64-bit arithmetic with a division per
// sample: the reference the command-line host's table-driven conversion is
// checked against, code for code and sample for sample. Back to codes it
// rounds to the nearest code, or, under the dither rule, adds
// (2 amount + 1) / 38 of an output code for the amount the filter added to
// the source's value (0 to 18 units, averaged over a chroma sample's
// pixels) and rounds down.
#pragma once

#include <cstdint>
#include <vector>

#include "pixels/convert.h"
#include "host/filter_dll.h"
#include "media/y4m.h"

namespace tavrik_cli_test {

class ReferenceConverter {
public:
    ReferenceConverter(const tavrik::FrameFormat& input, int output_depth,
                       tavrik::CodeRounding rounding = tavrik::CodeRounding::nearest);
    const tavrik::FrameFormat& output_format() const { return output_; }
    int32_t stride() const { return stride_; }
    size_t record_count() const { return static_cast<size_t>(stride_) * input_.height; }

    // Fills height rows of stride() records, padding records with zero, and
    // keeps what each sample had below one unit for from_records.
    void to_records(const tavrik::Frame& frame, PIXEL_YC* records);
    // Writes `frame` (allocated for the output format) from `records` and
    // the remainders of the last to_records; alpha comes from `source`.
    void from_records(const PIXEL_YC* records, const tavrik::Frame& source, tavrik::Frame& frame) const;

private:
    tavrik::FrameFormat input_;
    tavrik::FrameFormat output_;
    tavrik::CodeRounding rounding_;
    int32_t stride_;
    std::vector<uint16_t> remainders_[3];
    std::vector<int64_t> values_[3];
};

}  // namespace tavrik_cli_test
