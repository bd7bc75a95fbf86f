// tavrik apply: a YUV4MPEG2 stream through the filter, frame by frame.
#include <unistd.h>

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
    if (options.depth && !is_supported_depth(ChromaLayout::k420, false, *options.depth))
        throw Error("--depth " + std::to_string(*options.depth) + " is not supported (use " +
                    supported_depths(ChromaLayout::k420, false) + ")");
    InputFile input(options.input);
    Y4mReader reader(input.file(), input.name());
    const FrameFormat& format = reader.header().format;
    if (options.depth && !is_supported_depth(format.layout, format.alpha, *options.depth))
        throw Error("--depth " + std::to_string(*options.depth) + " is not supported for C" +
                    colour_tag(format.layout, format.depth, "", format.alpha) + " streams (use " +
                    supported_depths(format.layout, format.alpha) + ")");
    auto module = open_module(options.filter.module);
    apply_filter_options(*module, options.filter);

    const int depth = options.depth ? *options.depth : format.depth;
    OutputFile output(options.output);
    Y4mWriter writer(output.file(), output.name(), output_header(reader.header(), depth));
    FilterPipeline pipeline(*module, format, depth);

    // Frames of a regular file can be counted from its size, assuming plain
    // "FRAME" lines; the estimate only feeds the time left.
    int64_t total = -1;
    if (input.size() >= 0)
        total = (input.size() - static_cast<long long>(reader.header_bytes())) /
                static_cast<long long>(format.frame_bytes() + 6);
    Progress progress(!options.quiet && isatty(STDERR_FILENO), total);

    Frame in, out;
    in.allocate(format);
    int64_t index = 0;
    while (reader.read_frame(in)) {
        pipeline.run(in, out, index);
        writer.write_frame(out, reader.frame_parameters());
        progress.update(++index);
    }
    module->finish();
    output.commit();
    progress.finish(index);
}

}  // namespace tavrik
