// tavrik preview: one filtered frame as a PNG, or the same region of it at
// several strengths side by side.
#include <cstdio>
#include <memory>
#include <vector>

#include "commands.h"
#include "error.h"
#include "media_io.h"
#include "modes.h"
#include "module_setup.h"
#include "output_file.h"
#include "pipeline.h"
#include "png_writer.h"
#include "render.h"
#include "strength_units.h"
#include "test_media.h"

namespace tavrik {

namespace {

constexpr int kZoom = 4;

// The frames the filter goes through to reach the one shown: the filter
// carries state from frame to frame, so every frame up to the chosen one
// goes through it in order, as `apply` would do.
struct Source {
    FrameFormat format;
    std::vector<Frame> frames;  // frames 0 to the chosen one, or the chosen one alone
    std::string name;
    Frame filtered;             // the chosen frame filtered, when filtered while read
};

// Reads frames 0 to the chosen one. With `keep_all` they are all kept, to
// go through the filter once for each strength; else each goes through the
// module as it is read and only the chosen one is kept, with its filtered
// form.
Source read_source(const PreviewOptions& options, bool keep_all, FilterModule& module) {
    Source source;
    if (options.input.empty()) {
        source.format = test_picture_format();
        source.frames.push_back(make_test_picture(source.format));
        source.name = "the test picture";
        if (!keep_all) {
            FilterPipeline pipeline(module, source.format, source.format.depth);
            pipeline.set_source_name(source.name);
            pipeline.run(source.frames[0], source.filtered, 0);
        }
        return source;
    }
    MediaInput input(options.input);
    FrameSource& from = input.source();
    source.format = from.format();
    source.name = from.name();
    PackedFrame packed;
    FrameInfo info;
    Frame frame;
    std::unique_ptr<FilterPipeline> pipeline;
    for (int64_t index = 0; index <= options.frame; ++index) {
        if (!from.read_frame(packed, info))
            throw Error("frame " + std::to_string(options.frame) + " is past the end of " + from.name() +
                        " (it has " + std::to_string(index) + " frames)");
        unpack_frame(packed, source.format, frame);
        if (!keep_all) {
            if (!pipeline) {
                pipeline = std::make_unique<FilterPipeline>(module, source.format, source.format.depth);
                pipeline->set_source_name(source.name);
            }
            pipeline->run(frame, source.filtered, index);
        }
        if (keep_all || index == options.frame) source.frames.push_back(std::move(frame));
        frame = Frame();
    }
    return source;
}

// The kept frames through the module as its trackbars stand, from the
// given seed (or the module's state as it is, when it takes none): the
// chosen one filtered.
Frame filter_source(FilterModule& module, const Source& source, std::optional<uint32_t> seed) {
    if (seed) module.set_seed(*seed);
    FilterPipeline pipeline(module, source.format, source.format.depth);
    pipeline.set_source_name(source.name);
    Frame filtered;
    for (size_t index = 0; index < source.frames.size(); ++index)
        pipeline.run(source.frames[index], filtered, static_cast<int64_t>(index));
    return filtered;
}

}  // namespace

void run_preview(const PreviewOptions& options) {
    // Options first, before any input is opened or read.
    if (options.frame < 0) throw UsageError("--frame must be 0 or more");
    auto module = open_module(options.filter.module);
    apply_filter_options(*module, options.filter);
    const bool ladder = !options.strengths.empty();
    if (ladder && (options.filter.luma || options.filter.grain || options.filter.preset))
        throw UsageError("--strengths sets the luma strengths; leave out --luma, --grain and --preset");
    if (ladder && options.compare) throw UsageError("--strengths and --compare are two views; give one");
    if (!ladder) warn_about_settings(*module, options.filter);

    // The output is opened before the input is read: a path that cannot
    // be written is reported before a long clip is filtered.
    // It is never the input, and replaces an existing PNG only as allowed.
    OutputRules rules;
    rules.overwrite = options.overwrite;
    if (!options.input.empty()) {
        if (const auto identity = identify_input(options.input)) rules.inputs.push_back(*identity);
        rules.standard_input_read = options.input == "-";
    }
    OutputFile output(options.output, rules);
    // Every frame up to the chosen one is kept when it goes through the
    // filter once for each strength.
    const Source source = read_source(options, ladder, *module);
    const Frame& original = source.frames.back();
    const RgbImage before = frame_to_rgb(original, source.format);
    const Region* chosen = options.crop ? &*options.crop : nullptr;

    RgbImage picture;
    if (!ladder) {
        const RgbImage after = frame_to_rgb(source.filtered, source.format);
        const std::string caption = settings_caption(module->tracks());
        if (options.compare) {
            picture = compare_view(before, after, "ORIGINAL", caption, chosen, kZoom);
        } else if (chosen != nullptr) {
            const Region r = view_region(before.width, before.height, chosen, 1);
            picture = enlarge(after, r.x, r.y, r.width, r.height, 1);
        } else {
            picture = after;
        }
    } else {
        // Each strength from the same start of the random source, when the
        // module takes a seed, so that only the strength differs.
        std::optional<uint32_t> seed;
        if (options.filter.seed)
            seed = *options.filter.seed;
        else if (module->can_seed())
            seed = 1u;
        const std::array<int32_t, 3> base = module->tracks();
        const int32_t mode = options.filter.mode ? base[0] : kGrainDefaultMode;
        const Region r = view_region(before.width, before.height, chosen, kZoom);
        const std::string note = region_note(r, chosen, kZoom);
        std::vector<RgbImage> views = {enlarge(before, r.x, r.y, r.width, r.height, kZoom)};
        std::vector<std::string> captions = {"ORIGINAL"};
        FrameFormat common;  // captions give the grain as --grain takes it: in 8-bit codes
        common.depth = 8;
        for (int32_t luma : options.strengths) {
            const int32_t chroma = options.filter.chroma ? base[2] : chroma_for_luma(luma);
            module->set_tracks({mode, luma, chroma});
            const RgbImage after = frame_to_rgb(filter_source(*module, source, seed), source.format);
            views.push_back(enlarge(after, r.x, r.y, r.width, r.height, kZoom));
            char grain[16];
            std::snprintf(grain, sizeof grain, "%.1f", grain_sd_in_codes(mode, luma, 0, common));
            captions.push_back("Y " + std::to_string(luma) + "  C " + std::to_string(chroma) + "  GRAIN " + grain);
        }
        picture = with_caption(side_by_side(views, captions),
                               "MODE " + std::to_string(mode) + " " + mode_info(mode).short_name + note +
                                   ", GRAIN: LUMA SD IN 8-BIT CODES");
    }
    module->finish();
    write_png(picture, output.file(), output.name());
    output.commit();
}

}  // namespace tavrik
