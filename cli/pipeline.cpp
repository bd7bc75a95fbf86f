/*
 * Runs one frame through the filter: the converter turns codes into records, the module filters
 * them in place, and the converter writes them back at the output depth.
 */
#include "pipeline.h"

#include "error.h"

namespace tavrik {

FilterPipeline::FilterPipeline(FilterModule& module, const FrameFormat& input, int output_depth)
    : module_(module), converter_(input, output_depth), records_(converter_.record_count()) {}

void filter_records(FilterModule& module, const FrameConverter& converter, PIXEL_YC* records, int64_t index,
                    const std::string& source_name) {
    const FrameFormat& f = converter.input_format();
    // A zero return is the module's only failure signal and is reported as a failed work-buffer
    // allocation.
    if (module.process(records, f.width, f.height, converter.stride()) == 0)
        throw Error("the filter failed on frame " + std::to_string(index) +
                    (source_name.empty() ? "" : " of " + source_name) + " (it could not allocate its work buffer)");
}

void FilterPipeline::run(const Frame& in, Frame& out, int64_t index) {
    converter_.to_records(in, records_.data());
    filter_records(module_, converter_, records_.data(), index, source_name_);
    out.allocate(converter_.output_format());
    converter_.from_records(records_.data(), in, out);
}

}  // namespace tavrik
