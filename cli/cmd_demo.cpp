// tavrik demo: a built-in clip through all eight modes, with one Y4M per
// mode, a contact sheet and the measured noise beside what each mode
// promises.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <vector>

#include "cli/commands.h"
#include "common/error.h"
#include "pictures/frame_average.h"
#include "files/interrupt_cleanup.h"
#include "media/media_io.h"
#include "common/modes.h"
#include "cli/module_setup.h"
#include "pictures/noise_stats.h"
#include "files/output_file.h"
#include "pipeline/pipeline.h"
#include "pictures/png_writer.h"
#include "pictures/render.h"
#include "cli/strength_units.h"
#include "pictures/test_media.h"
#include "media/up_to_damage.h"
#include "common/warning.h"

namespace tavrik {

namespace {

constexpr int kFrames = 24;
constexpr int kSheetFrame = 12;  // the frame each mode shows on the sheet
constexpr int kOutputDepth = 8;
constexpr int kZoom = 2;
// The contact sheet's last row: Gaussian noise (mode 5) at these luma
// strengths, chroma half of each, so that strengths can be chosen by eye.
constexpr int32_t kLadderMode = 5;
constexpr int32_t kLadder[] = {10, 20, 40, 80};

// The folder of the demo's files. One made here is removed again, with
// what was written into it, when the run fails or is stopped by a signal:
// nothing is left of a run that did not finish, not even an empty folder.
// A folder that was there keeps what it had (but for the demo's own files
// that were replaced), and earlier demo files in it are replaced only as
// the rules allow: one question for them all.
class DemoFolder {
public:
    DemoFolder(const std::string& dir, const std::vector<std::string>& names, const OutputRules& rules)
        : dir_(dir), rules_(rules) {
        struct stat st {};
        if (stat(dir.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) throw Error("cannot use " + dir + " as the demo folder: it is not a directory");
            std::string earlier;
            for (const std::string& name : names)
                if (lstat(path(name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) earlier += (earlier.empty() ? "" : ", ") + name;
            if (!earlier.empty()) allow_replacing(dir + "/ (" + earlier + ")", rules_);
        } else {
            prepare_interrupt_cleanup();
            SignalsHeld held;  // between making it and registering it for removal
            if (mkdir(dir.c_str(), 0777) != 0)
                throw Error("cannot create the folder " + dir + ": " + std::strerror(errno));
            try {
                handles_.push_back(remove_on_interrupt(dir.c_str(), true));
            } catch (...) {
                rmdir(dir.c_str());
                throw;
            }
            created_ = true;
        }
        // Asked once: each file is then written without a question.
        rules_.overwrite = Overwrite::always;
    }
    ~DemoFolder() {
        if (!created_) return;
        SignalsHeld held;
        for (const std::string& file : written_) unlink(file.c_str());
        rmdir(dir_.c_str());
        for (int handle : handles_) forget_on_interrupt(handle);
    }
    DemoFolder(const DemoFolder&) = delete;
    DemoFolder& operator=(const DemoFolder&) = delete;

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // How each file is opened: never over the input.
    const OutputRules& rules() const { return rules_; }
    // After a file is in place: removed with the folder if the run fails.
    void written(const OutputFile& file) {
        if (!created_) return;
        written_.push_back(file.name());
        handles_.push_back(remove_on_interrupt(file.name().c_str()));
    }
    // The run is done: everything stays.
    void keep() {
        for (int handle : handles_) forget_on_interrupt(handle);
        handles_.clear();
        created_ = false;
    }

private:
    std::string dir_;
    OutputRules rules_;
    bool created_ = false;
    std::vector<std::string> written_;
    std::vector<int> handles_;
};

std::string mode_file_name(int mode) {
    return "mode" + std::to_string(mode) + "-" + mode_info(mode).short_name + ".y4m";
}

Y4mHeader clip_header(const FrameFormat& format) {
    Y4mHeader header;
    header.format = format;
    header.frame_rate = "24:1";
    header.aspect = "1:1";
    header.interlacing = "p";
    if (format.depth == 8 && format.layout == ChromaLayout::k420) header.siting = "jpeg";
    return header;
}

// One contact-sheet tile: the frame and, under it, its centre enlarged.
RgbImage sheet_tile(const RgbImage& frame, const std::string& caption) {
    const int32_t cw = frame.width / kZoom, ch = frame.height / kZoom;
    const RgbImage crop = enlarge(frame, (frame.width - cw) / 2, (frame.height - ch) / 2, cw, ch, kZoom);
    RgbImage tile(frame.width, frame.height + crop.height);
    blit(tile, frame, 0, 0);
    blit(tile, crop, 0, frame.height);
    return with_caption(tile, caption);
}

// A tile's caption, short enough for its width: "3 UNIFORM-PAIR  Y40 C20",
// "1 DITHER" (the modes without noise use no strengths).
std::string tile_caption(const std::array<int32_t, 3>& tracks) {
    const std::string mode = std::to_string(tracks[0]) + " " + mode_info(tracks[0]).short_name;
    if (mode_info(tracks[0]).texture == NoiseTexture::none) return mode;
    return mode + "  Y" + std::to_string(tracks[1]) + " C" + std::to_string(tracks[2]);
}

RgbImage contact_sheet(const std::vector<RgbImage>& tiles) {
    const int columns = 4, gap = 4;
    const int rows = (static_cast<int>(tiles.size()) + columns - 1) / columns;
    const int32_t tw = tiles[0].width, th = tiles[0].height;
    RgbImage sheet(columns * tw + (columns - 1) * gap, rows * th + (rows - 1) * gap, {24, 24, 24});
    for (size_t i = 0; i < tiles.size(); ++i)
        blit(sheet, tiles[i], static_cast<int32_t>(i % columns) * (tw + gap),
             static_cast<int32_t>(i / columns) * (th + gap));
    return sheet;
}

std::string format_number(double v, int decimals) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    return buffer;
}

}  // namespace

int run_demo(const DemoOptions& options) {
    const std::string& dir = options.directory;
    auto module = open_module(options.module);
    for (int32_t m : {0, kModeCount - 1})
        module->set_tracks({m, options.luma, options.chroma});  // checks the strengths
    if (options.seed) module->set_seed(*options.seed);
    std::vector<std::string> names = {"source.y4m", "contact-sheet.png"};
    for (int m = 0; m < kModeCount; ++m) names.push_back(mode_file_name(m));
    OutputRules rules;
    rules.overwrite = options.overwrite;
    if (!options.input.empty()) {
        if (const auto identity = identify_input(options.input)) rules.inputs.push_back(*identity);
        rules.standard_input_read = options.input == "-";
    }
    DemoFolder folder(dir, names, rules);

    // The built-in clip, or the first frames of the input.
    FrameFormat source_format = demo_clip_format();
    std::vector<Frame> source;
    std::string source_name = "the demo clip";
    std::string damage;  // a warning when the input is damaged within its first frames
    if (options.input.empty()) {
        for (int t = 0; t < kFrames; ++t) source.push_back(make_demo_frame(source_format, t, kFrames));
    } else {
        MediaInput input(options.input);
        UpToDamage from(input.source());
        source_format = from.format();
        source_name = from.name();
        PackedFrame packed;
        FrameInfo info;
        while (static_cast<int>(source.size()) < kFrames && from.read_frame(packed, info)) {
            source.emplace_back();
            unpack_frame(packed, source_format, source.back());
        }
        if (source.empty()) throw Error(source_name + " has no frames");
        if (from.damaged()) damage = from.damage_warning(dir + "/source.y4m and the demo");
    }
    const int frames = static_cast<int>(source.size());
    const int sheet_frame = std::min(kSheetFrame, frames - 1);
    {
        OutputFile out(folder.path("source.y4m"), folder.rules());
        Y4mWriter writer(out.file(), out.name(), clip_header(source_format));
        for (const Frame& f : source) writer.write_frame(f);
        out.commit();
        folder.written(out);
    }

    // What each mode added is measured on the frames as written: against
    // the frames mode 0 wrote, which are the source plainly converted.
    std::vector<RgbImage> tiles;
    std::vector<Frame> plain;
    WrittenNoise added[kModeCount];
    FrameFormat out_format;
    FrameAverage rounded(source_format.plane_samples(0), source_format.depth, kOutputDepth);
    FrameAverage dithered(source_format.plane_samples(0), source_format.depth, kOutputDepth);
    for (int m = 0; m < kModeCount; ++m) {
        module->set_tracks({m, options.luma, options.chroma});
        FilterPipeline pipeline(*module, source_format, kOutputDepth);
        pipeline.set_source_name(source_name);
        out_format = pipeline.converter().output_format();
        OutputFile out(folder.path(mode_file_name(m)), folder.rules());
        Y4mWriter writer(out.file(), out.name(), clip_header(out_format));
        Frame filtered;
        for (int t = 0; t < frames; ++t) {
            pipeline.run(source[t], filtered, t);
            writer.write_frame(filtered);
            if (m == 0) plain.push_back(filtered);
            added[m].add_frame(filtered, plain[t], out_format);
            if (m == 0) rounded.add(source[t].planes[0], filtered.planes[0]);
            if (m == 1) dithered.add(source[t].planes[0], filtered.planes[0]);
            if (t == sheet_frame)
                tiles.push_back(sheet_tile(frame_to_rgb(filtered, out_format), tile_caption(module->tracks())));
        }
        out.commit();
        folder.written(out);
    }
    // The ladder: the sheet's frame at each strength, every run from the
    // same start of the random source when the module takes a seed.
    for (int32_t luma : kLadder) {
        module->set_tracks({kLadderMode, luma, chroma_for_luma(luma)});
        if (options.seed || module->can_seed()) module->set_seed(options.seed ? *options.seed : 1);
        FilterPipeline pipeline(*module, source_format, kOutputDepth);
        pipeline.set_source_name(source_name);
        Frame filtered;
        for (int t = 0; t <= sheet_frame; ++t) pipeline.run(source[t], filtered, t);
        char grain[48];
        std::snprintf(grain, sizeof grain, " GRAIN %.1f", grain_sd_in_codes(kLadderMode, luma, 0, out_format));
        tiles.push_back(sheet_tile(frame_to_rgb(filtered, out_format), tile_caption(module->tracks()) + grain));
    }
    module->finish();
    {
        OutputFile out(folder.path("contact-sheet.png"), folder.rules());
        write_png(contact_sheet(tiles), out.file(), out.name());
        out.commit();
        folder.written(out);
    }

    const std::string written = std::to_string(kOutputDepth) + "-bit " + layout_name(out_format.layout);
    std::printf("demo: %d frames of %dx%d %s %d-bit, filtered to %d-bit, luma strength %d, chroma strength %d\n",
                frames, source_format.width, source_format.height, layout_name(source_format.layout),
                source_format.depth, kOutputDepth, options.luma, options.chroma);
    std::printf("noise as written: each mode's %s files minus those of mode 0 (plain conversion),\n"
                "standard deviation in filter units (luma 4096 = black to white), measured (expected):\n",
                written.c_str());
    std::printf("  mode  %-13s %-18s %-18s %-18s\n", "", "Y sd", "Cb sd", "Cr sd");
    for (int m = 0; m < kModeCount; ++m) {
        const ModeInfo& info = mode_info(m);
        std::string cells[3];
        for (int c = 0; c < 3; ++c) {
            const ComponentStats& s = added[m].component[c];
            const int strength = c == 0 ? options.luma : options.chroma;
            const double expected = expected_written_sd(info, strength, c, out_format);
            if (m == 1)
                cells[c] = format_number(s.sd(), 2) + " (mean " + format_number(s.mean(), 2) + ")";
            else
                cells[c] = format_number(s.sd(), 2) + " (" + format_number(expected, 2) + ")";
        }
        std::printf("  %d     %-13s %-18s %-18s %-18s\n", m, info.short_name, cells[0].c_str(),
                    cells[1].c_str(), cells[2].c_str());
    }
    std::printf("  expected: the mode's deviation per pixel (%.2f luma, %.2f chroma for uniform noise, %d and %d\n"
                "  for Gaussian), chroma averaged down to %s (white noise keeps 1/2 of its deviation,\n"
                "  pair noise 0.61, box noise 3/4), the filter's truncation of each noise value toward zero\n"
                "  and the rounding to %d-bit codes. Mode 1 adds 0 to %d to every sample; what shows in the\n"
                "  files is its mean and spread.\n",
                mode_info(2).sd_per_strength * options.luma, mode_info(2).sd_per_strength * options.chroma,
                options.luma, options.chroma, layout_name(out_format.layout), kOutputDepth, kDitherMax);
    const FrameAverage::Result d = dithered.result(), t = rounded.result();
    std::printf("mode 1: average of the %d dithered %d-bit frames against the %d-bit source, luma, in %d-bit codes:\n",
                frames, kOutputDepth, source_format.depth, source_format.depth);
    std::printf("  dithered:   mean error %+.2f, RMS error %.2f\n", d.mean_error, d.rms_error);
    std::printf("  rounded:    mean error %+.2f, RMS error %.2f (mode 0, plain rounding to %d bits)\n",
                t.mean_error, t.rms_error, kOutputDepth);
    std::printf("contact-sheet.png: the modes at frame %d (each over its centre enlarged %dx), then mode %d at luma\n"
                "strengths %d, %d, %d and %d (chroma half), GRAIN: the luma sd in 8-bit codes\n",
                sheet_frame, kZoom, kLadderMode, kLadder[0], kLadder[1], kLadder[2], kLadder[3]);
    std::printf("files in %s/: source.y4m, mode0-off.y4m .. mode7-gauss-box.y4m, contact-sheet.png\n",
                dir.c_str());
    folder.keep();
    if (damage.empty()) return 0;
    warn(damage);
    return kExitDamagedInput;
}

}  // namespace tavrik
