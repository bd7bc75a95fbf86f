// One frame through the filter: codes to records, the module's func_proc,
// records back to codes of the output depth. apply, preview and demo all
// filter through this.
#pragma once

#include <functional>
#include <vector>

#include "convert.h"
#include "filter_module.h"
#include "y4m.h"

namespace tavrik {

// Sees each frame's records before and after the filter (h rows of
// `stride` records each); used to measure what the filter added.
using RecordObserver =
    std::function<void(const PIXEL_YC* before, const PIXEL_YC* after, int32_t stride)>;

class FilterPipeline {
public:
    FilterPipeline(FilterModule& module, const FrameFormat& input, int output_depth);
    const FrameConverter& converter() const { return converter_; }
    void set_observer(RecordObserver observer) { observer_ = std::move(observer); }

    // Filters `in` into `out` (allocated here for the output format).
    // `index` counts frames from 0 for error messages; throws Error when the
    // module reports failure.
    void run(const Frame& in, Frame& out, int64_t index);
    // The records of the last frame, after filtering.
    const std::vector<PIXEL_YC>& records() const { return records_; }

private:
    FilterModule& module_;
    FrameConverter converter_;
    std::vector<PIXEL_YC> records_;
    std::vector<PIXEL_YC> before_;
    RecordObserver observer_;
};

}  // namespace tavrik
