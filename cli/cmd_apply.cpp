// tavrik apply: a YUV4MPEG2 stream through the filter, frame by frame.
#include <unistd.h>

#include <memory>
#include <new>

#include "commands.h"
#include "error.h"
#include "module_setup.h"
#include "output_file.h"
#include "pipeline.h"
#include "progress.h"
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

}  // namespace

void run_apply(const ApplyOptions& options) {
    // Every option is checked before any input is opened or read, so a
    // mistake is reported at once even when the input is a slow pipe. A
    // depth that some layouts lack is checked against the input's once its
    // header is read.
    if (options.depth && !is_supported_depth(ChromaLayout::k420, false, *options.depth))
        throw UsageError("--depth " + std::to_string(*options.depth) + " is not supported (use " +
                         supported_depths(ChromaLayout::k420, false) + ")");
    auto module = open_module(options.filter.module);
    apply_filter_options(*module, options.filter);

    InputFile input(options.input);
    OutputFile output(options.output);
    Y4mReader reader(input.file(), input.name());
    const FrameFormat& format = reader.header().format;
    if (options.depth && !is_supported_depth(format.layout, format.alpha, *options.depth))
        throw Error("--depth " + std::to_string(*options.depth) + " is not supported for C" +
                    colour_tag(format.layout, format.depth, "", format.alpha) + " streams of " + input.name() +
                    " (use " + supported_depths(format.layout, format.alpha) + ")");
    const int depth = options.depth ? *options.depth : format.depth;
    Y4mWriter writer(output.file(), output.name(), output_header(reader.header(), depth));

    // Frames of a regular file can be counted from its size, assuming plain
    // "FRAME" lines; the estimate only feeds the time left.
    int64_t total = -1;
    if (input.size() >= 0)
        total = (input.size() - static_cast<long long>(reader.header_bytes())) /
                static_cast<long long>(format.frame_bytes() + 6);
    Progress progress(!options.quiet && isatty(STDERR_FILENO), total);

    // The pipeline's buffers are made when the first frame has arrived in
    // full: a header that promises huge frames and has none behind it
    // costs no more than what was read.
    std::unique_ptr<FilterPipeline> pipeline;
    Frame in, out;
    int64_t index = 0;
    try {
        while (reader.read_frame(in)) {
            if (!pipeline) {
                pipeline = std::make_unique<FilterPipeline>(*module, format, depth);
                pipeline->set_source_name(input.name());
            }
            pipeline->run(in, out, index);
            writer.write_frame(out, reader.frame_parameters());
            progress.update(++index);
        }
    } catch (const std::bad_alloc&) {
        throw Error("out of memory at frame " + std::to_string(index) + " of " + input.name() + " (" +
                    std::to_string(format.width) + "x" + std::to_string(format.height) + ")");
    }
    module->finish();
    output.commit();
    progress.finish(index);
}

}  // namespace tavrik
