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
#include <optional>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "common/error.h"
#include "pipeline/one_frame.h"
#include "common/modes.h"
#include "cli/module_setup.h"
#include "files/output_file.h"
#include "pipeline/pipeline.h"
#include "pictures/png_writer.h"
#include "pictures/render.h"
#include "cli/strength_units.h"
#include "parallel/thread_pool.h"

namespace tavrik {

namespace {

// How much the --full-size views enlarge their region.
constexpr int kZoom = 4;

// Runs `step`; a failed allocation in it becomes a message that says what
// was being done.
template <typename Step>
auto noting_memory(const std::string& doing, Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        throw Error("out of memory while " + doing);
    }
}

std::string mib(double bytes) { return std::to_string(static_cast<long long>(bytes / (1 << 20) + 0.5)) + " MiB"; }

// What filtering a frame holds: the noise field (twice the frame's height)
// and the frame as records, both 6 bytes a pixel, besides the frames.
std::string filtering_note(const OneFrame& chosen) {
    const double pixels = static_cast<double>(chosen.format.width) * chosen.format.height;
    return "filtering frame " + std::to_string(chosen.index) + " (" + std::to_string(chosen.format.width) + "x" +
           std::to_string(chosen.format.height) + ": the noise field takes " + mib(12 * pixels) +
           ", the frame as records " + mib(6 * pixels) + ")";
}

RgbImage upright_rgb(const Frame& frame, const OneFrame& chosen) {
    RgbImage rgb = frame_to_rgb(frame, chosen.format);
    return chosen.rotation == 0 ? rgb : turn_clockwise(rgb, chosen.rotation);
}

void runs_frames_note(const FilterModule& module, const OneFrame& chosen) {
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
    // It is never the input, and replaces an existing PNG only as allowed.
    OutputRules rules;
    rules.overwrite = options.overwrite;
    if (!options.input.empty()) {
        if (const auto identity = identify_input(options.input)) rules.inputs.push_back(*identity);
        rules.standard_input_read = options.input == "-";
    }
    OutputFile output(options.output, rules);
    // The rebuilds of the noise field run on every processor; on the
    // calling thread alone when the system lets no thread start.
    const ThreadPool pool(0);
    const ParallelRunner runner = *pool.runner();
    const std::string decoding =
        "decoding frame " + std::to_string(options.frame) + (options.input.empty() ? "" : " of " + options.input);
    // One view whose frames before must be filtered: all in one pass, so
    // that a pipe serves too.
    OneFrame chosen;
    std::optional<Frame> filtered_in_pass;
    if (!ladder && !options.input.empty() && needs_frames_before(*module, options.frame)) {
        module->set_runner(&runner);
        filtered_in_pass = noting_memory(decoding + " and the frames before it", [&] {
            return filter_frames_up_to(*module, options.input, options.frame, chosen);
        });
        runs_frames_note(*module, chosen);
    } else {
        chosen = noting_memory(decoding, [&] { return read_one_frame(options.input, options.frame); });
    }
    const RgbImage before = upright_rgb(chosen.frame, chosen);
    const Region* region = options.crop ? &*options.crop : nullptr;

    RgbImage picture;
    if (!ladder) {
        module->set_runner(&runner);
        const RgbImage after = noting_memory(filtering_note(chosen), [&] {
            return upright_rgb(filtered_in_pass ? *filtered_in_pass : filter_one_frame(*module, chosen, options.input),
                               chosen);
        });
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
        // Of each picture only the part the sheet shows is kept: the region
        // enlarged (--full-size), or at most a screen's worth around it.
        const Region r = options.full_size ? view_region(before.width, before.height, region, kZoom) : [&] {
            Region part = view_region(before.width, before.height, region, 1);
            if (region == nullptr) part = {0, 0, before.width, before.height};
            const int32_t w = std::min(part.width, kScreenWidth), h = std::min(part.height, kScreenHeight);
            if (region == nullptr) return Region{(before.width - w) / 2, (before.height - h) / 2, w, h};
            return Region{part.x, part.y, w, h};
        }();
        const int zoom = options.full_size ? kZoom : 1;
        const auto part_of = [&](const RgbImage& picture) { return enlarge(picture, r.x, r.y, r.width, r.height, zoom); };
        std::vector<RgbImage> views = {part_of(before)};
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
            views.push_back(noting_memory(filtering_note(chosen), [&] {
                return part_of(upright_rgb(filter_one_frame(*module, chosen, options.input), chosen));
            }));
            char grain[16];
            std::snprintf(grain, sizeof grain, "%.1f", grain_sd_in_codes(mode, luma, 0, common));
            captions.push_back("Y " + std::to_string(luma) + "  C " + std::to_string(chroma) + "  GRAIN " + grain);
        }
        const std::string title = "MODE " + std::to_string(mode) + " " + mode_info(mode).short_name +
                                  region_note(r, region, zoom) + ", GRAIN: LUMA SD IN 8-BIT CODES";
        picture = noting_memory("drawing the sheet", [&] {
            if (options.full_size) return with_caption(side_by_side(views, captions), title);
            std::vector<const RgbImage*> pointers;
            for (const RgbImage& view : views) pointers.push_back(&view);
            const Region whole = {0, 0, r.width, r.height};
            return screen_sheet(pointers, captions, title, region != nullptr ? &whole : nullptr);
        });
    }
    module->set_runner(nullptr);
    module->finish();
    write_png(picture, output.file(), output.name());
    output.commit();
}

}  // namespace tavrik
