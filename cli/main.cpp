// tavrik: the command-line host of the tavrik filter module.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "commands.h"
#include "error.h"
#include "text_encoding.h"

namespace {

// An exception that escapes everything (one thrown while the option
// parser's own static objects are built, before main, or from a
// destructor) still ends the program with one line and status 1, instead
// of the runtime's abort message.
[[noreturn]] void report_uncaught_exception() {
    const char* what = "internal error";
    try {
        if (std::exception_ptr escaped = std::current_exception()) std::rethrow_exception(escaped);
    } catch (const std::bad_alloc&) {
        what = "out of memory";
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "tavrik: %s\n", what);
    std::_Exit(1);
}

// Installed before any other static object of the program is built.
struct UncaughtExceptionReport {
    UncaughtExceptionReport() { std::set_terminate(report_uncaught_exception); }
};
__attribute__((init_priority(101))) const UncaughtExceptionReport uncaught_exception_report;

void add_module_option(CLI::App* command, std::string& module) {
    command->add_option("--module", module, "Filter module to load (default: tavrik.so next to tavrik)");
}

// Trackbar options; their ranges are the module's and are checked once it
// is loaded.
void add_filter_options(CLI::App* command, tavrik::FilterOptions& filter, CLI::Option*& mode,
                        CLI::Option*& luma, CLI::Option*& chroma, int32_t values[3]) {
    add_module_option(command, filter.module);
    mode = command->add_option("--mode", values[0], "Mode 0..7 (see `tavrik info`)");
    luma = command->add_option("--luma", values[1], "Luma strength 0..256");
    chroma = command->add_option("--chroma", values[2], "Chroma strength 0..256");
}

// One line on standard error, with whatever came from input files or the
// command line made safe to print. Escaping needs memory; without it the
// line says so rather than print unchecked bytes.
void report_error(const std::string& message) noexcept {
    std::fflush(stdout);
    try {
        const std::string line = "tavrik: " + tavrik::printable(message) + "\n";
        std::fputs(line.c_str(), stderr);
    } catch (...) {
        std::fputs("tavrik: out of memory\n", stderr);
    }
}

void take_filter_values(tavrik::FilterOptions& filter, const CLI::Option* mode,
                        const CLI::Option* luma, const CLI::Option* chroma, const int32_t values[3]) {
    if (mode->count()) filter.mode = values[0];
    if (luma->count()) filter.luma = values[1];
    if (chroma->count()) filter.chroma = values[2];
}

}  // namespace

int run_command_line(int argc, char** argv) {
    // A closed pipe downstream becomes a write error with a message, not a
    // silent death by signal.
    std::signal(SIGPIPE, SIG_IGN);

    CLI::App app{"tavrik: puts grain on video through the tavrik filter module"};
    app.set_version_flag("--version", "tavrik " TAVRIK_VERSION);
    app.require_subcommand(1);

    std::string info_module;
    CLI::App* info = app.add_subcommand("info", "Show the filter's name, trackbars and modes");
    add_module_option(info, info_module);

    tavrik::ApplyOptions apply_options;
    int32_t apply_values[3] = {0, 0, 0};
    int apply_depth = 0;
    CLI::Option *apply_mode, *apply_luma, *apply_chroma;
    CLI::App* apply = app.add_subcommand("apply", "Filter a video file or a YUV4MPEG2 stream (- for standard input/output)");
    add_filter_options(apply, apply_options.filter, apply_mode, apply_luma, apply_chroma, apply_values);
    CLI::Option* depth = apply->add_option("--depth", apply_depth, "Output bit depth: 8, 10, 12 or 16 (default: the input's)");
    int apply_threads = 0;
    CLI::Option* threads = apply->add_option(
        "--threads", apply_threads, "Threads converting frames (default: one per processor, at most 8; 1: no threads)");
    apply->add_flag("-q,--quiet", apply_options.quiet, "No progress line");
    int apply_stream = 0;
    CLI::Option* stream = apply->add_option(
        "--stream", apply_stream, "Index of the video stream of IN to filter (default: the best one, as ffmpeg picks it)");
    apply->add_option("--container", apply_options.output_options.container,
                      "Container of OUT, as ffmpeg names it (default: from OUT's extension)");
    apply->add_option("--codec", apply_options.output_options.encoder.codec,
                      "Video encoder of OUT, as ffmpeg names it (default: see docs/containers.md)");
    std::vector<std::string> codec_options;
    apply->add_option("--codec-option", codec_options, "key=value for the encoder (repeatable)")
        ->allow_extra_args(false)
        ->take_last()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    apply->add_option("IN", apply_options.input, "Input video file, or .y4m, or - for YUV4MPEG2 on standard input")
        ->required();
    apply->add_option("OUT", apply_options.output,
                      "Output video file (container from its extension), .y4m, or - for YUV4MPEG2 on standard output")
        ->required();

    tavrik::PreviewOptions preview_options;
    int32_t preview_values[3] = {0, 0, 0};
    CLI::Option *preview_mode, *preview_luma, *preview_chroma;
    CLI::App* preview = app.add_subcommand("preview", "Write one filtered frame as a PNG");
    add_filter_options(preview, preview_options.filter, preview_mode, preview_luma, preview_chroma, preview_values);
    preview->add_option("-i,--input", preview_options.input, "Input video file or .y4m (default: a built-in test picture)");
    preview->add_option("--frame", preview_options.frame, "Frame to show, counting from 0");
    preview->add_flag("--compare", preview_options.compare, "Original and filtered side by side, with enlarged crops");
    preview->add_option("-o,--output", preview_options.output, "PNG to write")->capture_default_str();

    tavrik::DemoOptions demo_options;
    CLI::App* demo = app.add_subcommand("demo", "Run a built-in clip through all eight modes");
    add_module_option(demo, demo_options.module);
    demo->add_option("-i,--input", demo_options.input,
                     "Video file or .y4m whose first 24 frames to use (default: a built-in clip)");
    demo->add_option("-o,--output", demo_options.directory, "Folder for the results")->capture_default_str();
    demo->add_option("--luma", demo_options.luma, "Luma strength for the noise modes")->capture_default_str();
    demo->add_option("--chroma", demo_options.chroma, "Chroma strength for the noise modes")->capture_default_str();

    // CLI11 would only say that a subcommand is required; name the stray word.
    const std::string first = argc > 1 ? argv[1] : "";
    if (!first.empty() && first[0] != '-' && first != "info" && first != "apply" && first != "preview" &&
        first != "demo") {
        report_error("unknown command '" + first + "' (commands: info, apply, preview, demo)");
        return tavrik::kExitUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        report_error(std::string(e.what()) + " (see tavrik --help)");
        return tavrik::kExitUsage;
    }

    // Every failure ends here as one line; the commands end their progress
    // line on the way out, so the message starts a line of its own.
    try {
        if (*info) {
            tavrik::run_info(info_module);
        } else if (*apply) {
            take_filter_values(apply_options.filter, apply_mode, apply_luma, apply_chroma, apply_values);
            if (depth->count()) apply_options.depth = apply_depth;
            if (threads->count()) apply_options.threads = apply_threads;
            if (stream->count()) apply_options.stream = apply_stream;
            for (const std::string& o : codec_options) {
                const size_t equals = o.find('=');
                if (equals == std::string::npos || equals == 0)
                    throw tavrik::UsageError("--codec-option " + o + ": give it as key=value");
                apply_options.output_options.encoder.options.emplace_back(o.substr(0, equals), o.substr(equals + 1));
            }
            tavrik::run_apply(apply_options);
        } else if (*preview) {
            take_filter_values(preview_options.filter, preview_mode, preview_luma, preview_chroma, preview_values);
            tavrik::run_preview(preview_options);
        } else if (*demo) {
            tavrik::run_demo(demo_options);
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
    return 0;
}

int main(int argc, char** argv) {
    // Building the option parser allocates too: running out of memory there
    // is reported like anywhere else, on one line, never as an abort.
    try {
        return run_command_line(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("tavrik: out of memory\n", stderr);
        return 1;
    }
}
