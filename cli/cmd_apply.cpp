// tavrik apply: a YUV4MPEG2 stream through the filter, frame by frame.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <new>

#include "commands.h"
#include "error.h"
#include "module_setup.h"
#include "output_file.h"
#include "stream_pipeline.h"
#include "progress.h"
#include "strength_units.h"
#include "warning.h"
#include "y4m.h"

namespace tavrik {

namespace {

// The output header: the input's, at the output depth. An extension token
// that restates the input's sample layout (XYSCSS=...) would contradict a
// changed depth, so it is dropped then.
Y4mHeader output_header(const Y4mHeader& input, int depth) {
    Y4mHeader header = input;
    if (depth == input.format.depth) return header;
    header.format.depth = depth;
    header.extensions.clear();
    for (const std::string& x : input.extensions)
        if (x.compare(0, 6, "YSCSS=") != 0) header.extensions.push_back(x);
    if (depth == 8 && header.format.layout == ChromaLayout::k420 && header.siting.empty())
        header.siting = "jpeg";
    if (depth != 8) header.siting.clear();
    return header;
}

// The frames as written: the input's at the output depth.
FrameFormat writer_format(const FrameFormat& input, int depth) {
    FrameFormat f = input;
    f.depth = depth;
    return f;
}

}  // namespace

void run_apply(const ApplyOptions& options) {
    // Every option is checked before any input is opened or read, so a
    // mistake is reported at once even when the input is a slow pipe. A
    // depth that some layouts lack is checked against the input's once its
    // header is read.
    if (options.threads && (*options.threads < 1 || *options.threads > kMaxThreads))
        throw UsageError("--threads takes a whole number from 1 to " + std::to_string(kMaxThreads) + " (not " +
                         std::to_string(*options.threads) + ")");
    if (options.depth && !is_supported_depth(ChromaLayout::k420, false, *options.depth))
        throw UsageError("--depth takes " + supported_depths(ChromaLayout::k420, false) + " (not " +
                         std::to_string(*options.depth) + ")");
    if (options.input.empty() || options.output.empty())
        throw UsageError(std::string(options.input.empty() ? "IN" : "OUT") +
                         " is empty: give a file name, or - for standard input or output");
    auto module = open_module(options.filter.module);
    apply_filter_options(*module, options.filter);
    warn_about_settings(*module, options.filter);

    InputFile input(options.input);
    OutputFile output(options.output);
    Y4mReader reader(input.file(), input.name());
    const FrameFormat& format = reader.header().format;
    if (options.depth && !is_supported_depth(format.layout, format.alpha, *options.depth))
        throw Error("--depth " + std::to_string(*options.depth) + " is not supported for C" +
                    colour_tag(format.layout, format.depth, "", format.alpha) + " streams of " + input.name() +
                    " (use " + supported_depths(format.layout, format.alpha) + ")");
    const int depth = options.depth ? *options.depth : format.depth;
    const std::string dither = dither_warning(module->tracks(), format, depth);
    if (!dither.empty()) warn(dither);
    Y4mWriter writer(output.file(), output.name(), output_header(reader.header(), depth));

    // Frames of a regular file can be counted from its size, assuming plain
    // "FRAME" lines; the estimate only feeds the time left.
    int64_t total = -1;
    if (input.size() >= 0)
        total = (input.size() - static_cast<long long>(reader.header_bytes())) /
                static_cast<long long>(format.frame_bytes() + 6);
    // On a terminal, with the progress line: what the strengths mean in the
    // output's codes. A script's standard error keeps its one line per
    // failure.
    const bool terminal = !options.quiet && isatty(STDERR_FILENO);
    if (terminal) {
        std::fflush(stdout);
        std::fprintf(stderr, "tavrik: %s\n", strengths_meaning(module->tracks(), writer_format(format, depth)).c_str());
    }
    Progress progress(terminal, total);

    // The frames' buffers are made as the first frame's data arrives: a
    // header that promises huge frames and has none behind it costs no
    // more than what was read. Frames are written in order, so a failure
    // comes after the frames before it: the count written names its frame.
    const FrameConverter converter(format, depth);
    StreamSettings settings;
    settings.threads = options.threads ? *options.threads : default_thread_count();
    settings.threads_asked = options.threads.has_value();
    settings.stop_input = [&input] { input.stop_reading(); };
    int64_t written = 0;
    try {
        run_stream(reader, writer, *module, converter, settings, input.name(), [&](int64_t done) {
            written = done;
            progress.update(done);
        });
    } catch (const std::bad_alloc&) {
        throw Error("out of memory at frame " + std::to_string(written) + " of " + input.name() + " (" +
                    std::to_string(format.width) + "x" + std::to_string(format.height) + ")");
    }
    module->finish();
    output.commit();
    progress.finish(written);
}

}  // namespace tavrik
