// tavrik preview: one filtered frame as a PNG.
#include "commands.h"
#include "error.h"
#include "modes.h"
#include "module_setup.h"
#include "output_file.h"
#include "pipeline.h"
#include "png_writer.h"
#include "render.h"
#include "test_media.h"

namespace tavrik {

void run_preview(const PreviewOptions& options) {
    if (options.frame < 0) throw Error("--frame must be 0 or more");
    auto module = open_module(options.filter.module);
    apply_filter_options(*module, options.filter);

    Frame original, filtered;
    FrameFormat format;
    if (options.input.empty()) {
        format = test_picture_format();
        original = make_test_picture(format);
        FilterPipeline pipeline(*module, format, format.depth);
        pipeline.run(original, filtered, 0);
    } else {
        // The filter carries state from frame to frame, so every frame up to
        // the chosen one goes through it in order, as `apply` would do.
        InputFile input(options.input);
        Y4mReader reader(input.file(), input.name());
        format = reader.header().format;
        FilterPipeline pipeline(*module, format, format.depth);
        original.allocate(format);
        for (int64_t index = 0; index <= options.frame; ++index) {
            if (!reader.read_frame(original))
                throw Error("frame " + std::to_string(options.frame) + " is past the end of " +
                            input.name() + " (it has " + std::to_string(index) + " frames)");
            pipeline.run(original, filtered, index);
        }
    }
    module->finish();

    const RgbImage before = frame_to_rgb(original, format);
    const RgbImage after = frame_to_rgb(filtered, format);
    const std::string caption = settings_caption(module->tracks());
    const RgbImage picture =
        options.compare ? compare_view(before, after, "ORIGINAL", caption) : after;
    OutputFile output(options.output);
    write_png(picture, output.file(), output.name());
    output.commit();
}

}  // namespace tavrik
