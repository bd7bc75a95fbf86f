// What `tavrik apply` writes into a video file, beyond the frames: the
// video's timing (a frame rate's time base, so that AVI counts frames and
// H.264 declares its real rate), the fate of the other streams (--audio,
// --subtitles), the layout the video is written in (--pix-fmt), and every
// mistake that would make an unreadable or unwritable file refused before
// the output exists: encoder options that change the encoder's layout,
// codecs a container cannot hold (a table over the common containers and
// encoders), streams that appear partway through the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <string>
#include <vector>

#include "cli_test_support.h"

namespace {

using namespace tavrik_cli_test;

constexpr char kNeedsFfmpeg[] =
    "ffmpeg and ffprobe are not installed: the container tests need them (bash scripts/install_deps.sh ffmpeg)";

// Fields of the first video stream (a transport stream lists it again
// under its program: the first line only).
std::string video_field(const std::string& file, const std::string& field) {
    std::string v = probe(file, "-select_streams v:0 -show_entries stream=" + field + " -of csv=p=0");
    v = v.substr(0, v.find('\n'));
    while (!v.empty() && v.back() == ',') v.pop_back();
    return v;
}

std::string frame_count(const std::string& file) { return video_field(file, "nb_read_frames -count_frames"); }

// Codec names of a file's streams, in order: "h264,aac".
std::string stream_codecs(const std::string& file) {
    std::string v = probe(file, "-show_entries stream=codec_name -of csv=p=0");
    std::replace(v.begin(), v.end(), '\n', ',');
    while (!v.empty() && v.back() == ',') v.pop_back();
    return v;
}

class OutputContainer : public ScratchDir {
protected:
    // Makes `name` in the folder with ffmpeg `arguments` (before the name).
    void make(const std::string& name, const std::string& arguments) {
        const std::string command = "cd " + quoted(dir_.string()) + " && ffmpeg -nostdin -v error -y " + arguments +
                                    " " + quoted(name);
        ASSERT_EQ(run_shell(command), 0) << command;
    }
    // Runs tavrik in the folder, so messages name the files as given.
    RunResult apply(std::vector<std::string> args) {
        args.insert(args.begin(), {"apply", "-q"});
        const std::string cwd = fs::current_path().string();
        fs::current_path(dir_);
        const RunResult r = run_tool(args);
        fs::current_path(cwd);
        return r;
    }
    // A refusal: exit 2, one line in tavrik's own words that says `what`,
    // no advice meant for ffmpeg's command line, and no file left behind.
    void expect_refused(const std::vector<std::string>& args, const std::string& what) {
        const std::vector<std::string> before = files();
        const RunResult r = apply(args);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_EQ(r.err.rfind("tavrik: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
        EXPECT_NE(r.err.find(what), std::string::npos) << r.err;
        for (const char* foreign : {"-strict", "allow_raw_vfw", "experimental"})
            EXPECT_EQ(r.err.find(foreign), std::string::npos) << r.err;
        EXPECT_EQ(files(), before) << "nothing is left behind";
    }
};

// ---- The video's timing ----

struct TimingCase {
    const char* name;
    const char* rate;
    std::vector<std::string> options;
    const char* output;
    const char* time_base;  // wanted in the output
    const char* frame_rate;
};

class VideoTiming : public OutputContainer, public ::testing::WithParamInterface<TimingCase> {};

// An AVI counts time in frames: one tick a frame, as many frames as the
// input has (not one chunk per tick of the input's container).
TEST_P(VideoTiming, AviCountsFramesAtTheInputsRate) {
    ASSERT_TRUE(have_program("ffmpeg") && have_program("ffprobe")) << kNeedsFfmpeg;
    const TimingCase c = GetParam();
    make("in.mp4", std::string("-f lavfi -i testsrc2=size=96x64:rate=") + c.rate + " -frames:v 31 -c:v libx264");
    std::vector<std::string> args = c.options;
    args.push_back("in.mp4");
    args.push_back(c.output);
    const RunResult r = apply(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(video_field(path(c.output), "time_base"), c.time_base);
    EXPECT_EQ(video_field(path(c.output), "avg_frame_rate"), c.frame_rate);
    EXPECT_EQ(frame_count(path(c.output)), "31");
}

const TimingCase kTimings[] = {
    {"avi_30", "30", {"--preset", "light"}, "out.avi", "1/30", "30/1"},
    {"avi_30_utvideo", "30", {"--preset", "light", "--codec", "utvideo"}, "out.avi", "1/30", "30/1"},
    {"avi_23_976_utvideo", "24000/1001", {"--codec", "utvideo"}, "out.avi", "1001/24000", "24000/1001"},
    {"avi_23_976", "24000/1001", {}, "out.avi", "1001/24000", "24000/1001"},
};

INSTANTIATE_TEST_SUITE_P(Rates, VideoTiming, ::testing::ValuesIn(kTimings),
                         [](const ::testing::TestParamInfo<TimingCase>& info) { return std::string(info.param.name); });

// The H.264 stream's own timing information states the frame rate: copied
// out of the MP4 into a raw stream it probes at 30 fps, and every packet
// has a duration.
TEST_F(OutputContainer, H264DeclaresTheRealFrameRate) {
    ASSERT_TRUE(have_program("ffmpeg") && have_program("ffprobe")) << kNeedsFfmpeg;
    make("in.mp4", "-f lavfi -i testsrc2=size=96x64:rate=30 -frames:v 20 -c:v libx264");
    const RunResult r = apply({"--preset", "light", "in.mp4", "out.mp4"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(video_field(path("out.mp4"), "time_base"), video_field(path("in.mp4"), "time_base"));
    make("raw.h264", "-i out.mp4 -c copy");
    EXPECT_EQ(video_field(path("raw.h264"), "r_frame_rate"), "30/1");
    const std::string durations = probe(path("raw.h264"), "-show_entries packet=duration_time -of csv=p=0");
    EXPECT_EQ(std::count(durations.begin(), durations.end(), '\n'), 20) << durations;
    EXPECT_EQ(durations.find("N/A"), std::string::npos) << durations;
}

// ---- The other streams, and the video's layout ----

// A ProRes .mov with PCM audio into MP4: refused by default with the
// options that solve it; encoded to AAC, or left out, as asked.
TEST_F(OutputContainer, AudioTheContainerCannotHoldIsEncodedOrLeftOut) {
    ASSERT_TRUE(have_program("ffmpeg") && have_program("ffprobe")) << kNeedsFfmpeg;
    make("in.mov", "-f lavfi -i testsrc2=size=96x64:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                   "-ac 2 -t 1 -c:v prores -c:a pcm_s16le");
    expect_refused({"in.mov", "out.mp4"},
                   "the mp4 container cannot hold stream 1 of in.mov (audio, pcm_s16le): --audio encode writes it as "
                   "aac, --audio none leaves it out");
    RunResult r = apply({"--audio", "encode", "--codec", "libx264", "in.mov", "out.mp4"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(stream_codecs(path("out.mp4")), "h264,aac");
    const std::string audio =
        probe(path("out.mp4"), "-select_streams a:0 -show_entries stream=sample_rate,channels,duration -of csv=p=0");
    EXPECT_EQ(audio.substr(0, 8), "48000,2,") << audio;
    EXPECT_NEAR(std::stod(audio.substr(8)), 1.0, 0.05) << audio;
    const std::string rate = probe(path("out.mp4"), "-select_streams a:0 -show_entries stream=bit_rate -of csv=p=0");
    EXPECT_GT(std::stol(rate), 96000) << "a rate that keeps stereo sound clean";
    r = apply({"--audio", "none", "--codec", "libx264", "in.mov", "none.mp4"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(stream_codecs(path("none.mp4")), "h264");
}

// SubRip into MP4: refused by default, converted to mov_text with its
// texts and times, or left out.
TEST_F(OutputContainer, SubtitlesAreConvertedToTheContainersTextFormat) {
    ASSERT_TRUE(have_program("ffmpeg") && have_program("ffprobe")) << kNeedsFfmpeg;
    write_file(path("subs.srt"), "1\n00:00:00,500 --> 00:00:01,200\nGrain\n\n2\n00:00:01,300 --> 00:00:01,800\nand more\n\n");
    make("in.mkv", "-f lavfi -i testsrc2=size=96x64:rate=25 -i subs.srt -t 2 -c:v libx264 -c:s srt");
    expect_refused({"in.mkv", "out.mp4"},
                   "the mp4 container cannot hold stream 1 of in.mkv (subtitle, subrip): --subtitles convert writes "
                   "it as mov_text, --subtitles none leaves it out");
    RunResult r = apply({"--subtitles", "convert", "in.mkv", "out.mp4"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(stream_codecs(path("out.mp4")), "h264,mov_text");
    EXPECT_EQ(capture("ffmpeg -nostdin -v error -i " + quoted(path("out.mp4")) + " -map 0:s -f srt -"),
              read_file(path("subs.srt")));
    r = apply({"--subtitles", "none", "in.mkv", "none.mp4"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(stream_codecs(path("none.mp4")), "h264");
    expect_refused({"--subtitles", "encode", "in.mkv", "bad.mp4"}, "--subtitles takes copy, convert or none");
    expect_refused({"--audio", "convert", "in.mkv", "bad.mp4"}, "--audio takes copy, encode or none");
}

// 4:2:0 from a 4:2:2 10-bit source: the depth by the filter's own
// conversion, the chroma by libswscale after filtering. Mode 0 passes
// the frames unchanged, so the luma written is ffmpeg's luma of the
// input taken to 8 bits the same way (losslessly encoded on both sides).
TEST_F(OutputContainer, PixelFormatIsConvertedAfterFiltering) {
    ASSERT_TRUE(have_program("ffmpeg") && have_program("ffprobe")) << kNeedsFfmpeg;
    make("in.mkv", "-f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 5 -c:v ffv1 -pix_fmt yuv422p");
    RunResult r = apply({"--mode", "0", "--codec", "ffv1", "--pix-fmt", "yuv420p", "in.mkv", "out.mkv"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(video_field(path("out.mkv"), "pix_fmt"), "yuv420p");
    EXPECT_EQ(frame_count(path("out.mkv")), "5");
    const auto luma = [&](const std::string& file) {
        return capture("ffmpeg -nostdin -v error -i " + quoted(path(file)) + " -vf extractplanes=y -f framemd5 -");
    };
    EXPECT_EQ(luma("out.mkv"), luma("in.mkv"));
    // The chroma: close to ffmpeg's own 4:2:0 of the input's 4:2:2 (their
    // filters round differently).
    const std::string psnr = capture("ffmpeg -nostdin -i " + quoted(path("out.mkv")) + " -i " + quoted(path("in.mkv")) +
                                     " -lavfi '[1]format=yuv420p[b];[0][b]psnr' -f null - 2>&1");
    const size_t u = psnr.find(" u:");
    ASSERT_NE(u, std::string::npos) << psnr;
    EXPECT_GT(std::stod(psnr.substr(u + 3)), 40.0) << psnr;

    make("in10.mkv", "-f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 5 -c:v libx264 -pix_fmt yuv422p10le");
    r = apply({"--pix-fmt", "yuv420p", "in10.mkv", "out.mp4"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(video_field(path("out.mp4"), "pix_fmt,profile"), "High,yuv420p");

    expect_refused({"--codec", "mpeg2video", "--pix-fmt", "yuv444p", "in.mkv", "bad.mpg"},
                   "encoder mpeg2video does not take yuv444p (it takes yuv420p, yuv422p)");
    expect_refused({"--pix-fmt", "rgb24", "in.mkv", "bad.mkv"}, "--pix-fmt rgb24: the video is written in a YUV");
    expect_refused({"--pix-fmt", "nonesuch", "in.mkv", "bad.mkv"}, "--pix-fmt nonesuch: no such pixel format");
}

// An encoder option that changes the encoder's layout or size after
// tavrik chose it would have the encoder read the frames as something
// else (a heap overrun, a crash or garbage chroma): refused.
struct LayoutOptionCase {
    const char* name;
    const char* input_format;
    const char* option;
    const char* message;
};

class EncoderLayoutOption : public OutputContainer, public ::testing::WithParamInterface<LayoutOptionCase> {};

TEST_P(EncoderLayoutOption, IsRefusedBeforeTheOutputIsMade) {
    ASSERT_TRUE(have_program("ffmpeg")) << kNeedsFfmpeg;
    const LayoutOptionCase c = GetParam();
    make("in.mkv", std::string("-f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 3 -c:v ffv1 -pix_fmt ") +
                       c.input_format);
    expect_refused({"--codec", "libx264", "--codec-option", c.option, "in.mkv", "out.mp4"}, c.message);
}

const LayoutOptionCase kLayoutOptions[] = {
    {"yuv420p_on_444", "yuv444p", "pixel_format=yuv420p",
     "pixel format to yuv420p, but its frames are yuv444p (ask for another layout with --pix-fmt)"},
    {"gray_on_444", "yuv444p", "pixel_format=gray", "pixel format to gray, but its frames are yuv444p"},
    {"yuv444p_on_420", "yuv420p", "pixel_format=yuv444p", "pixel format to yuv444p, but its frames are yuv420p"},
    {"size", "yuv420p", "video_size=320x240", "frame size to 320x240, but its frames are 96x64"},
};

INSTANTIATE_TEST_SUITE_P(Options, EncoderLayoutOption, ::testing::ValuesIn(kLayoutOptions),
                         [](const ::testing::TestParamInfo<LayoutOptionCase>& info) {
                             return std::string(info.param.name);
                         });

// Streams the container cannot hold, found before the output exists, in
// tavrik's words (not the muxer's advice for ffmpeg's command line).
TEST_F(OutputContainer, StreamsTheContainerCannotHoldAreRefusedFirst) {
    ASSERT_TRUE(have_program("ffmpeg")) << kNeedsFfmpeg;
    make("flac.mkv", "-f lavfi -i testsrc2=size=96x64:rate=25 -f lavfi -i sine -t 0.4 -c:v libx264 -c:a flac");
    expect_refused({"flac.mkv", "out.mp4"},
                   "the mp4 container cannot hold stream 1 of flac.mkv (audio, flac): --audio encode writes it as aac");
    make("aac.mp4", "-f lavfi -i testsrc2=size=96x64:rate=25 -f lavfi -i sine -t 0.4 -c:v libx264 -c:a aac");
    expect_refused({"aac.mp4", "out.mpg"},
                   "the mpeg container cannot hold stream 1 of aac.mp4 (audio, aac): --audio encode writes it as mp2");
    expect_refused({"aac.mp4", "out.h264"},
                   "the h264 container cannot hold stream 1 of aac.mp4 (audio, aac): --audio none leaves it out");
    make("v10.mkv", "-f lavfi -i testsrc2=size=96x64:rate=25 -t 0.4 -c:v libx264 -pix_fmt yuv420p10le");
    expect_refused({"--codec", "rawvideo", "v10.mkv", "out.mkv"},
                   "the matroska container cannot hold rawvideo video in yuv420p10le (encoder rawvideo)");
    // Each of these, as asked, makes a readable file.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--audio", "encode", "flac.mkv", "flac.mp4"},
          std::vector<std::string>{"--audio", "encode", "aac.mp4", "aac.mpg"},
          std::vector<std::string>{"--audio", "none", "aac.mp4", "aac.h264"},
          std::vector<std::string>{"--codec", "rawvideo", "v10.mkv", "v10.nut"}}) {
        const RunResult r = apply(args);
        ASSERT_EQ(r.exit_code, 0) << args.back() << ": " << r.err;
        EXPECT_EQ(frame_count(path(args.back())), "10") << args.back();
    }
    EXPECT_EQ(stream_codecs(path("flac.mp4")), "h264,aac");
    EXPECT_EQ(stream_codecs(path("aac.mpg")), "h264,mp2");
}

// ---- Every common container with every common encoder ----

struct Encoder {
    const char* name;
    const char* codec;  // as ffprobe names what it writes
    const char* layout;  // --pix-fmt, for an encoder that takes no 8-bit 4:2:0
};

// One AV1 encoder: libaom-av1 only where libsvtav1 is missing.
const Encoder kEncoders[] = {
    {"libx264", "h264", ""},     {"libx265", "hevc", ""},          {"ffv1", "ffv1", ""},
    {"utvideo", "utvideo", ""},  {"rawvideo", "rawvideo", ""},     {"prores", "prores", "yuv422p10le"},
    {"libvpx-vp9", "vp9", ""},   {"libsvtav1", "av1", ""},         {"libaom-av1", "av1", ""},
};

const char* const kContainers[] = {"mp4", "mkv", "mov", "webm", "avi", "ts", "m2ts", "mpg", "h264", "nut"};

bool have_encoder(const std::string& name) {
    static const std::string list = capture("ffmpeg -hide_banner -encoders 2>/dev/null");
    return list.find(" " + name + " ") != std::string::npos;
}

// Each pair either makes a file whose video reads back as the encoder's
// codec, every frame of it, or is refused before the output exists; never
// a file written as something no reader finds. H.264 goes into MPEG
// transport and program streams by default. The runs go four at a time.
TEST_F(OutputContainer, EveryContainerWithEveryEncoderWritesReadableVideoOrRefuses) {
    ASSERT_TRUE(have_program("ffmpeg") && have_program("ffprobe")) << kNeedsFfmpeg;
#ifdef TAVRIK_SANITIZED
    // libx265 3.5 leaks a few blocks of its own on every run (allocated in
    // its FrameFilter::init, freed by nobody): not this program's leak.
    write_file(path("lsan.supp"), "leak:libx265.so\n");
    struct Restore {
        std::string old;
        bool had;
        ~Restore() { had ? setenv("LSAN_OPTIONS", old.c_str(), 1) : unsetenv("LSAN_OPTIONS"); }
    } restore{getenv("LSAN_OPTIONS") ? getenv("LSAN_OPTIONS") : "", getenv("LSAN_OPTIONS") != nullptr};
    setenv("LSAN_OPTIONS", (restore.old + (restore.had ? ":" : "") + "suppressions=" + path("lsan.supp")).c_str(), 1);
#endif
    make("in.mkv", "-f lavfi -i testsrc2=size=64x64:rate=25 -frames:v 3 -c:v libx264");
    struct Run {
        std::string encoder, codec, out;
        std::vector<std::string> args;
        RunResult result{};
        std::string readback, frames;
        bool left_behind = false;
    };
    std::vector<Run> runs;
    std::string missing;
    for (const Encoder& e : kEncoders) {
        const std::string name = e.name;
        if (!have_encoder(name) || (name == "libaom-av1" && have_encoder("libsvtav1"))) {
            missing += " " + name;
            continue;
        }
        for (const char* container : kContainers) {
            const std::string out = "out-" + name + "." + container;
            std::vector<std::string> args = {"apply", "-q", "--codec", name, path("in.mkv"), path(out)};
            if (*e.layout) args.insert(args.begin() + 2, {"--pix-fmt", e.layout});
            runs.push_back({name, e.codec, out, args});
        }
    }
    for (const char* container : {"ts", "m2ts", "mpg"}) {
        const std::string out = std::string("default.") + container;
        runs.push_back({"", "h264", out, {"apply", "-q", path("in.mkv"), path(out)}});
    }
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < runs.size();) {
                Run& r = runs[i];
                r.result = run_tool(r.args);
                if (r.result.exit_code == 0) {
                    r.readback = video_field(path(r.out), "codec_name,codec_type");
                    r.frames = frame_count(path(r.out));
                } else {
                    r.left_behind = fs::exists(path(r.out));
                }
            }
        });
    for (std::thread& w : workers) w.join();
    std::string table;
    for (const Run& r : runs) {
        SCOPED_TRACE(r.out + ": " + r.result.err);
        if (r.result.exit_code == 2) {
            EXPECT_TRUE(r.result.err.find("container cannot hold") != std::string::npos ||
                        r.result.err.find("does not take") != std::string::npos);
            EXPECT_FALSE(r.left_behind) << "nothing is left behind";
            table += r.out + ":refused ";
            continue;
        }
        EXPECT_EQ(r.result.exit_code, 0);
        EXPECT_EQ(r.readback, r.codec + ",video");
        EXPECT_EQ(r.frames, "3");
        table += r.out + ":ok ";
    }
    std::printf("%s\n(not run:%s)\n", table.c_str(), missing.c_str());
    // What must work, and what must not be written as unreadable data.
    for (const char* must : {"out-libx264.ts", "out-libx264.m2ts", "out-libx264.mpg", "out-libx264.h264",
                             "out-libx264.mp4", "out-ffv1.mkv", "out-ffv1.nut", "default.ts", "default.m2ts",
                             "default.mpg"})
        EXPECT_NE(table.find(std::string(must) + ":ok"), std::string::npos) << must;
    for (const char* refused : {"out-ffv1.ts", "out-rawvideo.ts", "out-ffv1.m2ts", "out-ffv1.mpg", "out-ffv1.h264",
                                "out-rawvideo.mov"})
        EXPECT_NE(table.find(std::string(refused) + ":refused"), std::string::npos) << refused;
}

// ---- Streams that appear partway through the input ----

// Two transport streams one after the other, the second adding an audio
// stream, read from a pipe: the audio stream did not exist when the output
// was set up, so its packets are left out, with one notice; the video is
// all there.
TEST_F(OutputContainer, StreamsThatAppearLaterAreLeftOut) {
    ASSERT_TRUE(have_program("ffmpeg")) << kNeedsFfmpeg;
    make("one.ts", "-f lavfi -i testsrc2=size=96x64:rate=25 -t 2 -c:v libx264");
    make("two.ts", "-f lavfi -i testsrc2=size=96x64:rate=25 -f lavfi -i sine -t 2 -c:v libx264 -c:a mp2 "
                   "-output_ts_offset 3");
    const std::string command = "cd " + quoted(dir_.string()) + " && cat one.ts two.ts | " + quoted(tool_path()) +
                                " apply -q /dev/stdin out.mkv 2>err.txt; echo $? >status.txt";
    ASSERT_EQ(run_shell(command), 0) << command;
    const std::string err = read_file(path("err.txt"));
    EXPECT_EQ(read_file(path("status.txt")), "0\n") << err;
    EXPECT_EQ(err,
              "tavrik: note: /dev/stdin: stream 1 (audio) starts partway through the file or has no known format at "
              "its start: its packets are not copied\n");
    EXPECT_EQ(stream_codecs(path("out.mkv")), "h264");
    EXPECT_EQ(frame_count(path("out.mkv")), "100");
}

}  // namespace
