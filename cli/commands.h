// cli/: the top of the command-line host: main(), the subcommands (this
// header, cmd_*.cpp), the module's settings from the options
// (module_setup.h), strengths in codes (strength_units.h), film-grain tables
// for the settings (grain_request.h, grain_by_decoder.h) and progress lines.
// It may include every room below it: pipeline/, pictures/, pixels/, media/,
// files/, common/, and grain_table/.
//
// The subcommands of `tavrik`. Each takes its parsed options, does its
// work, and throws Error with a one-line message on any failure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/arguments.h"
#include "pictures/image.h"
#include "files/output_file.h"
#include "media/output_options.h"
#include "media/y4m.h"

namespace tavrik {

// Trackbar values as given on the command line; unset ones take the
// module's defaults. A grain size (--grain, or a --preset's) sets the luma
// strength for the mode, and the chroma strength unless it is given.
struct FilterOptions {
    std::string module;  // empty: tavrik.so next to the executable
    std::optional<int32_t> mode, luma, chroma;
    std::optional<std::string> preset;  // light, medium, heavy
    std::optional<double> grain;        // luma grain sd in 8-bit codes
    std::optional<uint32_t> seed;       // the random source's starting value
};

// Most threads `apply --threads` takes.
constexpr int kMaxThreads = 64;

struct ApplyOptions {
    FilterOptions filter;
    std::optional<int> depth;  // output bit depth; unset: the input's
    std::optional<int> threads;  // threads converting; 1: all in turn on one; unset: one per processor
    bool quiet = false;
    bool verbose = false;  // -v: the libraries' and encoders' own messages too
    Overwrite overwrite = Overwrite::ask;  // an existing OUT: -y, -n
    std::string input, output;  // "-" for standard input / output
    std::optional<int> stream;  // --stream: the video stream of a file to filter
    bool allow_playlists = false;  // --allow-playlists: a playlist may read the local files it names
    OutputOptions output_options;  // --container, --codec, --codec-option
    bool grain_by_decoder = false;  // the grain as a film-grain table for an AV1 encoder, nothing painted
    // --frames A:B: only frames A to B - 1, byte for byte as the whole run
    // writes them.
    std::optional<FrameSpan> frames;
};

// tavrik grain-table: the film-grain table for the filter's settings.
struct GrainTableOptions {
    FilterOptions filter;
    std::string input;                  // -i: the stream whose layout, depth and length to take
    std::optional<ChromaLayout> layout;  // --layout, --depth, --duration (seconds): given or replacing the input's
    std::optional<int> depth;
    std::optional<double> duration;
    std::string output = "-";
    Overwrite overwrite = Overwrite::ask;  // -y / -n
};

struct PreviewOptions {
    FilterOptions filter;
    std::string input;  // empty: the built-in test picture
    int64_t frame = 0;
    bool compare = false;
    std::vector<int32_t> strengths;  // luma strengths side by side (chroma: half); empty: one picture
    std::optional<Region> crop;      // the region shown (and, with --strengths, the one compared)
    bool full_size = false;          // whole frames and 4x crops instead of a sheet for a 1920-wide screen
    std::string output = "tavrik-preview.png";
    Overwrite overwrite = Overwrite::ask;
};

struct DemoOptions {
    std::string module;
    std::optional<uint32_t> seed;
    std::string input;  // empty: the built-in clip; else its first 24 frames
    std::string directory = "tavrik-demo";
    int32_t luma = 40;
    int32_t chroma = 20;
    Overwrite overwrite = Overwrite::ask;  // earlier demo files in the folder
};

// `filter`: settings whose meaning to state, if any are given.
void run_info(const FilterOptions& filter);
// apply and demo return their exit status: 0, or kExitDamagedInput when
// the input was damaged partway and the frames before the damage were
// used (a warning names the frame).
int run_apply(const ApplyOptions& options);
void run_preview(const PreviewOptions& options);
int run_demo(const DemoOptions& options);
void run_grain_table(const GrainTableOptions& options);

}  // namespace tavrik
