// tavrik preview: one filtered frame as a PNG.
#include <memory>

#include "commands.h"
#include "error.h"
#include "media_io.h"
#include "modes.h"
#include "module_setup.h"
#include "output_file.h"
#include "pipeline.h"
#include "png_writer.h"
#include "render.h"
#include "test_media.h"

namespace tavrik {

void run_preview(const PreviewOptions& options) {
    // Options first, before any input is opened or read.
    if (options.frame < 0) throw UsageError("--frame must be 0 or more");
    auto module = open_module(options.filter.module);
    apply_filter_options(*module, options.filter);

    std::unique_ptr<MediaInput> input;
    if (!options.input.empty()) input = std::make_unique<MediaInput>(options.input);
    OutputFile output(options.output);
    Frame original, filtered;
    FrameFormat format;
    if (!input) {
        format = test_picture_format();
        original = make_test_picture(format);
        FilterPipeline pipeline(*module, format, format.depth);
        pipeline.set_source_name("the test picture");
        pipeline.run(original, filtered, 0);
    } else {
        // The filter carries state from frame to frame, so every frame up to
        // the chosen one goes through it in order, as `apply` would do.
        FrameSource& source = input->source();
        format = source.format();
        std::unique_ptr<FilterPipeline> pipeline;
        PackedFrame packed;
        FrameInfo info;
        for (int64_t index = 0; index <= options.frame; ++index) {
            if (!source.read_frame(packed, info))
                throw Error("frame " + std::to_string(options.frame) + " is past the end of " +
                            source.name() + " (it has " + std::to_string(index) + " frames)");
            unpack_frame(packed, format, original);
            if (!pipeline) {
                pipeline = std::make_unique<FilterPipeline>(*module, format, format.depth);
                pipeline->set_source_name(source.name());
            }
            pipeline->run(original, filtered, index);
        }
    }
    module->finish();

    const RgbImage before = frame_to_rgb(original, format);
    const RgbImage after = frame_to_rgb(filtered, format);
    const std::string caption = settings_caption(module->tracks());
    const RgbImage picture =
        options.compare ? compare_view(before, after, "ORIGINAL", caption) : after;
    write_png(picture, output.file(), output.name());
    output.commit();
}

}  // namespace tavrik
