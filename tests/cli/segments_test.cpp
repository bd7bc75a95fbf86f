// Stretches of a render made apart (apply --frames A:B) and joined give
// the whole run byte for byte, in every mode: a clip cut into 1, 3 and 7
// parts (uneven, one of a single frame, one empty), the parts rendered
// side by side by GNU parallel, then joined as docs/segments.md says:
// YUV4MPEG2 parts by their frames after the first part's header, FFV1 in
// Matroska with ffmpeg's concat demuxer, its frames and timestamps those
// of the whole run. Bad --frames forms are one line and exit status 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cli_test_support.h"
#include "media/media_io.h"

namespace {

using namespace tavrik_cli_test;

constexpr int kFrames = 15;

// The splits of the 15-frame clip: the whole, 3 parts, 7 parts.
const std::vector<std::vector<std::string>> kSplits = {
    {":"},
    {":4", "4:5", "5:"},
    {"0:3", "3:3", "3:4", "4:9", "9:11", "11:14", "14:"},
};

const char kNeedsTools[] =
    "these tests need GNU parallel, ffmpeg and ffprobe (bash scripts/install_deps.sh parallel ffmpeg)";

int first_frame(const std::string& span) {
    const std::string first = span.substr(0, span.find(':'));
    return first.empty() ? 0 : std::stoi(first);
}

bool is_empty_span(const std::string& span) {
    const size_t colon = span.find(':');
    return colon + 1 < span.size() && std::stoi(span.substr(colon + 1)) <= first_frame(span);
}

// A decode's packets of the streams `map` chooses, with their timestamps
// as the file has them and their checksums.
std::string decoded_frames(const std::string& file, const std::string& map) {
    return capture("ffmpeg -nostdin -v error -copyts -i " + quoted(file) + " " + map + " -f framemd5 - | grep -v '^#'");
}

// The time of a file's first frame, in milliseconds.
int64_t first_time_ms(const std::string& file) {
    tavrik::MediaInput input(file);
    tavrik::PackedFrame frame;
    tavrik::FrameInfo info;
    if (!input.source().read_frame(frame, info)) return -1;
    const tavrik::Ratio base = input.source().info().time_base;
    return info.pts * 1000 * base.num / base.den;
}

struct Case {
    int mode;
    bool matroska;  // FFV1 in Matroska in and out; else YUV4MPEG2
};

class Segments : public ScratchDir, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        ASSERT_TRUE(have_program("parallel") && have_program("ffmpeg") && have_program("ffprobe")) << kNeedsTools;
    }

    std::string extension() const { return GetParam().matroska ? ".mkv" : ".y4m"; }

    // A 10-bit clip, written 8-bit by every run (mode 1 then dithers).
    std::string make_input() {
        const tavrik::FrameFormat format = make_format(48, 32, tavrik::ChromaLayout::k420, 10);
        std::vector<tavrik::Frame> frames;
        for (int i = 0; i < kFrames; ++i) frames.push_back(random_frame(format, 100 + i));
        const std::string y4m = path("in.y4m");
        write_clip(y4m, format, frames);
        if (!GetParam().matroska) return y4m;
        // Keyframes every 4 frames, so that parts start by seeking.
        const std::string mkv = path("in.mkv");
        EXPECT_EQ(run_shell("ffmpeg -nostdin -v error -y -i " + quoted(y4m) + " -c:v ffv1 -g 4 " + quoted(mkv)), 0);
        return mkv;
    }

    std::string settings_line() const {
        return "--mode " + std::to_string(GetParam().mode) + " --luma 40 --chroma 20 --depth 8 -q -y ";
    }

    // A part's file: its split's folder, named by its place.
    std::string part_path(size_t split, size_t part) const {
        return path("split-" + std::to_string(split) + "-part-" + std::to_string(part) + extension());
    }

    // A decode's frames, with their timestamps and checksums.
    // The video's frames decoded in-process: each frame's time in
    // milliseconds and its bytes.
    static std::vector<std::pair<int64_t, std::string>> frames_of(const std::string& file) {
        tavrik::MediaInput input(file);
        const tavrik::Ratio base = input.source().info().time_base;
        std::vector<std::pair<int64_t, std::string>> frames;
        tavrik::PackedFrame frame;
        tavrik::FrameInfo info;
        while (input.source().read_frame(frame, info))
            frames.emplace_back(info.pts * 1000 * base.num / base.den,
                                std::string(reinterpret_cast<const char*>(frame.bytes()), frame.size));
        return frames;
    }
};

TEST_P(Segments, JoinedPartsAreTheWholeRun) {
    const std::string input = make_input();
    const std::string whole = path("whole" + extension());
    ASSERT_EQ(run_shell(quoted(tool_path()) + " apply " + settings_line() + quoted(input) + " " + quoted(whole)), 0);

    const auto whole_frames = GetParam().matroska ? frames_of(whole) : std::vector<std::pair<int64_t, std::string>>();
    if (GetParam().matroska) {
        ASSERT_EQ(whole_frames.size(), static_cast<size_t>(kFrames));
        EXPECT_EQ(whole_frames.back().first, (kFrames - 1) * 40);
    }

    // Every part of every split, side by side. A video file cannot be
    // empty: that part is left out (and refused, below).
    std::string jobs;
    for (size_t s = 0; s < kSplits.size(); ++s)
        for (size_t p = 0; p < kSplits[s].size(); ++p)
            if (!GetParam().matroska || !is_empty_span(kSplits[s][p]))
                jobs += kSplits[s][p] + " " + part_path(s, p) + "\n";  // parallel quotes each column
    const std::string list = path("jobs.txt");
    write_file(list, jobs);
    const std::string command = "parallel --will-cite -j4 --halt now,fail=1 --colsep ' ' " + quoted(tool_path()) +
                                " apply " + settings_line() + "--frames {1} " + quoted(input) + " {2} :::: " +
                                quoted(list);
    ASSERT_EQ(run_shell(command), 0) << command;

    for (size_t s = 0; s < kSplits.size(); ++s) {
        SCOPED_TRACE(std::to_string(kSplits[s].size()) + " parts");
        std::string parts;
        for (size_t p = 0; p < kSplits[s].size(); ++p) {
            if (GetParam().matroska && is_empty_span(kSplits[s][p])) continue;
            parts += quoted(part_path(s, p)) + " ";
            // Each part starts at its first frame's own timestamp (25
            // frames a second, in milliseconds).
            if (GetParam().matroska && s == 2) {
                EXPECT_EQ(first_time_ms(part_path(s, p)), first_frame(kSplits[s][p]) * 40) << kSplits[s][p];
            }
        }
        const std::string joined = path("joined-" + std::to_string(s) + extension());
        ASSERT_EQ(run_shell("bash " + quoted(TAVRIK_JOIN_PARTS) + " " + quoted(joined) + " " + parts), 0);
        if (GetParam().matroska)
            EXPECT_TRUE(frames_of(joined) == whole_frames) << "the joined parts differ from the whole run";
        else
            EXPECT_TRUE(read_file(joined) == read_file(whole)) << "the joined parts differ from the whole run";
    }
}

std::vector<Case> all_cases() {
    std::vector<Case> cases;
    for (bool matroska : {false, true})
        for (int mode = 0; mode <= 7; ++mode) cases.push_back({mode, matroska});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryMode, Segments, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.matroska ? "Matroska" : "Y4m") + "Mode" +
                                    std::to_string(info.param.mode);
                         });

class SegmentMistakes : public ScratchDir {};

// A damaged input gives a part its frames before the damage, with the
// warning naming them (exit 3); a part that starts past the damage fails
// (exit 1) and leaves nothing. In a mode that jumps and in mode 1, which
// reads the frames before the part.
TEST_F(SegmentMistakes, DamageInsideOrBeforeThePart) {
    const tavrik::FrameFormat format = make_format(16, 16, tavrik::ChromaLayout::k420, 8);
    write_clip(path("in.y4m"), format, {random_frame(format, 1), random_frame(format, 2), random_frame(format, 3)});
    const std::string whole = read_file(path("in.y4m"));
    write_file(path("cut.y4m"), whole.substr(0, whole.size() - 100));  // frame 2 cut short
    for (const char* mode : {"5", "1"}) {
        SCOPED_TRACE(std::string("mode ") + mode);
        const RunResult inside = run_tool({"apply", "-q", "-y", "--mode", mode, "--luma", "20", "--frames", "1:",
                                           path("cut.y4m"), path("out.y4m")});
        EXPECT_EQ(inside.exit_code, 3) << inside.err;
        EXPECT_NE(inside.err.find("frame 1 is in"), std::string::npos) << inside.err;
        EXPECT_EQ(read_clip(path("out.y4m")).size(), 1u);
        fs::remove(path("out.y4m"));
        const RunResult past = run_tool({"apply", "-q", "-y", "--mode", mode, "--luma", "20", "--frames", "2:3",
                                         path("cut.y4m"), path("out.y4m")});
        EXPECT_EQ(past.exit_code, 1) << past.err;
        EXPECT_NE(past.err.find("starts past the damage"), std::string::npos) << past.err;
        EXPECT_FALSE(fs::exists(path("out.y4m")));
    }
}

// A filter that fails in a part names the input's frame, not the part's
// count: with the jump, the part's first frame is frame 3 of the input;
// with one thread and with the default.
TEST_F(SegmentMistakes, AFilterFailureNamesTheInputsFrame) {
    const tavrik::FrameFormat format = make_format(16, 16, tavrik::ChromaLayout::k420, 8);
    write_clip(path("in.y4m"), format,
               {random_frame(format, 1), random_frame(format, 2), random_frame(format, 3), random_frame(format, 4)});
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(std::string(threads) + " threads");
        const RunResult r = run_tool({"apply", "--threads", threads, "--module", fake_module_path("failing_jumper"),
                                      "--frames", "3:", path("in.y4m"), path("out.y4m")});
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find("the filter failed on frame 3 of"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(path("out.y4m")));
    }
}

class SegmentJoin : public ScratchDir {};

// The join puts back what parts leave out: an input that starts at 1 s,
// with audio, split in three and joined with the input's streams, is the
// whole run's file, video and audio, at the same times.
TEST_F(SegmentJoin, TheInputsStreamsComeBackAtTheirTimes) {
    ASSERT_TRUE(have_program("ffmpeg") && have_program("ffprobe")) << kNeedsTools;
    const std::string input = path("in.mkv");
    ASSERT_EQ(run_shell("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=48x32:rate=25 -f lavfi -i sine=d=0.6 "
                        "-frames:v 15 -c:v ffv1 -g 4 -c:a flac -output_ts_offset 1 " + quoted(input)),
              0);
    const std::string settings = quoted(tool_path()) + " apply -q -y --mode 6 --luma 40 --chroma 20 ";
    ASSERT_EQ(run_shell(settings + quoted(input) + " " + quoted(path("whole.mkv"))), 0);
    std::string parts;
    for (const char* span : {":6", "6:7", "7:"}) {
        const std::string part = path(std::string("part-") + (span[0] == ':' ? "0" : span) + ".mkv");
        const RunResult r = run_tool({"apply", "-y", "--mode", "6", "--luma", "40", "--chroma", "20", "--frames", span,
                                      input, part});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.err.find("note: --frames writes the video alone"), std::string::npos) << r.err;
        parts += quoted(part) + " ";
    }
    ASSERT_EQ(run_shell("bash " + quoted(TAVRIK_JOIN_PARTS) + " --streams-from " + quoted(input) + " " +
                        quoted(path("joined.mkv")) + " " + parts),
              0);
    EXPECT_EQ(decoded_frames(path("joined.mkv"), ""), decoded_frames(path("whole.mkv"), ""));
    EXPECT_EQ(probe(path("joined.mkv"), "-show_entries stream=codec_name,start_time -of csv=p=0"),
              "ffv1,1.000000\nflac,1.000000\n");
}

// Not numbers, reversed, negative, starting past the end: one line, status
// 2, and no part left behind.
TEST_F(SegmentMistakes, BadFramesAreOneLineAndStatusTwo) {
    const tavrik::FrameFormat format = make_format(16, 16, tavrik::ChromaLayout::k420, 8);
    write_clip(path("in.y4m"), format, {random_frame(format, 1), random_frame(format, 2), random_frame(format, 3)});
    struct Mistake {
        const char* frames;
        const char* out;
    };
    const Mistake cases[] = {
        {"5", "out.y4m"},   {"a:b", "out.y4m"},  {"1:x", "out.y4m"}, {"-1:2", "out.y4m"},
        {"3:2", "out.y4m"}, {"1:2:3", "out.y4m"}, {"+1:2", "out.y4m"}, {"0:99999999999999999999", "out.y4m"},
        {"4:", "out.y4m"},  {"4:6", "out.y4m"},  {"5:5x", "out.y4m"}, {"", "out.y4m"},
        {"1:1", "out.mkv"}, {"3:", "out.mkv"}, {"3:5", "out.mkv"},  // a video file needs a frame
    };
    for (const Mistake& m : cases) {
        SCOPED_TRACE(m.frames);
        const RunResult r =
            run_tool({"apply", "--mode", "5", "--luma", "20", "--frames", m.frames, "-y", path("in.y4m"), path(m.out)});
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("tavrik: ", 0), 0u) << r.err;
        EXPECT_FALSE(fs::exists(path(m.out)));
    }
    // A stretch that ends past the end ends with the input; the empty
    // stretch at the end, and any empty stretch (nothing is read), give
    // the header alone.
    struct Part {
        const char* frames;
        size_t count;
    };
    for (const Part& p : {Part{"2:3", 1}, Part{"1:9", 2}, Part{"3:", 0}, Part{"3:3", 0}, Part{"7:7", 0}}) {
        SCOPED_TRACE(p.frames);
        const RunResult r = run_tool({"apply", "--mode", "5", "--luma", "20", "--frames", p.frames, "-y", "-q",
                                      path("in.y4m"), path("out.y4m")});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(read_clip(path("out.y4m")).size(), p.count);
    }
    // Streams a part cannot hold are a usage mistake too.
    const RunResult audio =
        run_tool({"apply", "--frames", "0:1", "--audio", "copy", "-y", path("in.y4m"), path("out.mkv")});
    EXPECT_EQ(audio.exit_code, 2) << audio.err;
}

}  // namespace
