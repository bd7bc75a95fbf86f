// tavrik grain-table: an AV1 film-grain table (libaom's text form) that
// makes the decoder synthesise the grain the filter would paint, for the
// stream it is used with.
#include <cmath>
#include <cstdio>

#include "cli/commands.h"
#include "common/error.h"
#include "cli/grain_request.h"
#include "media/media_io.h"
#include "cli/module_setup.h"
#include "files/output_file.h"
#include "common/warning.h"

namespace tavrik {

namespace {

// The stream's duration in seconds from its frame count and rate, or a
// negative number when either is unknown.
double stream_duration(const StreamInfo& info) {
    if (info.frame_count <= 0 || !info.frame_rate.known()) return -1.0;
    return static_cast<double>(info.frame_count) * static_cast<double>(info.frame_rate.den) /
           static_cast<double>(info.frame_rate.num);
}

}  // namespace

void run_grain_table(const GrainTableOptions& options) {
    if (options.filter.seed && *options.filter.seed > kMaxGrainSeed)
        throw UsageError("--seed takes a whole number from 0 to " + std::to_string(kMaxGrainSeed) +
                         " for a film-grain table (not " + std::to_string(*options.filter.seed) + ")");
    if (options.output.empty()) throw UsageError("--output is empty: give a file name, or - for standard output");
    auto module = open_module(options.filter.module);
    apply_filter_options(*module, options.filter);
    const std::array<int32_t, 3> tracks = module->tracks();
    const std::string warning = check_grain_mode(tracks);

    // The stream's layout, depth and length: from -i, each replaced by its
    // option when given.
    FrameFormat format;
    format.width = format.height = 2;
    double duration = -1.0;
    if (!options.input.empty()) {
        MediaInput input(options.input);
        format = input.source().format();
        duration = stream_duration(input.source().info());
    }
    if (options.layout) format.layout = *options.layout;
    if (options.depth) format.depth = *options.depth;
    if (options.duration) duration = *options.duration;
    if (duration <= 0.0)
        throw UsageError(options.input.empty() ? "give --duration SECONDS (or -i FILE): the table covers the stream's time"
                                               : "the length of " + options.input +
                                                     " is not known: give --duration SECONDS");

    check_grain_format(format);
    warn_about_settings(*module, options.filter);
    if (!warning.empty()) warn(warning);

    // The segment covers the whole stream: its end is rounded up, so that
    // the last frame's time stays inside it.
    const int64_t end = static_cast<int64_t>(std::ceil(duration * 1e7));
    const uint16_t seed = static_cast<uint16_t>(options.filter.seed ? *options.filter.seed : 1);
    const std::string text = grain_table_text(tracks, format, 0, end, seed);

    // Never the input, and an existing table only as allowed.
    OutputRules rules;
    rules.overwrite = options.overwrite;
    if (!options.input.empty()) {
        if (const auto identity = identify_input(options.input)) rules.inputs.push_back(*identity);
        rules.standard_input_read = options.input == "-";
    }
    OutputFile out(options.output, rules);
    if (std::fwrite(text.data(), 1, text.size(), out.file()) != text.size())
        throw Error("cannot write " + out.name());
    out.commit();
}

}  // namespace tavrik
