// tavrik preview: one filtered frame as a PNG, or the same region of it at
// several strengths side by side.
//
// The frame is the one a whole `apply` run gives: the input is sought to
// the keyframe before it and decoded from there, and the filter is brought
// to where the run stands at that frame without the frames before it (in
// modes 2 to 7 a rebuild and one jump of the random source). Mode 1's
// dither follows the pictures, so there the frames before it are decoded
// and dithered, as the run does.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "av_input.h"
#include "commands.h"
#include "display_rotation.h"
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
#include "worker_pool.h"

namespace tavrik {

namespace {

// How much the --full-size views enlarge their region.
constexpr int kZoom = 4;

// The frame shown, unfiltered, and where it comes from.
struct Chosen {
    FrameFormat format;
    Frame frame;
    std::string name;
    int64_t index = 0;  // its number in the input (0 for the test picture)
    int rotation = 0;   // the clockwise turn that shows it upright
};

Error past_the_end(int64_t frame, const std::string& name, int64_t count) {
    return Error("frame " + std::to_string(frame) + " is past the end of " + name + " (it has " +
                 std::to_string(count) + " frames)");
}

Chosen read_chosen(const PreviewOptions& options) {
    Chosen chosen;
    if (options.input.empty()) {
        chosen.format = test_picture_format();
        chosen.frame = make_test_picture(chosen.format);
        chosen.name = "the test picture";
        return chosen;
    }
    MediaInput input(options.input);
    FrameSource& from = input.source();
    chosen.format = from.format();
    chosen.name = from.name();
    chosen.index = options.frame;
    PackedFrame packed;
    FrameInfo info;
    if (AvSource* av = input.av_source()) {
        chosen.rotation = display_rotation(*av->video_stream());
        if (!av->read_frame_at(options.frame, packed, info))
            throw past_the_end(options.frame, chosen.name, av->frames_read());
    } else {
        for (int64_t index = 0; index <= options.frame; ++index)
            if (!from.read_frame(packed, info)) throw past_the_end(options.frame, chosen.name, index);
    }
    unpack_frame(packed, chosen.format, chosen.frame);
    return chosen;
}

// The chosen frame filtered as a whole run from the module's present
// state (a load, or a seed) gives it, with the trackbars as they stand.
Frame filter_chosen(FilterModule& module, const Chosen& chosen, const std::string& input) {
    FilterPipeline pipeline(module, chosen.format, chosen.format.depth);
    pipeline.set_source_name(chosen.name);
    Frame filtered;
    if (!pass_over_frames(module, chosen.format, chosen.index, chosen.name)) {
        // The frames before it go through the filter first, read again from
        // the start one at a time.
        MediaInput again(input);
        FrameSource& from = again.source();
        PackedFrame packed;
        FrameInfo info;
        Frame frame;
        for (int64_t index = 0; index < chosen.index; ++index) {
            if (!from.read_frame(packed, info)) throw past_the_end(chosen.index, chosen.name, index);
            unpack_frame(packed, chosen.format, frame);
            pipeline.run(frame, filtered, index);
        }
    }
    pipeline.run(chosen.frame, filtered, chosen.index);
    return filtered;
}

RgbImage upright_rgb(const Frame& frame, const Chosen& chosen) {
    return turn_clockwise(frame_to_rgb(frame, chosen.format), chosen.rotation);
}

void runs_frames_note(const FilterModule& module, const Chosen& chosen) {
    if (chosen.index > 0 && module.tracks()[0] == 1)
        std::fprintf(stderr,
                     "tavrik: note: mode 1's dither follows the pictures: frames 0 to %lld of %s are decoded and "
                     "dithered to reach frame %lld\n",
                     static_cast<long long>(chosen.index - 1), chosen.name.c_str(),
                     static_cast<long long>(chosen.index));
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
    OutputFile output(options.output);
    const Chosen chosen = read_chosen(options);
    // The rebuilds of the noise field run on every processor.
    WorkerPool pool(static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 64u)));
    const ParallelRunner runner{[](void* p, int32_t count, ParallelTask task, void* context) {
                                    static_cast<WorkerPool*>(p)->run(count, [&](int i) { task(context, i); });
                                },
                                &pool, pool.threads()};
    const RgbImage before = upright_rgb(chosen.frame, chosen);
    const Region* region = options.crop ? &*options.crop : nullptr;

    RgbImage picture;
    if (!ladder) {
        runs_frames_note(*module, chosen);
        module->set_runner(&runner);
        const RgbImage after = upright_rgb(filter_chosen(*module, chosen, options.input), chosen);
        const std::string caption = settings_caption(module->tracks());
        if (options.compare && options.full_size) {
            picture = compare_view(before, after, "ORIGINAL", caption, region, kZoom);
        } else if (options.compare) {
            const std::vector<const RgbImage*> views = {&before, &after};
            picture = screen_sheet(views, {"ORIGINAL", caption}, "", region);
        } else if (region != nullptr) {
            const Region r = view_region(before.width, before.height, region, 1);
            picture = enlarge(after, r.x, r.y, r.width, r.height, 1);
        } else if (!options.full_size && (after.width > kScreenWidth || after.height > kScreenHeight)) {
            // The centre at 1:1, as much as the screen shows.
            const int32_t w = std::min(after.width, kScreenWidth), h = std::min(after.height, kScreenHeight);
            picture = enlarge(after, (after.width - w) / 2, (after.height - h) / 2, w, h, 1);
            std::fprintf(stderr,
                         "tavrik: note: the frame is %dx%d: its centre %dx%d is shown at 1:1 (--full-size for the "
                         "whole frame)\n",
                         after.width, after.height, w, h);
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
        std::vector<RgbImage> afters;
        std::vector<std::string> captions = {"ORIGINAL"};
        FrameFormat common;  // captions give the grain as --grain takes it: in 8-bit codes
        common.depth = 8;
        bool first = true;
        for (int32_t luma : options.strengths) {
            const int32_t chroma = options.filter.chroma ? base[2] : chroma_for_luma(luma);
            module->set_tracks({mode, luma, chroma});
            if (first) runs_frames_note(*module, chosen);
            first = false;
            // Each strength as a run of its own, from a freed field and the seed.
            module->finish();
            if (seed) module->set_seed(*seed);
            module->set_runner(&runner);
            afters.push_back(upright_rgb(filter_chosen(*module, chosen, options.input), chosen));
            char grain[16];
            std::snprintf(grain, sizeof grain, "%.1f", grain_sd_in_codes(mode, luma, 0, common));
            captions.push_back("Y " + std::to_string(luma) + "  C " + std::to_string(chroma) + "  GRAIN " + grain);
        }
        const std::string title_start = "MODE " + std::to_string(mode) + " " + mode_info(mode).short_name;
        const std::string title_end = ", GRAIN: LUMA SD IN 8-BIT CODES";
        if (options.full_size) {
            const Region r = view_region(before.width, before.height, region, kZoom);
            std::vector<RgbImage> views = {enlarge(before, r.x, r.y, r.width, r.height, kZoom)};
            for (const RgbImage& after : afters) views.push_back(enlarge(after, r.x, r.y, r.width, r.height, kZoom));
            picture = with_caption(side_by_side(views, captions),
                                   title_start + region_note(r, region, kZoom) + title_end);
        } else {
            std::vector<const RgbImage*> views = {&before};
            for (const RgbImage& after : afters) views.push_back(&after);
            picture = screen_sheet(views, captions,
                                   title_start + region_note(region ? *region : Region{}, region, 1) + title_end,
                                   region);
        }
    }
    module->set_runner(nullptr);
    module->finish();
    write_png(picture, output.file(), output.name());
    output.commit();
}

}  // namespace tavrik
