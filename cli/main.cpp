// tavrik: the command-line host of the tavrik filter module.
#include <CLI/CLI.hpp>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "common/arguments.h"
#include "cli/commands.h"
#include "common/error.h"
#include "cli/strength_units.h"
#include "common/text_encoding.h"
#include "media/y4m.h"

namespace {

// An exception that escapes everything (one thrown while the option
// parser's own static objects are built, before main, or from a
// destructor) still ends the program with one line and status 1, instead
// of the runtime's abort message.
[[noreturn]] void report_uncaught_exception() {
    // This text stays when terminate was reached with no active exception, or with one that is not
    // a std::exception.
    const char* what = "internal error";
    try {
        // A terminate handler can learn the exception's type only by rethrowing it inside a try.
        // With no current exception nothing is thrown and the defaults stand.
        if (std::exception_ptr escaped = std::current_exception()) std::rethrow_exception(escaped);
    } catch (const std::bad_alloc&) {
        what = "out of memory";
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "tavrik: %s\n", what);
    // std::_Exit skips static destructors and atexit handlers, so no shutdown code can throw and
    // re-enter this handler.
    std::_Exit(1);
}

// Installed before any other static object of the program is built.
struct UncaughtExceptionReport {
    // std::set_terminate applies to the whole process, so the handler also covers exceptions
    // escaping main or any destructor.
    UncaughtExceptionReport() { std::set_terminate(report_uncaught_exception); }
};
// GCC and Clang reserve init_priority values below 101, so 101 is the earliest construction a
// program may request among prioritised static objects.
__attribute__((init_priority(101))) const UncaughtExceptionReport uncaught_exception_report;

// The trackbar ranges of the filter, for help texts and for reading the
// numbers; the module's own ranges are checked again once it is loaded.
constexpr int64_t kModeMax = 7;
// kStrengthMax bounds --luma, --chroma and --strengths, and through max_grain it also bounds
// --grain and its help text.
constexpr int64_t kStrengthMax = 256;

// Numeric options are taken as text and read by arguments.h, so that a
// mistake is reported in this program's words, naming the option and its
// range.
struct TextOption {
    std::string text;
    CLI::Option* option = nullptr;
    // given() is false both before registration and when the option never appeared. That keeps the
    // defaults in the options structs when an option is absent.
    bool given() const { return option != nullptr && option->count() > 0; }
};

void add_text_option(CLI::App* command, TextOption& target, const std::string& name, const std::string& help,
                     const std::string& type = "INT") {
    // type_name only sets the placeholder shown in help. The value is still stored as raw text for
    // the arguments.h parsers.
    target.option = command->add_option(name, target.text, help)->type_name(type);
}

void add_module_option(CLI::App* command, std::string& module) {
    command->add_option("--module", module, "Filter module to load (default: tavrik.so next to tavrik)");
}

void add_seed_option(CLI::App* command, TextOption& seed) {
    add_text_option(command, seed, "--seed",
                    "The random source's starting value, 0 to 4294967295 (default: the filter's own, 1); "
                    "another seed gives other grain");
}

// The options that set the filter: trackbars, grain size, seed.
struct FilterArguments {
    // Each command gets its own instance, because CLI11 keeps a reference to every bound string
    // and one set of strings cannot serve two commands.
    TextOption mode, luma, chroma, preset, grain, seed;
};

void add_filter_options(CLI::App* command, std::string& module, FilterArguments& a) {
    add_module_option(command, module);
    add_text_option(command, a.mode, "--mode", "Mode 0 to 7 (see `tavrik info`); 5 when --grain or --preset is given");
    add_text_option(command, a.luma, "--luma", "Luma strength 0 to 256, in the filter's units (default 0)");
    add_text_option(command, a.chroma, "--chroma",
                    "Chroma strength 0 to 256 (default 0; with --grain or --preset: half the luma strength)");
    add_text_option(command, a.preset, "--preset",
                    "Grain size by name: light (sd 1 code), medium (2) or heavy (4); sets the luma strength for the mode",
                    "NAME");
    char grain_help[200];
    // The buffer holds 200 bytes and snprintf cuts the help text at that size. max_grain at
    // strength 256 gives the upper limit for modes 5 to 7 (mode 5) and for modes 2 to 4 (mode 2).
    std::snprintf(grain_help, sizeof grain_help,
                  "Luma grain's standard deviation in 8-bit codes, e.g. 1.5: 0 to %.1f in modes 5 to 7 (the default), "
                  "to %.1f in modes 2 to 4; sets the nearest luma strength for the mode",
                  tavrik::max_grain(5, kStrengthMax), tavrik::max_grain(2, kStrengthMax));
    add_text_option(command, a.grain, "--grain", grain_help, "SD");
    add_seed_option(command, a.seed);
}

uint32_t read_seed(const TextOption& seed) {
    // The range check keeps the value within 0 to UINT32_MAX, so the cast to uint32_t cannot wrap.
    return static_cast<uint32_t>(tavrik::parse_whole_number("--seed", seed.text, 0, UINT32_MAX));
}

void read_filter_options(const FilterArguments& a, tavrik::FilterOptions& filter) {
    using tavrik::parse_whole_number;
    // Each field is written only when its option appeared, so an absent option leaves the
    // FilterOptions default in place.
    if (a.mode.given()) filter.mode = static_cast<int32_t>(parse_whole_number("--mode", a.mode.text, 0, kModeMax));
    if (a.luma.given())
        filter.luma = static_cast<int32_t>(parse_whole_number("--luma", a.luma.text, 0, kStrengthMax));
    if (a.chroma.given())
        filter.chroma = static_cast<int32_t>(parse_whole_number("--chroma", a.chroma.text, 0, kStrengthMax));
    if (a.preset.given()) {
        tavrik::find_grain_preset(a.preset.text);  // checks the name
        filter.preset = a.preset.text;
    }
    // The most of any mode here; the mode's own most is checked once the
    // mode is known (resolve_tracks).
    if (a.grain.given())
        filter.grain = tavrik::parse_decimal("--grain", a.grain.text, 0.0, tavrik::max_grain(2, kStrengthMax));
    if (a.seed.given()) filter.seed = read_seed(a.seed);
}

// --audio and --subtitles: copy, `transcode` (encode or convert) or none.
tavrik::StreamTreatment read_stream_treatment(const std::string& option, const std::string& value,
                                              const std::string& transcode) {
    // Matching is exact and case-sensitive. For example, --audio encode gives kTranscode and
    // --audio Copy throws.
    if (value == "copy") return tavrik::StreamTreatment::kCopy;
    if (value == transcode) return tavrik::StreamTreatment::kTranscode;
    if (value == "none") return tavrik::StreamTreatment::kLeaveOut;
    throw tavrik::UsageError(option + " takes copy, " + transcode + " or none (not '" + value + "')");
}

// -y and -n: whether an existing output file is replaced.
struct OverwriteFlags {
    // Both false means ask, and both true is refused by read_overwrite_flags.
    bool yes = false, no = false;
};

void add_overwrite_flags(CLI::App* command, OverwriteFlags& flags, const std::string& what) {
    command->add_flag("-y,--overwrite", flags.yes, "Replace " + what + " without asking");
    command->add_flag("-n", flags.no,
                      "Never replace " + what + " (exit 2). Without -y or -n, tavrik asks on a terminal, and "
                      "refuses when standard input is not a terminal");
}

tavrik::Overwrite read_overwrite_flags(const OverwriteFlags& flags) {
    if (flags.yes && flags.no) throw tavrik::UsageError("-y and -n say opposite things; give one");
    return flags.yes ? tavrik::Overwrite::always : flags.no ? tavrik::Overwrite::never : tavrik::Overwrite::ask;
}

// grain-table --layout: the chroma layouts AV1 has.
tavrik::ChromaLayout read_grain_layout(const std::string& text) {
    if (text == "420") return tavrik::ChromaLayout::k420;
    if (text == "422") return tavrik::ChromaLayout::k422;
    if (text == "444") return tavrik::ChromaLayout::k444;
    if (text == "mono") return tavrik::ChromaLayout::kMono;
    // 4:1:1 has no word here, so --layout can never select it.
    throw tavrik::UsageError("--layout takes 420, 422, 444 or mono (not '" + text + "')");
}

// An output path given on the command line must name something.
void require_path(const std::string& path, const std::string& what) {
    // Only an empty word given to the option reaches here, e.g. -o ''.
    if (path.empty()) throw tavrik::UsageError(what + " is empty: give a file name, or - for standard output");
}

// A picture's output path: "-", something that is not a file (a device, a
// FIFO), or a name ending in .png.
bool is_png_path(const std::string& path) {
    struct stat st {};
    // "-" skips stat. A device or FIFO passes whatever its name is. A missing file fails stat, and
    // a regular file or directory falls through to the name check.
    if (path == "-" || (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) return true;
    // A name shorter than four characters cannot end in .png.
    if (path.size() < 4) return false;
    std::string end = path.substr(path.size() - 4);
    // Only ASCII capitals are lowered, so "OUT.PNG" matches.
    for (char& c : end) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return end == ".png";
}

// One line on standard error, with whatever came from input files or the
// command line made safe to print. Escaping needs memory; without it the
// line says so rather than print unchecked bytes.
void report_error(const std::string& message) noexcept {
    // Flushing stdout first puts earlier normal output ahead of the error when both streams share
    // a terminal.
    std::fflush(stdout);
    try {
        // printable and the string concatenation can throw bad_alloc, which the catch below turns
        // into a fixed line.
        const std::string line = "tavrik: " + tavrik::printable(message) + "\n";
        std::fputs(line.c_str(), stderr);
    } catch (...) {
        // Writing a literal needs no allocation, so this fallback cannot fail the same way.
        std::fputs("tavrik: out of memory\n", stderr);
    }
}

// What a command printed must have reached standard output: a full disk or
// a closed pipe is a failure, not a silent loss.
int check_standard_output() {
    // errno is cleared so that a stale value is not reported. When ferror comes from an earlier
    // failed write and fflush sets nothing, errno stays 0 and the message carries no reason.
    errno = 0;
    const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
    if (!failed) return 0;
    const int error = errno;
    report_error(std::string("cannot write standard output") + (error != 0 ? ": " + std::string(std::strerror(error)) : ""));
    // run_command_line returns this status in place of the command's own whenever standard output
    // failed.
    return tavrik::kExitRunFailure;
}

// Help and version texts, written through standard output's stream so
// that a failure to write them is seen (check_standard_output).
int print_parser_text(CLI::App& app, const CLI::Error& e) {
    std::ostringstream text, errors;
    // app.exit writes help or version text to the first stream and error text to the second.
    // Copying them through stdio makes a write failure visible to check_standard_output.
    // app.exit's own return value is ignored; the status comes only from the write check.
    app.exit(e, text, errors);
    std::fputs(text.str().c_str(), stdout);
    std::fputs(errors.str().c_str(), stderr);
    return check_standard_output();
}

// The parser's own messages, in this program's words where they are about
// the user's arguments.
std::string parse_error_message(const CLI::ParseError& e) {
    const std::string what = e.what();
    const std::string required = " is required";
    // The suffix must have something before it. For example, "OUT is required" becomes "OUT is
    // missing".
    if (what.size() > required.size() && what.compare(what.size() - required.size(), required.size(), required) == 0)
        return what.substr(0, what.size() - required.size()) + " is missing";
    return what;
}

// Arguments nobody took: options the command does not know, stray words.
void refuse_extras(const CLI::App* command) {
    if (command == nullptr) return;
    // remaining() holds what allow_extras let through: options the command does not know and stray
    // words.
    const std::vector<std::string> extras = command->remaining();
    if (!extras.empty())
        throw tavrik::UsageError(tavrik::unexpected_arguments_message(extras) + " for " + command->get_name() +
                                 " (see tavrik " + command->get_name() + " --help)");
}

}  // namespace

int run_command_line(int argc, char** argv) {
    // A closed pipe downstream becomes a write error with a message, not a
    // silent death by signal. So does a write past the file size limit
    // (ulimit -f): it fails with EFBIG and the run cleans up as after a
    // full disk, instead of dying with its temporary file left behind.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);

    // This list applies to 4:2:0 without alpha. It is used in --depth's help text and in its error
    // message.
    const std::string depths = tavrik::supported_depths(tavrik::ChromaLayout::k420, false);
    const std::string threads_range = "1 to " + std::to_string(tavrik::kMaxThreads);

    CLI::App app{"tavrik: puts grain on video through the tavrik filter module"};
    app.set_version_flag("--version", "tavrik " TAVRIK_VERSION);
    // Running with no command is a parse error, reported below.
    app.require_subcommand(1);

    tavrik::FilterOptions info_options;
    FilterArguments info_arguments;
    CLI::App* info = app.add_subcommand("info", "Show the filter's name, trackbars, modes, presets and what "
                                                "strengths mean in 8-bit codes");
    add_filter_options(info, info_options.module, info_arguments);

    tavrik::ApplyOptions apply_options;
    FilterArguments apply_arguments;
    TextOption apply_depth, apply_threads, apply_stream;
    CLI::App* apply = app.add_subcommand("apply", "Filter a video file or a YUV4MPEG2 stream (- for standard input/output)");
    const std::string exit_status =
        "Exit status: 0 done; 1 a failure; 2 a usage mistake, or an existing output not replaced; 3 a damaged or "
        "truncated input, whose frames before the damage were written (a warning names the frame); killed by a "
        "signal: stopped, its temporary files removed.";
    // Setting the footer on both makes the top-level help and apply's help each list the exit
    // statuses.
    app.footer(exit_status);
    apply->footer(exit_status);
    add_filter_options(apply, apply_options.filter.module, apply_arguments);
    add_text_option(apply, apply_depth, "--depth",
                    "Output bit depth: " + depths + " (mono: no 14; 4:1:1 and alpha: 8 only; default: the input's)");
    add_text_option(apply, apply_threads, "--threads",
                    "Threads converting frames, " + threads_range +
                        " (default: one per processor, at most 8, fewer if the system allows fewer; 1: no threads)");
    apply->add_flag("-q,--quiet", apply_options.quiet, "No progress line, no line on the settings");
    apply->add_flag("-v,--verbose", apply_options.verbose,
                    "Also the messages of FFmpeg's libraries and of the encoders (x264, x265, SVT-AV1...)");
    OverwriteFlags apply_overwrite;
    add_overwrite_flags(apply, apply_overwrite, "an existing OUT");
    add_text_option(apply, apply_stream, "--stream",
                    "Index of the video stream of IN to filter (default: the best one, as ffmpeg picks it)");
    apply->add_flag("--allow-playlists", apply_options.allow_playlists,
                    "Let IN be a playlist or list of files (HLS, ffconcat, DASH...) and read the local files it names "
                    "(default: refused; only IN is read)");
    apply->add_option("--container", apply_options.output_options.container,
                      "Container of OUT, as ffmpeg names it (default: from OUT's extension)");
    apply->add_option("--codec", apply_options.output_options.encoder.codec,
                      "Video encoder of OUT, as ffmpeg names it (default: see docs/containers.md)");
    std::string apply_audio, apply_subtitles;
    apply->add_option("--audio", apply_audio,
                      "copy (default), encode (with the container's usual codec: AAC for MP4) or none: "
                      "what becomes of IN's audio streams")
        ->type_name("WHAT");
    apply->add_option("--subtitles", apply_subtitles,
                      "copy (default), convert (text subtitles to the container's own text format: mov_text for "
                      "MP4) or none: what becomes of IN's subtitle streams")
        ->type_name("WHAT");
    apply->add_option("--pix-fmt", apply_options.output_options.pixel_format,
                      "Pixel format OUT's video is written in, converted after filtering, e.g. yuv420p "
                      "(default: the filtered frames' own; sets the depth unless --depth is given)")
        ->type_name("NAME");
    std::vector<std::string> codec_options;
    // allow_extra_args(false) makes each --codec-option take exactly one word. The last policy
    // set, TakeAll, keeps every repetition in order.
    apply->add_option("--codec-option", codec_options, "key=value for the encoder (repeatable)")
        ->allow_extra_args(false)
        ->take_last()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    apply->add_flag("--grain-by-decoder", apply_options.grain_by_decoder,
                    "Paint nothing: encode the clean picture with libaom-av1 and a film-grain table of these "
                    "settings, so that the AV1 decoder makes the grain (modes 2 to 7; --seed 0 to 65535; see tavrik "
                    "grain-table)");
    TextOption apply_frames;
    add_text_option(apply, apply_frames, "--frames",
                    "Only frames A to B - 1 (from 0; A: or :B leaves a side open), exactly as the whole run writes "
                    "them, so that parts rendered apart join into the whole run (docs/segments.md). Modes 2-7 jump "
                    "to A; mode 1 decodes and dithers frames 0 to A - 1 without writing them, which costs their "
                    "decoding. The video alone: no audio, subtitles or chapters",
                    "A:B");
    // A missing IN or OUT raises CLI11's "is required", which parse_error_message rewrites to "is
    // missing".
    apply->add_option("IN", apply_options.input, "Input video file, or .y4m, or - for YUV4MPEG2 on standard input")
        ->required();
    apply->add_option("OUT", apply_options.output,
                      "Output video file (container from its extension), .y4m, or - for YUV4MPEG2 on standard output")
        ->required();

    tavrik::PreviewOptions preview_options;
    FilterArguments preview_arguments;
    TextOption preview_frame, preview_strengths, preview_crop;
    CLI::App* preview = app.add_subcommand("preview", "Write one filtered frame as a PNG");
    add_filter_options(preview, preview_options.filter.module, preview_arguments);
    preview->add_option("-i,--input", preview_options.input, "Input video file or .y4m (default: a built-in test picture)");
    add_text_option(preview, preview_frame, "--frame",
                    "Frame to show, counting from 0, with the grain a whole run gives it (modes 2-7 jump there; "
                    "mode 1 decodes and dithers every frame before it)");
    preview->add_flag("--compare", preview_options.compare,
                      "Original and filtered side by side, the same region of each at 1:1");
    add_text_option(preview, preview_strengths, "--strengths",
                    "Up to 6 luma strengths side by side on one sheet, e.g. 20,40,80 (chroma: half of each; "
                    "mode 5 unless --mode)",
                    "S,S,...");
    add_text_option(preview, preview_crop, "--crop", "The region shown (default: the centre)", "X,Y,W,H");
    preview->add_flag("--full-size", preview_options.full_size,
                      "Whole frames and crops enlarged 4x, instead of a sheet that fits a 1920-pixel-wide screen "
                      "at 1:1");
    // capture_default_str makes the help show the default already held in preview_options.output.
    preview->add_option("-o,--output", preview_options.output, "PNG to write (a .png name, or -)")
        ->capture_default_str();
    OverwriteFlags preview_overwrite;
    add_overwrite_flags(preview, preview_overwrite, "an existing PNG");

    tavrik::DemoOptions demo_options;
    TextOption demo_luma, demo_chroma, demo_seed;
    CLI::App* demo = app.add_subcommand("demo", "Run a built-in clip through all eight modes");
    add_module_option(demo, demo_options.module);
    demo->add_option("-i,--input", demo_options.input,
                     "Video file or .y4m whose first 24 frames to use (default: a built-in clip)");
    demo->add_option("-o,--output", demo_options.directory, "Folder for the results")->capture_default_str();
    add_text_option(demo, demo_luma, "--luma", "Luma strength 0 to 256 for the noise modes (default 40)");
    add_text_option(demo, demo_chroma, "--chroma", "Chroma strength 0 to 256 for the noise modes (default 20)");
    add_seed_option(demo, demo_seed);
    OverwriteFlags demo_overwrite;
    add_overwrite_flags(demo, demo_overwrite, "the files of an earlier demo in the folder");

    tavrik::GrainTableOptions table_options;
    FilterArguments table_arguments;
    TextOption table_layout, table_depth, table_duration;
    CLI::App* grain_table = app.add_subcommand(
        "grain-table", "Write an AV1 film-grain table (libaom's text form) that makes the decoder synthesise "
                       "this grain (modes 2 to 7)");
    add_filter_options(grain_table, table_options.filter.module, table_arguments);
    // Only the help text changes. read_filter_options still reads --seed up to 4294967295 for this
    // command.
    table_arguments.seed.option->description(
        "The decoder's random source's starting value, 0 to 65535 (default 1); another seed gives other grain");
    grain_table->add_option("-i,--input", table_options.input,
                            "The video the table is for: its chroma layout, depth and length");
    add_text_option(grain_table, table_layout, "--layout", "Chroma layout: 420 (default), 422, 444 or mono", "LAYOUT");
    add_text_option(grain_table, table_depth, "--depth", "Bit depth of the AV1 stream: 8 (default), 10 or 12");
    add_text_option(grain_table, table_duration, "--duration", "Length of the stream in seconds", "SECONDS");
    grain_table->add_option("-o,--output", table_options.output, "Table file to write (default: - for standard output)");
    OverwriteFlags table_overwrite;
    add_overwrite_flags(grain_table, table_overwrite, "an existing table file");

    // With extras allowed, unknown options and stray words survive parsing. refuse_extras and the
    // app.remaining() check then name them in this program's words, with a pointer to the right
    // help.
    for (CLI::App* command : {&app, info, apply, preview, demo, grain_table}) command->allow_extras();

    // CLI11 would only say that a subcommand is required; name the stray word.
    const std::string first = argc > 1 ? argv[1] : "";
    // Only argv[1] is checked. For example, "tavrik aply" is refused here, while "tavrik --frames"
    // starts with '-' and is left to the parser.
    if (!first.empty() && first[0] != '-' && first != "info" && first != "apply" && first != "preview" &&
        first != "demo" && first != "grain-table") {
        report_error("unknown command '" + first + "' (commands: info, apply, preview, demo, grain-table)");
        return tavrik::kExitUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return print_parser_text(app, e);
    } catch (const CLI::CallForAllHelp& e) {
        return print_parser_text(app, e);
    } catch (const CLI::CallForVersion& e) {
        return print_parser_text(app, e);
    } catch (const CLI::ParseError& e) {
        // The help to see is the command's, when one was given.
        const bool command_given = first == "info" || first == "apply" || first == "preview" || first == "demo";
        report_error(parse_error_message(e) + " (see tavrik " + (command_given ? first + " " : "") + "--help)");
        return tavrik::kExitUsage;
    }

    // Every failure ends here as one line; the commands end their progress
    // line on the way out, so the message starts a line of its own.
    int status = 0;
    try {
        // These are words the top level received that no command claimed.
        if (!app.remaining().empty())
            throw tavrik::UsageError(tavrik::unexpected_arguments_message(app.remaining()) + " (see tavrik --help)");
        // A subcommand tests true only when it was parsed, so exactly one branch runs.
        if (*info) {
            refuse_extras(info);
            read_filter_options(info_arguments, info_options);
            tavrik::run_info(info_options);
        } else if (*apply) {
            refuse_extras(apply);
            read_filter_options(apply_arguments, apply_options.filter);
            if (apply_depth.given()) {
                // The 1 to 16 range first refuses non-numbers and wild values. is_supported_depth
                // then narrows to the list in depths, so e.g. 9 gets "--depth takes ... (not 9)".
                const int64_t d = tavrik::parse_whole_number("--depth", apply_depth.text, 1, 16);
                if (!tavrik::is_supported_depth(tavrik::ChromaLayout::k420, false, static_cast<int>(d)))
                    throw tavrik::UsageError("--depth takes " + depths + " (not " + apply_depth.text + ")");
                apply_options.depth = static_cast<int>(d);
            }
            if (apply_threads.given())
                apply_options.threads =
                    static_cast<int>(tavrik::parse_whole_number("--threads", apply_threads.text, 1, tavrik::kMaxThreads));
            if (apply_stream.given())
                apply_options.stream =
                    static_cast<int>(tavrik::parse_whole_number("--stream", apply_stream.text, 0, INT32_MAX));
            // An empty string means the option was absent, which leaves the default treatment in
            // output_options.
            if (!apply_audio.empty())
                apply_options.output_options.audio = read_stream_treatment("--audio", apply_audio, "encode");
            if (!apply_subtitles.empty())
                apply_options.output_options.subtitles =
                    read_stream_treatment("--subtitles", apply_subtitles, "convert");
            if (apply_frames.given()) {
                apply_options.frames = tavrik::parse_frame_span("--frames", apply_frames.text);
                // With --frames, --audio and --subtitles may only be absent or none. For example,
                // --audio copy --frames 0:10 is refused. Comparing pointers tells which option to
                // name.
                for (const std::string* given : {&apply_audio, &apply_subtitles})
                    if (!given->empty() && *given != "none")
                        throw tavrik::UsageError(std::string(given == &apply_audio ? "--audio " : "--subtitles ") +
                                                 *given +
                                                 ": --frames writes the video alone; add the other streams when "
                                                 "joining the parts (docs/segments.md)");
                apply_options.output_options.video_only = true;
            }
            for (const std::string& o : codec_options) {
                // The split happens at the first '=', so the value may hold more of them or be
                // empty. For example, x265-params=a=1 gives key x265-params and value a=1, and
                // "crf=" gives an empty value. Both "=5" and "crf" are refused.
                const size_t equals = o.find('=');
                if (equals == std::string::npos || equals == 0)
                    throw tavrik::UsageError("--codec-option " + o + ": give it as key=value");
                apply_options.output_options.encoder.options.emplace_back(o.substr(0, equals), o.substr(equals + 1));
            }
            // Overwrite flags are read last, so a -y/-n conflict is reported only once every other
            // option has been read without error.
            apply_options.overwrite = read_overwrite_flags(apply_overwrite);
            // run_apply's status, e.g. 3 for damaged input as the footer says, is returned unless
            // writing standard output fails.
            status = tavrik::run_apply(apply_options);
        } else if (*preview) {
            refuse_extras(preview);
            read_filter_options(preview_arguments, preview_options.filter);
            if (preview_frame.given())
                preview_options.frame = tavrik::parse_whole_number("--frame", preview_frame.text, 0, INT32_MAX);
            if (preview_strengths.given())
                for (int64_t s : tavrik::parse_number_list("--strengths", preview_strengths.text, 0, kStrengthMax, 6, false))
                    preview_options.strengths.push_back(static_cast<int32_t>(s));
            if (preview_crop.given()) {
                // v holds X, Y, W and H in that order, each 0 to 65536. X and Y may be 0, but a
                // zero width or height is refused next.
                const auto v = tavrik::parse_number_list("--crop", preview_crop.text, 0, 1 << 16, 4, true);
                if (v[2] == 0 || v[3] == 0) throw tavrik::UsageError("--crop needs a width and height of 1 or more");
                preview_options.crop = tavrik::Region{static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]),
                                                    static_cast<int32_t>(v[2]), static_cast<int32_t>(v[3])};
            }
            // The empty check comes first so that an empty name gets its own message rather than
            // the PNG one.
            require_path(preview_options.output, "--output");
            if (!is_png_path(preview_options.output))
                throw tavrik::UsageError("preview writes PNG: give --output a name ending in .png (not '" +
                                         preview_options.output + "')");
            preview_options.overwrite = read_overwrite_flags(preview_overwrite);
            tavrik::run_preview(preview_options);
        } else if (*demo) {
            refuse_extras(demo);
            if (demo_luma.given())
                demo_options.luma = static_cast<int32_t>(tavrik::parse_whole_number("--luma", demo_luma.text, 0, kStrengthMax));
            if (demo_chroma.given())
                demo_options.chroma =
                    static_cast<int32_t>(tavrik::parse_whole_number("--chroma", demo_chroma.text, 0, kStrengthMax));
            if (demo_seed.given()) demo_options.seed = read_seed(demo_seed);
            // demo writes several files, so both the empty name and "-" for standard output are
            // refused.
            if (demo_options.directory.empty() || demo_options.directory == "-")
                throw tavrik::UsageError("demo writes several files: give --output a folder name (not '" +
                                         demo_options.directory + "')");
            demo_options.overwrite = read_overwrite_flags(demo_overwrite);
            status = tavrik::run_demo(demo_options);
        } else if (*grain_table) {
            refuse_extras(grain_table);
            read_filter_options(table_arguments, table_options.filter);
            if (table_layout.given()) table_options.layout = read_grain_layout(table_layout.text);
            if (table_depth.given())
                table_options.depth = static_cast<int>(tavrik::parse_whole_number("--depth", table_depth.text, 8, 12));
            if (table_duration.given())
                table_options.duration = tavrik::parse_decimal("--duration", table_duration.text, 0.001, 1e7);
            table_options.overwrite = read_overwrite_flags(table_overwrite);
            tavrik::run_grain_table(table_options);
        }
    } catch (const tavrik::UsageError& e) {
        report_error(e.what());
        return tavrik::kExitUsage;
    } catch (const std::bad_alloc&) {
        report_error("out of memory");
        return tavrik::kExitRunFailure;
    } catch (const std::exception& e) {
        report_error(e.what());
        return tavrik::kExitRunFailure;
    }
    // This point is reached only after a command returned normally. A failed write then outranks
    // the command's status, e.g. a closed pipe after apply returned 0 gives kExitRunFailure.
    const int written = check_standard_output();
    return written != 0 ? written : status;
}

int main(int argc, char** argv) {
    // Building the option parser allocates too: running out of memory there
    // is reported like anywhere else, on one line, never as an abort.
    try {
        // Only bad_alloc is caught here. Any other exception escaping run_command_line goes to
        // report_uncaught_exception through the terminate handler and still ends with status 1.
        return run_command_line(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("tavrik: out of memory\n", stderr);
        return 1;
    }
}
