// The tavrik program as a user runs it: every bad input gives one line on
// standard error and a non-zero exit, never a crash and never an output
// file; the good paths (pipes, info, preview, demo) produce what they say.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "y4m.h"

namespace {

using namespace tavrik_cli_test;
using tavrik::ChromaLayout;

class Program : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        format_ = make_format(9, 5, ChromaLayout::k420, 8);
        write_clip(path("clip.y4m"), format_, {random_frame(format_, 1), random_frame(format_, 2)});
    }

    // A one-line message on standard error, a failure exit and no output.
    void expect_clean_failure(const RunResult& r, const std::string& message) {
        EXPECT_GT(r.exit_code, 0) << "exit code (-1 is a crash)";
        EXPECT_EQ(r.err.rfind("tavrik: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }

    tavrik::FrameFormat format_;
};

struct ErrorCase {
    std::string name;
    std::string input;  // bytes of in.y4m, or empty for the prepared clip
    std::vector<std::string> args;  // IN and OUT given as "in" and "out"
    std::string message;
};

TEST_F(Program, BadInputsAndArgumentsFailCleanlyWithoutOutput) {
    const std::string clip = read_file(path("clip.y4m"));
    const std::string header_420 = "YUV4MPEG2 W9 H5 C420jpeg\n";
    const size_t frame_bytes = format_.frame_bytes();
    const std::string whole_frame = "FRAME\n" + std::string(frame_bytes, '\x80');
    const ErrorCase cases[] = {
        {"missing input", "-", {"apply", "nowhere.y4m", "out"}, "cannot open nowhere.y4m"},
        {"folder as input", "-", {"apply", ".", "out"}, "is a directory"},
        {"empty file", "", {"apply", "in", "out"}, "is empty"},
        {"not a stream", "\x89PNG\r\n\x1a\n....", {"apply", "in", "out"}, "in: not a YUV4MPEG2 stream"},
        {"colour space", "YUV4MPEG2 W8 H8 C410\n", {"apply", "in", "out"}, "in: unsupported colour space 'C410'"},
        {"depth", "YUV4MPEG2 W8 H8 C420p11\n", {"apply", "in", "out"}, "unsupported bit depth 11"},
        {"absurd width", "YUV4MPEG2 W1000000 H8\n", {"apply", "in", "out"}, "width 1000000 is too large"},
        {"overflowing size", "YUV4MPEG2 W99999999999999999999999 H99999999999999999\n",
         {"apply", "in", "out"}, "is too large"},
        {"too many pixels", "YUV4MPEG2 W16384 H16384\n", {"apply", "in", "out"}, "is too large"},
        {"truncated frame", header_420 + whole_frame + whole_frame + "FRAME\n" + std::string(10, 'x'),
         {"apply", "in", "out"}, "frame 2 of in is truncated: 10 of 75 bytes"},
        {"mode too high", clip, {"apply", "--mode", "8", "in", "out"}, "--mode 8 is out of range"},
        {"mode negative", clip, {"apply", "--mode", "-1", "in", "out"}, "--mode -1 is out of range"},
        {"luma too high", clip, {"apply", "--luma", "257", "in", "out"}, "--luma 257 is out of range"},
        {"chroma negative", clip, {"apply", "--chroma", "-3", "in", "out"}, "--chroma -3 is out of range"},
        {"mode not a number", clip, {"apply", "--mode", "five", "in", "out"}, "--mode"},
        {"depth unsupported", clip, {"apply", "--depth", "11", "in", "out"}, "--depth 11 is not supported"},
        {"depth unsupported by the layout", "YUV4MPEG2 W8 H2 C411\n", {"apply", "--depth", "10", "in", "out"},
         "--depth 10 is not supported for C411 streams (use 8)"},
        {"module missing", clip, {"apply", "--module", "nowhere.so", "in", "out"}, "module nowhere.so not found"},
        {"module broken", clip, {"apply", "--module", fake_module_path("no_entry"), "in", "out"},
         "does not export GetFilterTable"},
        {"module not a library", clip, {"apply", "--module", "in", "in", "out"}, "cannot load module in"},
        {"module failing", clip, {"apply", "--module", fake_module_path("failing"), "in", "out"},
         "failed on frame 0"},
        {"output folder missing", clip, {"apply", "in", "no/such/dir/out"}, "cannot write no/such/dir/out"},
        {"output is a folder", clip, {"apply", "in", "."}, "cannot write .: it is a directory"},
        {"missing arguments", clip, {"apply", "in"}, "OUT is required"},
        {"unknown command", clip, {"grain", "in"}, "unknown command 'grain'"},
        {"preview past the end", clip, {"preview", "-i", "in", "--frame", "2", "-o", "out"},
         "frame 2 is past the end of in (it has 2 frames)"},
        {"preview of a broken clip", "YUV4MPEG2 W8\n", {"preview", "-i", "in", "-o", "out"}, "no height"},
        {"demo strength", "", {"demo", "--luma", "300", "-o", "out"}, "--luma 300 is out of range"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.input != "-") write_file(path("in"), c.input);
        // Run inside the scratch folder so that relative names stay in it.
        const std::string cwd = fs::current_path().string();
        fs::current_path(dir_);
        const RunResult r = run_tool(c.args);
        fs::current_path(cwd);
        expect_clean_failure(r, c.message);
        EXPECT_FALSE(fs::exists(path("out"))) << "no output file";
        for (const std::string& name : files())
            EXPECT_EQ(name.find("tavrik-"), std::string::npos) << "left behind: " << name;
        fs::remove(path("in"));
    }
}

TEST_F(Program, TruncatedInputLeavesAnEarlierOutputUntouched) {
    // A failed run must not replace a good file of the same name either.
    write_file(path("out.y4m"), "an earlier result");
    std::string bad = read_file(path("clip.y4m"));
    bad.resize(bad.size() - 1);
    write_file(path("bad.y4m"), bad);
    const RunResult r = run_tool({"apply", "--mode", "5", "--luma", "30", path("bad.y4m"), path("out.y4m")});
    expect_clean_failure(r, "frame 1 of " + path("bad.y4m") + " is truncated");
    EXPECT_EQ(read_file(path("out.y4m")), "an earlier result");
    EXPECT_EQ(files(), (std::vector<std::string>{"bad.y4m", "clip.y4m", "out.y4m"}));
}

TEST_F(Program, StandardInputToStandardOutput) {
    const RunResult r = run_tool({"apply", "-", "-"}, path("clip.y4m"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, read_file(path("clip.y4m"))) << "mode 0 gives back every byte";
    EXPECT_EQ(r.err, "") << "no progress line when standard error is not a terminal";
}

TEST_F(Program, FrameParametersPassThrough) {
    // Mixed interlacing: each frame says its own field order.
    const size_t bytes = format_.frame_bytes();
    const std::string clip = "YUV4MPEG2 W9 H5 Im C420jpeg\nFRAME It\n" + std::string(bytes, 'a') +
                             "FRAME Ib\n" + std::string(bytes, 'b');
    write_file(path("mixed.y4m"), clip);
    const RunResult r = run_tool({"apply", path("mixed.y4m"), "-"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, clip);
}

TEST_F(Program, OutputDepthChangesTheColourTag) {
    const RunResult r = run_tool({"apply", "--depth", "10", path("clip.y4m"), path("deep.y4m")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    tavrik::Y4mHeader header;
    const std::vector<tavrik::Frame> frames = read_clip(path("deep.y4m"), &header);
    EXPECT_EQ(header.format.depth, 10);
    EXPECT_EQ(header.format.layout, ChromaLayout::k420);
    EXPECT_EQ(header.frame_rate, "25:1");
    ASSERT_EQ(frames.size(), 2u);
    const std::vector<tavrik::Frame> source = read_clip(path("clip.y4m"));
    for (int p = 0; p < 3; ++p)
        for (size_t i = 0; i < source[1].planes[p].size(); ++i)
            EXPECT_EQ(frames[1].planes[p][i], source[1].planes[p][i] * 4) << "plane " << p << " sample " << i;
}

TEST_F(Program, InfoShowsTheRecordWithDecodedLabels) {
    const RunResult r = run_tool({"info"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const char* expected : {"name         tavrik", "information  tavrik noise/dither v1", "MODE",
                                 "\xE5\xBC\xB7\xE5\xBA\xA6Y", "\xE5\xBC\xB7\xE5\xBA\xA6" "C",  // 強度Y, 強度C
                                 "0 to 7, default 0", "0 to 256, default 0", "Gaussian noise, summed over 2x2 blocks"})
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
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

TEST_F(Program, PreviewWritesPictures) {
    struct PreviewCase {
        std::vector<std::string> args;
        uint32_t width, height;
    };
    const PreviewCase cases[] = {
        {{"preview", "--mode", "5", "--luma", "40", "-o", path("a.png")}, 640, 360},
        // Side by side with a gap, over two rows with captions.
        {{"preview", "--mode", "2", "--compare", "-o", path("b.png")}, 2 * 640 + 4, 2 * (360 + 13) + 4},
        {{"preview", "-i", path("clip.y4m"), "--frame", "1", "--mode", "1", "-o", path("c.png")}, 9, 5},
    };
    for (const PreviewCase& c : cases) {
        const RunResult r = run_tool(c.args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const auto size = png_size(read_file(c.args.back()));
        EXPECT_EQ(size.first, c.width) << c.args.back();
        EXPECT_EQ(size.second, c.height) << c.args.back();
    }
}

TEST_F(Program, DemoWritesEveryModeAndReportsFigures) {
    const RunResult r = run_tool({"demo", "-o", path("demo")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const char* name : {"source.y4m", "mode0-off.y4m", "mode1-dither.y4m", "mode2-uniform.y4m",
                             "mode3-uniform-pair.y4m", "mode4-uniform-box.y4m", "mode5-gauss.y4m",
                             "mode6-gauss-pair.y4m", "mode7-gauss-box.y4m", "contact-sheet.png"})
        EXPECT_TRUE(fs::exists(path("demo/") + name)) << name;
    EXPECT_EQ(read_clip(path("demo/mode5-gauss.y4m")).size(), 24u);
    // The luma sd of each noise mode is printed beside its promise.
    for (const char* promise : {"(46.19)", "(40.00)", "(23.09)", "(20.00)", "(adds 0..18)", "dithered:", "truncated:"})
        EXPECT_NE(r.out.find(promise), std::string::npos) << promise << "\n" << r.out;
}

}  // namespace
