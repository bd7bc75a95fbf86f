// tavrik apply: a video through the filter, frame by frame: a YUV4MPEG2
// stream, or any video file through FFmpeg's libraries (media_io.h).
#include <unistd.h>

#include <memory>
#include <new>

#include "commands.h"
#include "error.h"
#include "media_io.h"
#include "module_setup.h"
#include "progress.h"
#include "stream_pipeline.h"

namespace tavrik {

void run_apply(const ApplyOptions& options) {
    // Every option is checked before any input is opened or read, so a
    // mistake is reported at once even when the input is a slow pipe. A
    // depth that some layouts lack is checked against the input's once its
    // header is read.
    if (options.threads && (*options.threads < 1 || *options.threads > kMaxThreads))
        throw UsageError("--threads " + std::to_string(*options.threads) + " is out of range (1 to " +
                         std::to_string(kMaxThreads) + ")");
    if (options.depth && !is_supported_depth(ChromaLayout::k420, false, *options.depth))
        throw UsageError("--depth " + std::to_string(*options.depth) + " is not supported (use " +
                         supported_depths(ChromaLayout::k420, false) + ")");
    auto module = open_module(options.filter.module);
    apply_filter_options(*module, options.filter);

    MediaInput input(options.input, options.stream);
    FrameSource& source = input.source();
    const FrameFormat& format = source.format();
    if (options.depth && !is_supported_depth(format.layout, format.alpha, *options.depth))
        throw Error("--depth " + std::to_string(*options.depth) + " is not supported for C" +
                    colour_tag(format.layout, format.depth, "", format.alpha) + " streams of " + source.name() +
                    " (use " + supported_depths(format.layout, format.alpha) + ")");
    const int depth = options.depth ? *options.depth : format.depth;
    const FrameConverter converter(format, depth);
    // The encoder and the container are checked here, before any frame is
    // read and before the output file is made.
    MediaOutput output(options.output, options.output_options, input, converter.output_format());

    Progress progress(!options.quiet && isatty(STDERR_FILENO), source.info().frame_count);

    // The frames' buffers are made as the first frame's data arrives: a
    // header that promises huge frames and has none behind it costs no
    // more than what was read. Frames are written in order, so a failure
    // comes after the frames before it: the count written names its frame.
    const int threads = options.threads ? *options.threads : default_thread_count();
    int64_t written = 0;
    try {
        run_stream(source, output.sink(), *module, converter, threads, source.name(), [&](int64_t done) {
            written = done;
            progress.update(done);
        });
    } catch (const std::bad_alloc&) {
        throw Error("out of memory at frame " + std::to_string(written) + " of " + source.name() + " (" +
                    std::to_string(format.width) + "x" + std::to_string(format.height) + ")");
    }
    module->finish();
    output.commit();
    progress.finish(written);
}

}  // namespace tavrik
