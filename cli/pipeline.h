// One frame through the filter: codes to records, the module's func_proc,
// records back to codes of the output depth. apply, preview and demo all
// filter through this.
#pragma once

#include <string>
#include <vector>

#include "convert.h"
#include "filter_module.h"
#include "y4m.h"

namespace tavrik {

// Runs the module's func_proc on one frame of records, as converted by
// `converter`; throws Error naming frame `index` (from 0) of `source_name`
// (a path, "standard input"; may be empty) when it fails.
void filter_records(FilterModule& module, const FrameConverter& converter, PIXEL_YC* records, int64_t index,
                    const std::string& source_name);

class FilterPipeline {
public:
    FilterPipeline(FilterModule& module, const FrameFormat& input, int output_depth);
    const FrameConverter& converter() const { return converter_; }
    // How error messages name the frames' source (a path, "standard input").
    void set_source_name(std::string name) { source_name_ = std::move(name); }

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
    std::string source_name_;
};

}  // namespace tavrik
