// Video files in and out through FFmpeg's libraries: files made by the
// ffmpeg tool, run through `tavrik apply`, and compared with ffprobe and
// ffmpeg. One table of files and what must hold for each: the packets of
// the copied streams, the video's timestamps, tags and frame count, or for
// a file that cannot be done, the exit status, the message and nothing
// left behind. The lossless path shows that frames reach the filter as a
// YUV4MPEG2 stream would bring them.
#include <gtest/gtest.h>

#include <algorithm>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "cli_test_support.h"

namespace {

using namespace tavrik_cli_test;

constexpr char kNeedsFfmpeg[] =
    "ffmpeg and ffprobe are not installed: the container tests need them (bash scripts/install_deps.sh ffmpeg)";

// Every packet of the streams `map` chooses: stream, timestamps, duration,
// size and checksum, with each stream's time base and codec.
std::string packets(const std::string& file, const std::string& map) {
    return capture("ffmpeg -nostdin -v error -i " + quoted(file) + " -map " + map + " -c copy -f framemd5 -");
}

struct FileCase {
    const char* name;
    const char* make;       // ffmpeg arguments after the inputs below, IN: the file
    const char* input;      // file name made
    const char* output;     // file name written
    std::vector<std::string> options;  // more tavrik arguments
    std::vector<std::string> copied;   // streams whose packets must be equal ("0:a")
    int exit_code = 0;
    const char* message = "";          // in the one line of a failure, or a notice
    const char* cut = "";              // "moov": the file cut before its index; "mdat": cut in the media data
    const char* contents = "";         // written as the input instead of running ffmpeg
};

// The sources the cases' ffmpeg commands take: a test picture, two tones,
// subtitles and chapters.
const char kSources[] =
    "-f lavfi -i testsrc2=size=160x96:rate=24 -f lavfi -i sine=frequency=440 "
    "-f lavfi -i sine=frequency=660:sample_rate=32000 -i subs.srt -i chapters.txt ";

const FileCase kFiles[] = {
    {"mp4_h264_aac_rotated",
     "-t 2 -map 0:v -map 1:a -c:v libx264 -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 "
     "-color_trc bt709 -color_range tv -c:a aac -metadata:s:v:0 rotate=90",
     "in.mp4", "out.mp4", {"--mode", "5", "--luma", "40"}, {"0:a"}},
    {"mkv_422p10_two_audio_subtitles_chapters",
     "-t 2 -map 0:v -map 1:a -map 2:a -map 3:s -map_chapters 4 -c:v libx264 -pix_fmt yuv422p10le "
     "-colorspace bt470bg -color_primaries bt470bg -color_trc gamma28 -color_range tv -c:a:0 aac -c:a:1 ac3 "
     "-c:s srt -metadata title=Grain -metadata:s:a:1 language=fra",
     "in.mkv", "out.mkv", {"--mode", "6", "--luma", "30", "--chroma", "20"}, {"0:a", "0:s"}},
    {"mkv_variable_frame_rate",
     "-t 2 -map 0:v -vf \"setpts='N/24/TB+gt(N,10)*0.2/TB+gt(N,30)*0.37/TB'\" -fps_mode vfr -c:v libx264",
     "vfr.mkv", "out.mkv", {"--mode", "2", "--luma", "20", "--threads", "1"}, {}},
    {"nut_nv12_converted",
     "-t 1 -map 0:v -c:v rawvideo -pix_fmt nv12", "nv12.nut", "out.nut", {"--mode", "3"}, {}, 0,
     "nv12 is converted to yuv420p"},
    {"audio_only", "-t 1 -map 1:a -c:a aac", "tone.m4a", "out.mp4", {}, {}, 1, "tone.m4a has no video stream"},
    {"mp4_cut_in_its_media_data", "-t 2 -map 0:v -map 1:a -c:v libx264 -c:a aac -movflags +faststart",
     "cut.mp4", "out.mp4", {}, {}, 3, "cut.mp4 is damaged or truncated at frame ", "mdat"},
    {"mp4_cut_before_its_index", "-t 2 -map 0:v -c:v libx264", "cut.mp4", "out.mp4", {}, {}, 1,
     "cut.mp4 is damaged or truncated at frame 0", "moov"},
    // Only local files are read, also those a playlist names when allowed.
    {"playlist_naming_a_network_address", "", "list.m3u8", "out.mkv", {"--allow-playlists"}, {}, 1,
     "Error when loading first segment 'http://127.0.0.1:9/x.ts'", "",
     "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nhttp://127.0.0.1:9/x.ts\n#EXT-X-ENDLIST\n"},
    {"stream_not_video", "-t 1 -map 0:v -map 1:a -c:v libx264 -c:a aac", "in.mkv", "out.mkv", {"--stream", "1"},
     {}, 2, "--stream 1: stream 1 of in.mkv is no video stream"},
    {"encoder_unknown", "-t 1 -map 0:v -c:v libx264", "in.mkv", "out.mkv", {"--codec", "nonesuch"}, {}, 2,
     "--codec nonesuch: no such video encoder"},
    {"encoder_refuses_the_layout", "-t 1 -map 0:v -c:v libx264 -pix_fmt yuv422p10le", "in.mkv", "out.mkv",
     {"--codec", "mpeg2video"}, {}, 2, "encoder mpeg2video does not take yuv422p10le (it takes yuv420p, yuv422p)"},
    {"encoder_option_unknown", "-t 1 -map 0:v -c:v libx264", "in.mkv", "out.mkv",
     {"--codec-option", "crf=20", "--codec-option", "nonesuch=1"}, {}, 2,
     "--codec-option nonesuch: encoder libx264 has no such option"},
    {"container_cannot_hold_a_stream", "-t 1 -map 0:v -map 3:s -c:v libx264 -c:s srt", "in.mkv", "out.mp4", {},
     {}, 2, "the mp4 container cannot hold stream 1 of in.mkv (subtitle, subrip)"},
    {"disk_full", "-t 1 -map 0:v -c:v libx264", "in.mkv", "/dev/full", {"--container", "matroska"}, {}, 1,
     "cannot write /dev/full"},
};

// Runs tavrik in `dir`, so messages name the files as given.
RunResult apply_in(const fs::path& dir, const std::vector<std::string>& args) {
    const std::string cwd = fs::current_path().string();
    fs::current_path(dir);
    const RunResult r = run_tool(args);
    fs::current_path(cwd);
    return r;
}

class Containers : public ScratchDir, public ::testing::WithParamInterface<FileCase> {
protected:
    void make_sources() {
        write_file(path("subs.srt"), "1\n00:00:00,500 --> 00:00:01,200\nGrain\n\n2\n00:00:01,300 --> 00:00:01,800\nand more\n\n");
        write_file(path("chapters.txt"), ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n"
                                         "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Two\n");
    }
};

TEST_P(Containers, KeepEverythingButTheGrainOrFailCleanly) {
    ASSERT_TRUE(have_program("ffmpeg") && have_program("ffprobe")) << kNeedsFfmpeg;
    const FileCase c = GetParam();
    make_sources();
    const std::string in = path(c.input);
    const std::string make = "cd " + quoted(dir_.string()) + " && ffmpeg -nostdin -v error -y " + kSources + c.make +
                             " " + quoted(c.input);
    if (*c.contents)
        write_file(in, c.contents);
    else
        ASSERT_EQ(run_shell(make), 0) << make;
    if (*c.cut) {
        // Cut at the middle of the media data, or where the index would start.
        const std::string whole = read_file(in);
        const size_t mdat = whole.find("mdat"), moov = whole.find("moov");
        ASSERT_NE(mdat, std::string::npos);
        if (std::string(c.cut) == "moov") {
            ASSERT_GT(moov, mdat) << "the index comes after the media data";
            write_file(in, whole.substr(0, moov - 4));
        } else {
            ASSERT_LT(moov, mdat) << "the index comes first";
            write_file(in, whole.substr(0, mdat + (whole.size() - mdat) / 2));
        }
    }
    const std::vector<std::string> before = files();
    std::vector<std::string> args = {"apply", "-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(c.input);
    args.push_back(c.output);
    const RunResult r = apply_in(dir_, args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (*c.message) EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.exit_code == 3) {
        // A damaged input: the frames before the damage are written and
        // the file finished, and a warning names the frame.
        EXPECT_EQ(r.err.rfind("tavrik: warning: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
        const std::string frames = "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0";
        const std::string first = r.err.substr(r.err.find(c.message) + std::strlen(c.message));
        EXPECT_EQ(probe(path(c.output), frames), std::to_string(std::atoi(first.c_str())) + "\n") << r.err;
        return;
    }
    if (c.exit_code != 0) {
        EXPECT_EQ(r.err.rfind("tavrik: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
        EXPECT_EQ(files(), before) << "nothing is left behind";
        return;
    }
    const std::string out = path(c.output);
    for (const std::string& map : c.copied) {
        const std::string want = packets(in, map);
        EXPECT_NE(want.find(", "), std::string::npos) << "no packets in " << map << " of " << in;
        EXPECT_EQ(packets(out, map), want) << "packets of " << map;
    }
    const std::string timestamps = "-select_streams v:0 -show_entries frame=best_effort_timestamp_time -of csv=p=0";
    EXPECT_EQ(probe(out, timestamps), probe(in, timestamps)) << "every frame's timestamp";
    const std::string frames = "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0";
    EXPECT_EQ(probe(out, frames), probe(in, frames));
    const std::string tags =
        "-select_streams v:0 -show_entries stream=width,height,color_range,color_space,color_transfer,"
        "color_primaries,chroma_location,sample_aspect_ratio,avg_frame_rate,time_base:stream_side_data_list";
    EXPECT_EQ(probe(out, tags), probe(in, tags)) << "size, colour tags, timing and rotation";
    const std::string rest = "-show_chapters -show_entries format_tags=title:stream_tags=language";
    EXPECT_EQ(probe(out, rest), probe(in, rest)) << "chapters and metadata";
}

INSTANTIATE_TEST_SUITE_P(Files, Containers, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// Filtered into a lossless file, decoded back to YUV4MPEG2: byte for byte
// what `tavrik apply` writes for the decoded input given as YUV4MPEG2.
class LosslessPath : public ScratchDir, public ::testing::WithParamInterface<int> {};

TEST_P(LosslessPath, EqualsTheYuv4mpegRun) {
    ASSERT_TRUE(have_program("ffmpeg")) << kNeedsFfmpeg;
    const int mode = GetParam();
    const std::string m = std::to_string(mode);
    const std::string make = "cd " + quoted(dir_.string()) +
                             " && ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=78x46:rate=25 -t 0.4 "
                             "-c:v libx264 -pix_fmt yuv420p10le -color_range tv in.mkv"
                             " && ffmpeg -nostdin -v error -y -i in.mkv -strict -1 in.y4m";
    ASSERT_EQ(run_shell(make), 0) << make;
    // The dither works towards a lower depth: at the source's own it has
    // nothing to do.
    const std::string depth = mode == 1 ? "8" : "10";
    RunResult r = apply_in(dir_, {"apply", "-q", "--mode", m, "--luma", "60", "--chroma", "40", "--depth", depth,
                                  "--codec", "ffv1", "in.mkv", "out.mkv"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = apply_in(dir_, {"apply", "-q", "--mode", m, "--luma", "60", "--chroma", "40", "--depth", depth, "in.y4m",
                        "reference.y4m"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string decode = "cd " + quoted(dir_.string()) + " && ffmpeg -nostdin -v error -y -i out.mkv -strict -1 out.y4m";
    ASSERT_EQ(run_shell(decode), 0) << decode;
    const std::string want = read_file(path("reference.y4m"));
    if (mode == 1) {
        // ffmpeg's header of an 8-bit stream names its siting another way:
        // the frames must be the same.
        const auto got_frames = read_clip(path("out.y4m")), want_frames = read_clip(path("reference.y4m"));
        ASSERT_EQ(got_frames.size(), want_frames.size());
        for (size_t t = 0; t < got_frames.size(); ++t)
            for (int p = 0; p < 3; ++p) EXPECT_EQ(got_frames[t].planes[p], want_frames[t].planes[p]) << "frame " << t;
    } else {
        const std::string got = read_file(path("out.y4m"));
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want) << "the frames differ from the YUV4MPEG2 run";
    }
    if (mode != 0) {
        // Against the source plainly converted (mode 0) at the same depth.
        r = apply_in(dir_, {"apply", "-q", "--mode", "0", "--depth", depth, "in.y4m", "plain.y4m"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(want, read_file(path("plain.y4m"))) << "the filter changed the frames";
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, LosslessPath, ::testing::Values(0, 1, 5),
                         [](const ::testing::TestParamInfo<int>& info) { return "Mode" + std::to_string(info.param); });

class OtherCommands : public ScratchDir {};

// A run stopped by a signal while it writes a video file leaves nothing
// behind and dies of the signal. The stand-in module takes 20 ms a frame.
TEST_F(OtherCommands, InterruptedRunLeavesNoTemporaryFile) {
    ASSERT_TRUE(have_program("ffmpeg")) << kNeedsFfmpeg;
    const std::string make = "cd " + quoted(dir_.string()) +
                             " && ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i sine "
                             "-t 8 -c:v libx264 -c:a aac in.mp4";
    ASSERT_EQ(run_shell(make), 0) << make;
    const pid_t pid = spawn_tool({"apply", "-q", "--module", fake_module_path("slow"), path("in.mp4"), path("out.mkv")});
    ASSERT_GT(pid, 0);
    bool writing = false;
    for (int i = 0; i < 1000 && !writing; ++i) {
        for (const std::string& name : files()) writing |= name.find(".tavrik-") != std::string::npos;
        if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(writing) << "no temporary file appeared";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, SIGINT);
    const int status = wait_for(pid, 20);
    ASSERT_NE(status, -1) << "did not end";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
    EXPECT_EQ(files(), std::vector<std::string>{"in.mp4"});
}

// preview and demo take what apply takes.

TEST_F(OtherCommands, PreviewAndDemoTakeVideoFiles) {
    ASSERT_TRUE(have_program("ffmpeg")) << kNeedsFfmpeg;
    const std::string make = "cd " + quoted(dir_.string()) +
                             " && ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 -t 0.2 "
                             "-c:v libx264 -pix_fmt yuv444p in.mp4";
    ASSERT_EQ(run_shell(make), 0) << make;
    RunResult r = apply_in(dir_, {"preview", "-i", "in.mp4", "--frame", "4", "--compare", "-o", "frame.png"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(path("frame.png")).compare(0, 4, "\x89PNG"), 0);
    r = apply_in(dir_, {"preview", "-i", "in.mp4", "--frame", "5", "-o", "late.png"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("frame 5 is past the end of in.mp4 (it has 5 frames)"), std::string::npos) << r.err;
    r = apply_in(dir_, {"demo", "-i", "in.mp4", "-o", "demo"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("demo: 5 frames of 64x48 4:4:4 8-bit"), std::string::npos) << r.out;
    tavrik::Y4mHeader header;
    EXPECT_EQ(read_clip(path("demo/mode5-gauss.y4m"), &header).size(), 5u);
    EXPECT_TRUE(fs::exists(path("demo/contact-sheet.png")));
}

}  // namespace
