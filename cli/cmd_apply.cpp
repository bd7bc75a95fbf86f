// tavrik apply: a video through the filter, frame by frame: a YUV4MPEG2
// stream, or any video file through FFmpeg's libraries (media_io.h).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>

#include "cli/commands.h"
#include "media/av_library.h"
#include "common/error.h"
#include "cli/grain_by_decoder.h"
#include "cli/grain_request.h"
#include "media/frame_range.h"
#include "media/media_io.h"
#include "media/y4m_stream.h"
#include "cli/module_setup.h"
#include "cli/progress.h"
#include "pipeline/pipeline.h"
#include "pipeline/stream_pipeline.h"
#include "cli/strength_units.h"
#include "media/up_to_damage.h"
#include "parallel/thread_pool.h"
#include "common/warning.h"

namespace tavrik {

namespace {

std::string span_text(const FrameSpan& span) {
    return std::to_string(span.first) + ":" + (span.open_ended() ? "" : std::to_string(span.end));
}

// A part written alone holds the video only: says so when the input has
// more, which the join takes from the input again.
void note_left_out(MediaInput& input) {
    const AvFile* av = input.av_source();
    if (av == nullptr || !av->holds_more_than_video()) return;
    note("--frames writes the video alone: the other streams and chapters of " + av->name() +
         " are left out (add them when joining the parts: docs/segments.md)");
}

// pass_over_frames with the noise field's rebuild on a pool of the run's
// threads, as the run's own rebuilds are (the same bytes as one thread).
bool jump_to_frame(FilterModule& module, const FrameFormat& format, int64_t first, const std::string& name,
                   std::optional<int> threads) {
    if (first <= 0) return true;
    const ThreadPool pool(threads ? *threads : default_thread_count());
    struct Loan {
        FilterModule& module;
        ~Loan() { module.set_runner(nullptr); }
    } loan{module};
    module.set_runner(pool.runner());
    return pass_over_frames(module, format, first, name);
}

}  // namespace

int run_apply(const ApplyOptions& options) {
    // Every option is checked before any input is opened or read, so a
    // mistake is reported at once even when the input is a slow pipe. A
    // depth that some layouts lack is checked against the input's once its
    // header is read.
    if (options.threads && (*options.threads < 1 || *options.threads > kMaxThreads))
        throw UsageError("--threads takes a whole number from 1 to " + std::to_string(kMaxThreads) + " (not " +
                         std::to_string(*options.threads) + ")");
    if (options.depth && !is_supported_depth(ChromaLayout::k420, false, *options.depth))
        throw UsageError("--depth takes " + supported_depths(ChromaLayout::k420, false) + " (not " +
                         std::to_string(*options.depth) + ")");
    if (!options.output_options.pixel_format.empty()) av_library().pixel_format_depth(options.output_options.pixel_format);
    if (options.input.empty() || options.output.empty())
        throw UsageError(std::string(options.input.empty() ? "IN" : "OUT") +
                         " is empty: give a file name, or - for standard input or output");
    show_libav_log(options.verbose);
    OutputOptions output_options = options.grain_by_decoder ? grain_by_decoder_output(options) : options.output_options;
    auto module = open_module(options.filter.module);
    apply_filter_options(*module, options.filter);
    warn_about_settings(*module, options.filter);
    // Grain signalled to the decoder: the filter paints nothing (mode 0).
    const std::array<int32_t, 3> tracks = module->tracks();
    if (options.grain_by_decoder) {
        if (options.filter.seed && *options.filter.seed > kMaxGrainSeed)
            throw UsageError("--seed takes 0 to " + std::to_string(kMaxGrainSeed) + " with --grain-by-decoder (not " +
                             std::to_string(*options.filter.seed) + ")");
        const std::string warning = check_grain_mode(tracks);
        if (!warning.empty()) warn(warning);
        module->set_tracks({0, tracks[1], tracks[2]});
    }

    MediaInput input(options.input, options.stream, options.allow_playlists);
    // A damaged or truncated input gives the frames before the damage.
    UpToDamage source(input.source());
    const FrameFormat& format = source.format();
    if (options.depth && !is_supported_depth(format.layout, format.alpha, *options.depth))
        throw Error("--depth " + std::to_string(*options.depth) + " is not supported for C" +
                    colour_tag(format.layout, format.depth, "", format.alpha) + " streams of " + source.name() +
                    " (use " + supported_depths(format.layout, format.alpha) + ")");
    // A layout asked for with --pix-fmt takes its depth from the filter's
    // own conversion where the input's layout has it (mode 1 dithers to
    // it); libswscale then changes only what the depth does not.
    int depth = options.depth ? *options.depth : format.depth;
    if (!options.depth && !options.output_options.pixel_format.empty()) {
        const int wanted = av_library().pixel_format_depth(options.output_options.pixel_format);
        if (is_supported_depth(format.layout, format.alpha, wanted)) depth = wanted;
    }
    const std::string dither = dither_warning(module->tracks(), format, depth);
    if (!dither.empty()) warn(dither);
    const FrameConverter converter(format, depth, best_conversion_path(), rounding_for_mode(module->tracks()[0]));
    // The encoder and the container are checked here, before any frame is
    // read and before the output file is made.
    // Then the question on an existing output, if any: the input is never
    // written over.
    OutputRules rules;
    rules.overwrite = options.overwrite;
    if (const auto identity = input.identity()) rules.inputs.push_back(*identity);
    rules.standard_input_read = options.input == "-";
    const std::optional<FrameSpan>& span = options.frames;
    std::unique_ptr<DecoderGrainTable> table;
    if (options.grain_by_decoder) {
        const auto seed = static_cast<uint16_t>(options.filter.seed.value_or(1));
        table = std::make_unique<DecoderGrainTable>(tracks, converter.output_format(),
                                                    part_grain_seed(seed, span ? span->first : 0), output_options);
    }
    MediaOutput output(options.output, output_options, input, converter.output_format(), rules);
    // A container with no frame is no file that libavformat reads back
    // (Matroska's is not), so an empty stretch is written only as
    // YUV4MPEG2, whose header alone is a valid stream.
    const bool writes_video_file = dynamic_cast<Y4mSink*>(&output.sink()) == nullptr;
    if (span && span->empty() && writes_video_file)
        throw UsageError("--frames " + span_text(*span) + " is empty: a video file needs a frame (a YUV4MPEG2 "
                         "output gets its header alone); leave the part out");

    // --frames: the stretch A to B - 1 of the whole run. In modes 0 and 2
    // to 7 the filter jumps to where the run stands at frame A and the
    // input is sought there (a libav file) or read without filtering
    // (YUV4MPEG2); where the filter cannot jump (mode 1, whose dither
    // follows the pictures), frames 0 to A - 1 are read, filtered and not
    // written. An empty stretch reads nothing.
    std::optional<FrameRangeSource> range;
    std::optional<DropFirstFrames> dropped;
    FrameSource* frames_in = &source;
    FrameSink* frames_out = &output.sink();
    int64_t first_run = 0;  // the input's frame that the run's first frame is
    if (span) {
        if (!options.quiet) note_left_out(input);
        if (span->empty() || jump_to_frame(*module, format, span->first, source.name(), options.threads)) {
            range.emplace(source, input.av_source(), span->first, span->end);
            first_run = span->first;
        } else {
            range.emplace(source, nullptr, 0, span->end);
            dropped.emplace(output.sink(), span->first);
            frames_out = &*dropped;
            if (!options.quiet)
                note(std::string(module->tracks()[0] == 1 ? "mode 1's dither follows the pictures"
                                                          : "this module cannot jump over frames") +
                     ": frames 0 to " + std::to_string(span->first - 1) + " of " + source.name() +
                     " are read and filtered, not written");
        }
        frames_in = &*range;
    }

    // On a terminal, with the progress line: what the strengths mean in the
    // output's codes. A script's standard error keeps its one line per
    // failure.
    const bool terminal = !options.quiet && isatty(STDERR_FILENO);
    if (terminal) {
        std::fflush(stdout);
        std::fprintf(stderr, "tavrik: %s\n", strengths_meaning(tracks, converter.output_format()).c_str());
    }
    int64_t expected = source.info().frame_count;
    if (span && expected >= 0) {
        const int64_t end = span->open_ended() ? expected : std::min(expected, span->end);
        expected = std::max<int64_t>(0, end - first_run);
    }
    Progress progress(terminal, expected);

    // The frames' buffers are made as the first frame's data arrives: a
    // header that promises huge frames and has none behind it costs no
    // more than what was read. Frames are written in order, so a failure
    // comes after the frames before it: the count written names its frame.
    StreamSettings settings;
    settings.threads = options.threads ? *options.threads : default_thread_count();
    settings.threads_asked = options.threads.has_value();
    settings.stop_input = [&input] { input.stop_reading(); };
    settings.first_index = first_run;
    int64_t written = 0;
    try {
        run_stream(*frames_in, *frames_out, *module, converter, settings, source.name(), [&](int64_t done) {
            written = done;
            progress.update(done);
        });
    } catch (const std::bad_alloc&) {
        throw Error("out of memory at frame " + std::to_string(first_run + written) + " of " + source.name() + " (" +
                    std::to_string(format.width) + "x" + std::to_string(format.height) + ")");
    }
    // A stretch that starts past the input's end is a mistake in the
    // split: the part is not kept (a damaged input is reported as such
    // below). One that ends past it ends with the input.
    if (range && range->started_past_end() && !source.damaged())
        throw UsageError("--frames " + span_text(*span) + " starts past the end of " + source.name() +
                         ", which has " + std::to_string(range->frames_seen()) + " frames");
    // A video file with no frame is not one that libavformat reads back.
    if (range && range->frames_seen() <= span->first && writes_video_file && !source.damaged())
        throw UsageError("--frames " + span_text(*span) + " holds no frame of " + source.name() + ", which has " +
                         std::to_string(range->frames_seen()) + " frames: a video file needs one (leave the part out)");
    // A part whose first frame lies past the damage has nothing to give.
    const int64_t first_frame = span ? span->first : 0;
    if (span && source.damaged() && source.damaged_frame() <= first_frame)
        throw Error(source.damage() + "; --frames " + span_text(*span) + " starts past the damage: nothing written");
    module->finish();
    output.commit();
    progress.finish(written);
    if (!source.damaged()) return 0;
    warn(source.damage_warning(output.name(), first_frame));
    return kExitDamagedInput;
}

}  // namespace tavrik
