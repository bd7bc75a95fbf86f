#include "pipeline.h"

#include "error.h"

namespace tavrik {

FilterPipeline::FilterPipeline(FilterModule& module, const FrameFormat& input, int output_depth)
    : module_(module), converter_(input, output_depth), records_(converter_.record_count()) {}

void FilterPipeline::run(const Frame& in, Frame& out, int64_t index) {
    converter_.to_records(in, records_.data());
    const FrameFormat& f = converter_.input_format();
    if (module_.process(records_.data(), f.width, f.height, converter_.stride()) == 0)
        throw Error("the filter failed on frame " + std::to_string(index) +
                    (source_name_.empty() ? "" : " of " + source_name_) +
                    " (it could not allocate its work buffer)");
    out.allocate(converter_.output_format());
    converter_.from_records(records_.data(), in, out);
}

}  // namespace tavrik
