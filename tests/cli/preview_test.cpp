// One frame without the run before it: files sought to the keyframe before
// the frame give the frame a decode from the start gives, the filter brought
// to that frame gives it the grain of the whole `apply` run, and the preview
// sheet fits a 1920-pixel-wide screen, upright.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_test_support.h"
#include "common/error.h"
#include "pipeline/filter_module.h"
#include "media/media_io.h"
#include "pipeline/one_frame.h"
#include "pipeline/pipeline.h"

namespace {

using namespace tavrik_cli_test;
using tavrik::Frame;

constexpr int kClipFrames = 48;

class OneFrameTest : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        ASSERT_TRUE(have_program("ffmpeg"))
            << "ffmpeg is not installed: these tests make their clips with it (bash scripts/install_deps.sh ffmpeg)";
    }
    // A moving test pattern of kClipFrames frames, encoded with `codec`
    // (ffmpeg's arguments) into `name`.
    std::string make_clip(const std::string& name, const std::string& codec, const std::string& extra = "",
                          int frames = kClipFrames) {
        const std::string out = path(name);
        const int r = run_shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=96x64:rate=25 " + extra +
                                " -frames:v " + std::to_string(frames) + " " + codec + " '" + out + "'");
        EXPECT_EQ(r, 0) << "ffmpeg could not make " << name;
        return out;
    }
    // Every frame, decoded from the start.
    static std::vector<Frame> decode_all(const std::string& clip) {
        tavrik::MediaInput input(clip);
        std::vector<Frame> frames;
        tavrik::PackedFrame packed;
        tavrik::FrameInfo info;
        while (input.source().read_frame(packed, info)) {
            frames.emplace_back();
            tavrik::unpack_frame(packed, input.source().format(), frames.back());
        }
        return frames;
    }
};

bool same_frame(const Frame& a, const Frame& b) {
    for (int p = 0; p < 4; ++p)
        if (a.planes[p] != b.planes[p]) return false;
    return true;
}

// Groups of 10 frames with B-frames (closed and open), in MP4, Matroska
// and AVI, and an intra-only codec: every frame, asked for alone, is the
// frame a decode from the start gives. Where the timestamps show the
// keyframe, no more than its group is decoded.
TEST_F(OneFrameTest, AFrameAloneIsTheFrameOfADecodeFromTheStart) {
    struct Clip {
        const char* name;
        std::string codec;
        int most_decoded;  // frames decoded to reach the last frame, at most
    };
    const Clip clips[] = {
        {"closed.mp4", "-c:v libx264 -g 10 -bf 3 -pix_fmt yuv420p", 12},
        {"closed.mkv", "-c:v libx264 -g 10 -bf 3 -pix_fmt yuv420p10le", 12},
        {"open.mp4", "-c:v libx264 -x264-params keyint=10:open-gop=1 -bf 3 -pix_fmt yuv420p", kClipFrames},
        {"mpeg4.avi", "-c:v mpeg4 -g 10 -bf 2", kClipFrames},
        {"intra.mkv", "-c:v ffv1 -g 1 -pix_fmt yuv422p", 1},
    };
    for (const Clip& c : clips) {
        SCOPED_TRACE(c.name);
        const std::string clip = make_clip(c.name, c.codec);
        const std::vector<Frame> all = decode_all(clip);
        ASSERT_EQ(all.size(), static_cast<size_t>(kClipFrames));
        // Keyframes, the frames on either side of them, B-frames, the last.
        for (int64_t n : {0, 1, 2, 3, 5, 9, 10, 11, 12, 17, 20, 21, 26, 31, 39, 40, 46, 47}) {
            const tavrik::OneFrame one = tavrik::read_one_frame(clip, n);
            EXPECT_EQ(one.index, n);
            EXPECT_TRUE(same_frame(one.frame, all[static_cast<size_t>(n)])) << "frame " << n;
            EXPECT_LE(one.decoded, n + 1) << "frame " << n;
            if (n == kClipFrames - 1) EXPECT_LE(one.decoded, c.most_decoded) << "frame " << n;
        }
        try {
            tavrik::read_one_frame(clip, kClipFrames);
            ADD_FAILURE() << "frame " << kClipFrames << " was found";
        } catch (const tavrik::Error& e) {
            EXPECT_NE(std::string(e.what()).find("past the end of " + clip + " (it has 48 frames)"), std::string::npos)
                << e.what();
        }
    }
}

// Frame n alone, filtered, against frame n of `tavrik apply`'s output: the
// same bytes in every mode, from the start and from a seed. Modes 2 to 7
// reach it without the frames before it; mode 1 filters them (at the
// source's own depth the dither moves no sample, so only the equality is
// checked there).
TEST_F(OneFrameTest, TheFilteredFrameIsTheWholeRunsFrame) {
    const std::string clip = make_clip("in.mkv", "-c:v libx264 -g 10 -bf 3 -pix_fmt yuv420p10le");
    const int64_t n = 27;
    for (const std::vector<std::string>& seed : {std::vector<std::string>{}, std::vector<std::string>{"--seed", "77"}})
        for (int32_t mode = 0; mode <= 7; ++mode) {
            SCOPED_TRACE("mode " + std::to_string(mode) + (seed.empty() ? "" : ", seed 77"));
            std::vector<std::string> args = {"apply", "-q", "-y", "--mode", std::to_string(mode), "--luma", "60",
                                             "--chroma", "25", clip, path("out.y4m")};
            args.insert(args.end(), seed.begin(), seed.end());
            const RunResult r = run_tool(args);
            ASSERT_EQ(r.exit_code, 0) << r.err;
            const std::vector<Frame> run = read_clip(path("out.y4m"));
            ASSERT_EQ(run.size(), static_cast<size_t>(kClipFrames));

            tavrik::FilterModule module(module_path());
            module.set_tracks({mode, 60, 25});
            if (!seed.empty()) module.set_seed(77);
            const tavrik::OneFrame one = tavrik::read_one_frame(clip, n);
            const Frame filtered = tavrik::filter_one_frame(module, one, clip);
            EXPECT_TRUE(same_frame(filtered, run[static_cast<size_t>(n)]));
            if (mode >= 2) EXPECT_FALSE(same_frame(filtered, one.frame)) << "the filter changed nothing";
        }
}

// The jump is what makes the noise modes' frame right: a module that cannot
// pass over frames has them run, with the same result.
TEST_F(OneFrameTest, PassingOverFramesIsRefusedOnlyWhereThePicturesCount) {
    tavrik::FilterModule module(module_path());
    tavrik::FrameFormat format;
    format.width = 32;
    format.height = 16;
    module.set_tracks({1, 0, 0});
    EXPECT_FALSE(tavrik::pass_over_frames(module, format, 5, "clip"));
    EXPECT_TRUE(tavrik::pass_over_frames(module, format, 0, "clip"));
    module.set_tracks({6, 30, 30});
    EXPECT_TRUE(tavrik::pass_over_frames(module, format, 5, "clip"));
    tavrik::FilterModule plain(fake_module_path("seedable"));
    EXPECT_FALSE(tavrik::pass_over_frames(plain, format, 5, "clip"));
}

// Width and height from a PNG's header chunk.
std::pair<uint32_t, uint32_t> png_size(const std::string& bytes) {
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
    auto word = [&](size_t at) {
        return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
               (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
    };
    return {word(16), word(20)};
}

// Sheets for a 1920-pixel-wide screen from a frame larger than it; a phone
// clip's rotation applied; the old views with --full-size; mode 1 says that
// it runs the frames before.
TEST_F(OneFrameTest, SheetsFitTheScreenUpright) {
    const std::string wide = make_clip("wide.mp4", "-c:v libx264 -preset ultrafast -g 10 -pix_fmt yuv420p",
                                        "-vf scale=2000:1140", 16);
    const std::string turned = path("turned.mp4");
    ASSERT_EQ(run_shell("ffmpeg -nostdin -v error -y -i '" + make_clip("upright.mp4", "-c:v libx264 -pix_fmt yuv420p") +
                        "' -c copy -metadata:s:v:0 rotate=90 '" + turned + "'"),
              0);
    struct Case {
        std::vector<std::string> args;
        uint32_t width, height;
        const char* note;  // in standard error, when not empty
    };
    const Case cases[] = {
        // Four cells of (1920 - 3 x 4) / 4 = 477 pixels at 1:1, under a
        // title and captions, the crop as high as the screen leaves.
        {{"-i", wide, "--frame", "12", "--strengths", "20,40,80"}, 4 * 477 + 3 * 4, 1080, ""},
        {{"-i", wide, "--frame", "12", "--mode", "5", "--luma", "40", "--compare"}, 2 * 958 + 4, 1080, ""},
        {{"-i", wide, "--frame", "12", "--mode", "5", "--luma", "40"}, 1920, 1080, "its centre 1920x1080"},
        {{"-i", wide, "--frame", "12", "--mode", "5", "--luma", "40", "--full-size"}, 2000, 1140, ""},
        // The region enlarged 4 times.
        {{"-i", wide, "--frame", "3", "--strengths", "20,40", "--crop", "10,10,100,50", "--full-size"},
         3 * 400 + 2 * 4, 20 + 20 + 200, ""},
        // 96x64 turned clockwise: 64 wide, 96 high.
        {{"-i", turned, "--frame", "30", "--mode", "2", "--luma", "40"}, 64, 96, ""},
        {{"-i", turned, "--frame", "30", "--mode", "1"}, 64, 96, "mode 1's dither follows the pictures: frames 0 to 29"},
        // Six strengths: captions wrap in cells 270 pixels wide.
        {{"-i", wide, "--strengths", "10,20,40,80,160,256"}, 7 * 270 + 6 * 4, 1080, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"preview"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-y", "-o", path("sheet.png")});
        SCOPED_TRACE(args[args.size() - 5] + " " + args[args.size() - 4]);
        const RunResult r = run_tool(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const auto size = png_size(read_file(path("sheet.png")));
        EXPECT_EQ(size.first, c.width);
        EXPECT_EQ(size.second, c.height);
        if (*c.note != '\0') EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
    }
}

}  // namespace

namespace {

// A frame that does not fit in the memory left: the message says what was
// being done, not only that memory ran out. The header promises a
// 16384 x 4096 4:4:4 16-bit frame, 384 MiB, under a 300 MB limit.
TEST_F(OneFrameTest, RunningOutOfMemorySaysWhatWasBeingDone) {
#ifdef TAVRIK_SANITIZED
    GTEST_SKIP() << "sanitized programs reserve terabytes of address space: no limit on it fits them";
#else
    ASSERT_TRUE(have_program("prlimit")) << "prlimit (util-linux) is needed for this test";
    write_file(path("huge.y4m"), "YUV4MPEG2 W16384 H4096 C444p16\nFRAME\nabc");
    const int r = run_shell("prlimit --as=300000000 -- '" + tool_path() + "' preview -i '" + path("huge.y4m") +
                            "' -o '" + path("out.png") + "' 2>'" + path("err.txt") + "'");
    EXPECT_EQ(r, 1);
    EXPECT_EQ(read_file(path("err.txt")), "tavrik: out of memory while decoding frame 0 of " + path("huge.y4m") + "\n");
    EXPECT_FALSE(fs::exists(path("out.png")));
#endif
}

}  // namespace

namespace {

// Mode 1 filters the frames before the one shown: from a pipe too, in the
// one pass a pipe allows, with the picture a file gives. A sheet of
// strengths, which filters them once a strength, needs a file and says so.
TEST_F(OneFrameTest, ModeOneFromAPipeFiltersTheFramesBeforeInOnePass) {
    const tavrik::FrameFormat format = make_format(48, 32, tavrik::ChromaLayout::k420, 10);
    std::vector<Frame> frames;
    for (uint32_t i = 0; i < 6; ++i) frames.push_back(random_frame(format, 100 + i));
    write_clip(path("clip.y4m"), format, frames);
    const RunResult from_file = run_tool({"preview", "-i", path("clip.y4m"), "--frame", "4", "--mode", "1", "-o", path("file.png")});
    ASSERT_EQ(from_file.exit_code, 0) << from_file.err;
    EXPECT_NE(from_file.err.find("frames 0 to 3 of " + path("clip.y4m") + " are decoded and dithered"),
              std::string::npos)
        << from_file.err;
    const RunResult from_pipe =
        run_tool({"preview", "-i", "-", "--frame", "4", "--mode", "1", "-o", path("pipe.png")}, path("clip.y4m"));
    ASSERT_EQ(from_pipe.exit_code, 0) << from_pipe.err;
    EXPECT_TRUE(read_file(path("file.png")) == read_file(path("pipe.png")));
    // Frame 0 needs nothing before it.
    EXPECT_EQ(run_tool({"preview", "-i", "-", "--mode", "1", "--strengths", "20,40", "-o", path("s0.png")},
                       path("clip.y4m")).exit_code,
              0);
    const RunResult sheet = run_tool(
        {"preview", "-i", "-", "--frame", "4", "--mode", "1", "--strengths", "20,40", "-o", path("s.png")},
        path("clip.y4m"));
    EXPECT_EQ(sheet.exit_code, 1);
    EXPECT_NE(sheet.err.find("takes a file that can be read twice, not a pipe"), std::string::npos) << sheet.err;
}

}  // namespace
