// The tavrik program as a user runs it: every bad input gives one line on
// standard error and a non-zero exit, never a crash and never an output
// file; the good paths (pipes, info, preview, demo) produce what they say.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "media/y4m.h"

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

    // A one-line message on standard error, the exit status of its kind
    // and no output: nothing the input holds reaches the terminal raw.
    void expect_clean_failure(const RunResult& r, const std::string& message, int exit_code = 1) {
        EXPECT_EQ(r.exit_code, exit_code) << "exit code (-1 is a crash)";
        EXPECT_EQ(r.err.rfind("tavrik: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
        EXPECT_EQ(r.err.back(), '\n');
        for (size_t i = 0; i + 1 < r.err.size(); ++i)
            EXPECT_FALSE(static_cast<unsigned char>(r.err[i]) < 0x20 || r.err[i] == 0x7F) << "raw control character in " << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }

    tavrik::FrameFormat format_;
};

constexpr int kRunFailure = 1;
constexpr int kUsage = 2;

struct ErrorCase {
    std::string name;
    std::string input;  // bytes of in.y4m, or empty for the prepared clip
    std::vector<std::string> args;  // IN and OUT given as "in" and "out"
    std::string message;
    int exit_code;  // 2 for a usage mistake, 1 for a failure at run time
};

TEST_F(Program, BadInputsAndArgumentsFailCleanlyWithoutOutput) {
    const std::string clip = read_file(path("clip.y4m"));
    const std::string header_420 = "YUV4MPEG2 W9 H5 C420jpeg\n";
    const size_t frame_bytes = format_.frame_bytes();
    const std::string whole_frame = "FRAME\n" + std::string(frame_bytes, '\x80');
    const ErrorCase cases[] = {
        {"missing input", "-", {"apply", "nowhere.y4m", "out"}, "cannot open nowhere.y4m", kRunFailure},
        {"folder as input", "-", {"apply", ".", "out"}, "is a directory", kRunFailure},
        {"empty file", "", {"apply", "in", "out"}, "is empty", kRunFailure},
        {"not a stream", "plain text, not a picture", {"apply", "in", "out"}, "in: not a video file", kRunFailure},
        {"colour space", "YUV4MPEG2 W8 H8 C410\n", {"apply", "in", "out"}, "in: unsupported colour space 'C410'", kRunFailure},
        {"depth", "YUV4MPEG2 W8 H8 C420p11\n", {"apply", "in", "out"}, "unsupported bit depth 11", kRunFailure},
        {"absurd width", "YUV4MPEG2 W1000000 H8\n", {"apply", "in", "out"}, "width 1000000 is too large", kRunFailure},
        {"overflowing size", "YUV4MPEG2 W99999999999999999999999 H99999999999999999\n",
         {"apply", "in", "out"}, "is too large", kRunFailure},
        {"too many pixels", "YUV4MPEG2 W16384 H16384\n", {"apply", "in", "out"}, "is too large", kRunFailure},
        // A stream cut short inside its first frame has nothing to write.
        {"truncated first frame", header_420 + "FRAME\n" + std::string(10, 'x'), {"apply", "in", "out"},
         "frame 0 of in is truncated: 10 of 75 bytes", kRunFailure},
        {"short frame", header_420 + "FRAME\n" + std::string(70, 'x') + whole_frame,
         {"apply", "in", "out"}, "frame 0 of in is 5 bytes short", kRunFailure},
        // Control characters from the input are shown escaped.
        {"stray carriage return", "YUV4MPEG2 W8 H8 C420jpeg\r\n", {"apply", "in", "out"},
         "unsupported colour space 'C420jpeg\\r'", kRunFailure},
        {"terminal escape in a token", "YUV4MPEG2 W8 H8 X\x1b[2J Q\x1b]0;owned\x07\n", {"apply", "in", "out"},
         "unknown token 'Q\\x1B]0;owned\\x07'", kRunFailure},
        // A NUL byte neither cuts the message short nor reaches the terminal.
        {"NUL in a token", std::string("YUV4MPEG2 W8 H8 Q") + '\0' + "Z C420\n", {"apply", "in", "out"},
         "unknown token 'Q\\x00Z' in the YUV4MPEG2 header", kRunFailure},
        {"escape in a file name", "-", {"apply", "no\x1b[31mwhere", "out"}, "cannot open no\\x1B[31mwhere", kRunFailure},
        {"mode too high", clip, {"apply", "--mode", "8", "in", "out"}, "--mode takes a whole number from 0 to 7 (not 8)", kUsage},
        {"mode negative", clip, {"apply", "--mode", "-1", "in", "out"}, "--mode takes a whole number from 0 to 7", kUsage},
        {"luma too high", clip, {"apply", "--luma", "257", "in", "out"}, "--luma takes a whole number from 0 to 256 (not 257)", kUsage},
        {"chroma negative", clip, {"apply", "--chroma", "-3", "in", "out"}, "--chroma takes a whole number from 0 to 256", kUsage},
        {"mode not a number", clip, {"apply", "--mode", "five", "in", "out"}, "--mode takes a whole number from 0 to 7 (not 'five')", kUsage},
        {"depth unsupported", clip, {"apply", "--depth", "11", "in", "out"}, "--depth takes 8, 9, 10, 12, 14 or 16 (not 11)", kUsage},
        // A depth the input's layout lacks is known only from its header.
        {"depth unsupported by the layout", "YUV4MPEG2 W8 H2 C411\n", {"apply", "--depth", "10", "in", "out"},
         "--depth 10 is not supported for C411 streams of in (use 8)", kRunFailure},
        {"module missing", clip, {"apply", "--module", "nowhere.so", "in", "out"}, "module nowhere.so not found", kRunFailure},
        {"module broken", clip, {"apply", "--module", fake_module_path("no_entry"), "in", "out"},
         "does not export GetFilterTable", kRunFailure},
        {"module not a library", clip, {"apply", "--module", "in", "in", "out"}, "cannot load module in", kRunFailure},
        {"module failing", clip, {"apply", "--module", fake_module_path("failing"), "in", "out"},
         "failed on frame 0 of in", kRunFailure},
        {"output folder missing", clip, {"apply", "in", "no/such/dir/out"},
         "cannot write no/such/dir/out: the folder no/such/dir does not exist", kRunFailure},
        {"output folder a file", clip, {"apply", "in", "in/out"}, "cannot write in/out: in is not a folder", kRunFailure},
        {"output is a folder", clip, {"apply", "in", "."}, "cannot write .: it is a directory", kRunFailure},
        {"missing arguments", clip, {"apply", "in"}, "OUT is missing (see tavrik apply --help)", kUsage},
        {"missing argument of preview", clip, {"preview", "-o"}, "(see tavrik preview --help)", kUsage},
        {"-y and -n", clip, {"apply", "-y", "-n", "in", "out"}, "-y and -n say opposite things; give one", kUsage},
        {"unknown command", clip, {"grain", "in"}, "unknown command 'grain'", kUsage},
        {"unknown option", clip, {"apply", "in", "out", "--strength", "5"}, "unknown option --strength for apply", kUsage},
        {"unknown option with a value", clip, {"apply", "--strength=5", "in", "out"}, "unknown option --strength", kUsage},
        {"unknown option of the program", clip, {"--colour", "info"}, "unknown option --colour", kUsage},
        {"stray word", clip, {"apply", "in", "out", "more"}, "unexpected argument 'more'", kUsage},
        {"strength not whole", clip, {"apply", "--luma", "20.5", "in", "out"},
         "--luma takes a whole number from 0 to 256 (not '20.5')", kUsage},
        {"threads too many", clip, {"apply", "--threads", "65", "in", "out"},
         "--threads takes a whole number from 1 to 64 (not 65)", kUsage},
        {"threads not a number", clip, {"apply", "--threads", "all", "in", "out"}, "--threads takes a whole number", kUsage},
        {"empty output path", clip, {"apply", "in", ""}, "OUT is empty", kUsage},
        {"empty input path", clip, {"apply", "", "out"}, "IN is empty", kUsage},
        // What --help says --grain takes, the check takes: 13.7 codes in
        // modes 5 to 7, 15.8 in modes 2 to 4.
        {"grain beyond the mode", clip, {"apply", "--grain", "15", "--mode", "7", "in", "out"},
         "--grain 15 is more grain than mode 7 makes: at most 13.7 codes (luma strength 256)", kUsage},
        {"grain beyond the default mode", clip, {"apply", "--grain", "13.8", "in", "out"},
         "--grain 13.8 is more grain than mode 5 makes: at most 13.7 codes", kUsage},
        {"grain beyond every mode", clip, {"apply", "--grain", "15.9", "--mode", "2", "in", "out"},
         "--grain takes a number from 0 to 15.8 (not 15.9)", kUsage},
        {"grain not a number", clip, {"apply", "--grain", "lots", "in", "out"}, "--grain takes a number from 0 to 15.8", kUsage},
        {"grain and preset", clip, {"apply", "--grain", "1", "--preset", "light", "in", "out"},
         "--grain and --preset both choose the grain", kUsage},
        {"preset and luma", clip, {"apply", "--preset", "heavy", "--luma", "9", "in", "out"},
         "--preset and --luma both set the luma strength", kUsage},
        {"preset unknown", clip, {"apply", "--preset", "huge", "in", "out"},
         "--preset takes light, medium or heavy (not 'huge')", kUsage},
        {"seed negative", clip, {"apply", "--seed", "-1", "in", "out"},
         "--seed takes a whole number from 0 to 4294967295", kUsage},
        {"seed too large", clip, {"apply", "--seed", "4294967296", "in", "out"}, "--seed takes a whole number", kUsage},
        {"seed for a module without the extension", clip,
         {"apply", "--module", fake_module_path("good"), "--seed", "3", "in", "out"}, "cannot take a seed", kUsage},
        {"preview not png", clip, {"preview", "-o", "out.jpg"}, "give --output a name ending in .png", kUsage},
        {"preview strengths out of range", clip, {"preview", "--strengths", "20,300", "-o", "out.png"},
         "--strengths takes 1 to 6 whole numbers separated by commas, each from 0 to 256", kUsage},
        {"preview crop short", clip, {"preview", "--crop", "1,2,3", "-o", "out.png"},
         "--crop takes 4 whole numbers separated by commas", kUsage},
        {"demo to standard output", "", {"demo", "-o", "-"}, "give --output a folder name (not '-')", kUsage},
        {"info with a bad strength", "", {"info", "--luma", "x"}, "--luma takes a whole number from 0 to 256", kUsage},
        {"preview frame negative", clip, {"preview", "-i", "in", "--frame", "-1", "-o", "out.png"}, "--frame takes a whole number from 0", kUsage},
        {"preview past the end", clip, {"preview", "-i", "in", "--frame", "2", "-o", "out.png"},
         "frame 2 is past the end of in (it has 2 frames)", kRunFailure},
        {"preview of a broken clip", "YUV4MPEG2 W8\n", {"preview", "-i", "in", "-o", "out.png"}, "no height", kRunFailure},
        {"demo strength", "", {"demo", "--luma", "300", "-o", "out"}, "--luma takes a whole number from 0 to 256 (not 300)", kUsage},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.input != "-") write_file(path("in"), c.input);
        // Run inside the scratch folder so that relative names stay in it.
        const std::string cwd = fs::current_path().string();
        fs::current_path(dir_);
        const RunResult r = run_tool(c.args);
        fs::current_path(cwd);
        expect_clean_failure(r, c.message, c.exit_code);
        EXPECT_FALSE(fs::exists(path("out"))) << "no output file";
        EXPECT_FALSE(fs::exists(path("out.png"))) << "no output file";
        for (const std::string& name : files())
            EXPECT_EQ(name.find("tavrik-"), std::string::npos) << "left behind: " << name;
        fs::remove(path("in"));
    }
}

// Options are checked before any input is opened: a mistake is reported at
// once even when the input is a pipe that nothing writes to yet.
TEST_F(Program, OptionsAreCheckedBeforeTheInputIsOpened) {
    ASSERT_EQ(mkfifo(path("idle").c_str(), 0644), 0);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"apply", "--mode", "9", path("idle"), path("out.y4m")}, "--mode"},
        {{"apply", "--luma", "300", path("idle"), path("out.y4m")}, "--luma"},
        {{"apply", "--depth", "11", path("idle"), path("out.y4m")}, "--depth"},
        {{"preview", "--chroma", "999", "-i", path("idle"), "-o", path("out.png")}, "--chroma"},
        {{"preview", "--frame", "-1", "-i", path("idle"), "-o", path("out.png")}, "--frame"},
        {{"apply", "--seed", "x", path("idle"), path("out.y4m")}, "--seed"},
        // An empty output path is refused before the input is read.
        {{"apply", "--mode", "2", path("idle"), ""}, "OUT is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const pid_t pid = spawn_tool(c.args, "", "", path("err.txt"));
        const int status = wait_for(pid, 20);
        ASSERT_NE(status, -1) << "still waiting for its input";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kUsage) << "status " << status;
        EXPECT_NE(read_file(path("err.txt")).find(c.message), std::string::npos) << read_file(path("err.txt"));
    }
}

// On a terminal the progress line is ended before an error is written, so
// the message is a line of its own.
// Frame 1 of the clip five bytes short: a malformed stream, which fails.
std::string clip_with_short_second_frame(const std::string& clip, size_t frame_bytes) {
    std::string bad = clip;
    bad.erase(bad.size() - frame_bytes, 5);
    return bad + "FRAME\n" + std::string(frame_bytes, '\x10');
}

TEST_F(Program, ErrorsStartALineOfTheirOwnAfterTheProgressLine) {
    write_file(path("bad.y4m"), clip_with_short_second_frame(read_file(path("clip.y4m")), format_.frame_bytes()));
    int terminal = -1, device = -1;
    ASSERT_EQ(openpty(&terminal, &device, nullptr, nullptr, nullptr), 0);
    const pid_t pid = spawn_tool({"apply", "--mode", "2", "--luma", "9", path("bad.y4m"), path("out.y4m")}, "", "",
                                 "", device);
    close(device);
    std::string screen;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the program has ended
        screen.append(buffer, static_cast<size_t>(n));
    }
    close(terminal);
    const int status = wait_for(pid, 20);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kRunFailure) << "status " << status;
    const size_t progress = screen.find("\rframe 1");
    const size_t error = screen.find("tavrik: frame 1 of " + path("bad.y4m") + " is 5 bytes short");
    ASSERT_NE(progress, std::string::npos) << screen;
    ASSERT_NE(error, std::string::npos) << screen;
    EXPECT_LT(progress, error);
    EXPECT_EQ(screen[error - 1], '\n') << "the error continues the progress line: " << screen;
}

TEST_F(Program, AFailedRunLeavesAnEarlierOutputUntouched) {
    // A failed run must not replace a good file of the same name, even
    // with -y.
    write_file(path("out.y4m"), "an earlier result");
    write_file(path("bad.y4m"), clip_with_short_second_frame(read_file(path("clip.y4m")), format_.frame_bytes()));
    const RunResult r = run_tool({"apply", "-y", "--mode", "5", "--luma", "30", path("bad.y4m"), path("out.y4m")});
    expect_clean_failure(r, "frame 1 of " + path("bad.y4m") + " is 5 bytes short");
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

TEST_F(Program, VersionIsOneLineWithTheProjectsVersion) {
    const RunResult r = run_tool({"--version"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "tavrik " TAVRIK_PROJECT_VERSION "\n");
    EXPECT_EQ(r.err, "");
}

// Settings that do nothing, or less than a user may think, are named on one
// warning line each; the run goes on and writes its output.
TEST_F(Program, SettingsThatDoNothingAreWarnedAbout) {
    // A full-range 8-bit clip: at its own depth mode 1 has nothing to
    // dither either.
    std::string full = read_file(path("clip.y4m"));
    full.insert(full.find('\n'), " XCOLORRANGE=FULL");
    write_file(path("full.y4m"), full);
    struct Case {
        std::vector<std::string> options;
        std::string input;
        std::vector<std::string> warnings;  // in order
    };
    const Case cases[] = {
        {{"--mode", "5"}, "clip.y4m", {"mode 5 with both strengths 0 adds no noise"}},
        {{"--mode", "2", "--luma", "0", "--chroma", "0"}, "clip.y4m", {"mode 2 with both strengths 0"}},
        {{"--mode", "1"}, "clip.y4m", {"mode 1 cannot change this output: it dithers to an output depth below the input's"}},
        {{"--mode", "1"}, "full.y4m", {"mode 1 cannot change this output"}},
        {{"--mode", "1", "--depth", "10"}, "clip.y4m", {"mode 1 cannot change this output"}},
        {{"--mode", "0", "--luma", "20"}, "clip.y4m", {"mode 0 uses no strengths"}},
        {{"--mode", "1", "--grain", "2"}, "clip.y4m",
         {"mode 1 uses no strengths", "mode 1 cannot change this output"}},
        {{"--mode", "2", "--luma", "20"}, "clip.y4m", {}},
        {{"--preset", "light"}, "clip.y4m", {}},
        {{"--mode", "0"}, "clip.y4m", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"apply"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {path(c.input), path("out.y4m")});
        SCOPED_TRACE(args[1] + " " + args[2] + " " + c.input);
        const RunResult r = run_tool(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(fs::exists(path("out.y4m")));
        std::string expected_lines;
        size_t at = 0;
        for (const std::string& w : c.warnings) {
            const size_t found = r.err.find("tavrik: warning: " + w, at);
            EXPECT_NE(found, std::string::npos) << r.err;
            at = found == std::string::npos ? at : found + 1;
        }
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), static_cast<long>(c.warnings.size())) << r.err;
        fs::remove(path("out.y4m"));
    }
}

// --grain and --preset choose the nearest strength for the mode, chroma
// half of it unless given; info states what the settings mean.
TEST_F(Program, GrainSizesBecomeTheNearestStrengthForTheMode) {
    struct Case {
        std::vector<std::string> options;
        std::string meaning;
    };
    const Case cases[] = {
        {{"--grain", "2"}, "mode 5 gauss: luma grain sd 1.98 codes (strength 37), chroma sd 1.04 codes (strength 19)"},
        {{"--mode", "2", "--grain", "2"}, "mode 2 uniform: luma grain sd 1.98 codes (strength 32), chroma sd 1.01 codes (strength 16)"},
        {{"--mode", "7", "--grain", "2", "--chroma", "0"}, "(strength 37), chroma sd 0.00 codes (strength 0)"},
        {{"--preset", "light"}, "(strength 19)"},
        {{"--preset", "medium", "--mode", "3"}, "mode 3 uniform-pair: luma grain sd 1.98 codes (strength 32)"},
        {{"--preset", "heavy"}, "luma grain sd 4.01 codes (strength 75), chroma sd 2.08 codes (strength 38)"},
        {{"--mode", "5", "--luma", "80", "--chroma", "40"}, "luma grain sd 4.28 codes (strength 80)"},
        {{"--mode", "1"}, "mode 1 dither: adds 0 to 18 filter units (0 to 0.96 luma codes"},
        // The most grain --help gives for each kind of mode is taken.
        {{"--grain", "13.7"}, "(strength 256)"},
        {{"--mode", "4", "--grain", "15.8"}, "(strength 256)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"info"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(args[1] + " " + args[2]);
        const RunResult r = run_tool(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const size_t line = r.out.find("these settings, ");
        ASSERT_NE(line, std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.meaning, line), std::string::npos) << r.out;
    }
}

// The grain a --grain size asks for is the grain in the written file:
// measured on a flat grey clip, in 8-bit codes.
TEST_F(Program, GrainIsTheStandardDeviationAskedForInCodes) {
    const tavrik::FrameFormat format = make_format(128, 96, ChromaLayout::k420, 8);
    std::vector<tavrik::Frame> frames(4);
    for (tavrik::Frame& f : frames) {
        f.allocate(format);
        for (int p = 0; p < 3; ++p) std::fill(f.planes[p].begin(), f.planes[p].end(), p == 0 ? 120 : 128);
    }
    write_clip(path("grey.y4m"), format, frames);
    for (const char* mode : {"2", "5"}) {
        for (const char* grain : {"1.5", "3"}) {
            SCOPED_TRACE(std::string("mode ") + mode + ", grain " + grain);
            const RunResult r =
                run_tool({"apply", "-y", "--mode", mode, "--grain", grain, path("grey.y4m"), path("out.y4m")});
            ASSERT_EQ(r.exit_code, 0) << r.err;
            double sum = 0, squares = 0, n = 0;
            for (const tavrik::Frame& f : read_clip(path("out.y4m")))
                for (uint16_t v : f.planes[0]) {
                    sum += v;
                    squares += double(v) * v;
                    n += 1;
                }
            const double mean = sum / n, sd = std::sqrt(squares / n - mean * mean);
            EXPECT_NEAR(sd, std::atof(grain), 0.1 * std::atof(grain));
        }
    }
}

// --seed sets where the random source starts: the default is the filter's
// own start (1), another seed gives other grain, the same seed the same.
TEST_F(Program, ASeedChoosesTheGrain) {
    const auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"apply", "--mode", "6", "--luma", "60", "--chroma", "30"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {path("clip.y4m"), "-"});
        const RunResult r = run_tool(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out;
    };
    const std::string plain = run({});
    EXPECT_TRUE(run({"--seed", "1"}) == plain) << "seed 1 is the filter's own start";
    const std::string seeded = run({"--seed", "2"});
    EXPECT_FALSE(seeded == plain);
    EXPECT_TRUE(run({"--seed", "2"}) == seeded);
    EXPECT_FALSE(run({"--seed", "4294967295"}) == plain);
    // preview and demo take it too.
    EXPECT_EQ(run_tool({"preview", "--mode", "5", "--luma", "40", "--seed", "9", "-o", path("p.png")}).exit_code, 0);
    EXPECT_EQ(run_tool({"demo", "--seed", "9", "-o", path("demo")}).exit_code, 0);
}

// What a command prints must reach standard output: a full disk is a
// failure with one line, not a silent loss.
TEST_F(Program, OutputThatCannotBeWrittenIsAFailure) {
    const std::vector<std::string> cases[] = {
        {"--version"}, {"--help"}, {"apply", "--help"}, {"info"}, {"demo", "-o", path("demo")},
        {"info", "--preset", "light"},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        const pid_t pid = spawn_tool(args, "", "/dev/full", path("err.txt"));
        const int status = wait_for(pid, 60);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kRunFailure) << "status " << status;
        const std::string err = read_file(path("err.txt"));
        EXPECT_EQ(err, "tavrik: cannot write standard output: No space left on device\n");
    }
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
        // Original and filtered side by side at 1:1 with captions, the
        // picture whole: it fits a cell of the 1920-pixel screen.
        {{"preview", "--mode", "2", "--compare", "-o", path("b.png")}, 2 * 640 + 4, 20 + 360},
        // --full-size: side by side with a gap, over two rows with captions.
        {{"preview", "--mode", "2", "--compare", "--full-size", "-o", path("b2.png")}, 2 * 640 + 4,
         2 * (360 + 20) + 4},
        {{"preview", "-i", path("clip.y4m"), "--frame", "1", "--mode", "1", "-o", path("c.png")}, 9, 5},
        // The region alone; clipped to the picture.
        {{"preview", "--mode", "5", "--luma", "40", "--crop", "600,300,100,100", "-o", path("d.png")}, 40, 60},
        // An original and three strengths side by side, each the centre
        // 477 pixels of the picture at 1:1 (a quarter of the screen), under
        // a title bar and captions.
        {{"preview", "--strengths", "20,40,80", "-o", path("e.png")}, 4 * 477 + 3 * 4, 20 + 20 + 360},
        // --full-size: each the centre 160x90 enlarged 4 times.
        {{"preview", "--strengths", "20,40,80", "--full-size", "-o", path("e2.png")}, 4 * 640 + 3 * 4,
         20 + 20 + 360},
        // Small views: as wide as the title bar's text needs.
        {{"preview", "--mode", "2", "--strengths", "30", "--crop", "10,10,50,25", "-o", path("f.PNG")},
         738, 20 + 20 + 25},
        {{"preview", "--mode", "2", "--strengths", "30", "--crop", "10,10,50,25", "--full-size", "-o", path("f2.PNG")},
         726, 20 + 20 + 100},
    };
    for (const PreviewCase& c : cases) {
        const RunResult r = run_tool(c.args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const auto size = png_size(read_file(c.args.back()));
        EXPECT_EQ(size.first, c.width) << c.args.back();
        EXPECT_EQ(size.second, c.height) << c.args.back();
    }
}

// A header promises 16384 x 4096 4:4:4 16-bit frames, 384 MiB each; with
// little or no data behind it, the run must cost about what it read, not
// what was promised. (Peak memory for whole frames is measured by
// bench/cli_memory_bench.)
TEST_F(Program, PromisedFramesCostOnlyTheDataThatArrives) {
    const std::string header = "YUV4MPEG2 W16384 H4096 C444p16\n";
    struct Case {
        const char* name;
        std::string bytes;
        int exit_code;
        size_t data;  // bytes of frame data read
    };
    const size_t some = size_t{24} << 20;
    const Case cases[] = {
        {"header only", header, 0, 0},
        {"a FRAME line and nothing", header + "FRAME\n", kRunFailure, 0},
        {"24 MiB of the frame", header + "FRAME\n" + std::string(some, '\x20'), kRunFailure, some},
    };
    // The program's own footprint, which differs between builds (the
    // sanitizers' is larger): its peak on the small clip.
    int exit_code = -1;
    const double footprint =
        peak_memory_of_tool({"apply", "-y", "--mode", "5", "--luma", "9", path("clip.y4m"), path("out.y4m")}, exit_code);
    ASSERT_EQ(exit_code, 0);
    ASSERT_GT(footprint, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path("huge.y4m"), c.bytes);
        const double peak =
            peak_memory_of_tool({"apply", "-y", "--mode", "5", "--luma", "9", path("huge.y4m"), path("out.y4m")}, exit_code);
        EXPECT_EQ(exit_code, c.exit_code);
        EXPECT_GT(peak, 0);
        EXPECT_LT(peak, footprint + (16 << 20) + 1.5 * c.data)
            << "peak " << peak / (1 << 20) << " MiB, footprint " << footprint / (1 << 20) << " MiB";
        fs::remove(path("out.y4m"));
    }
}

// E[d(1 - d)], d the fractional part of Gaussian noise of deviation `sd`:
// the variance that the rounding of two values to codes adds to their
// difference. Integrated over the density here.
double rounding_variance(double sd) {
    if (sd <= 0) return 0;
    const int steps = 200000;
    const double width = 12 * sd, step = 2 * width / steps;
    double sum = 0;
    for (int i = 0; i < steps; ++i) {
        const double x = -width + (i + 0.5) * step, d = x - std::floor(x);
        sum += d * (1 - d) * std::exp(-x * x / (2 * sd * sd));
    }
    return sum * step / (sd * std::sqrt(2 * 3.14159265358979323846));
}

// What the deviation of a mode's 8-bit 4:2:0 output minus mode 0's must
// be, in filter units. Per pixel, noise of deviation s whose values are
// truncated toward zero has the variance s^2 - E|x| + 1/3. Chroma is the
// mean of 2x2 pixels: white noise keeps 1/4 of its variance, pair noise
// (correlation 1/2 across) 3/8, box noise (1/2 across and down, 1/4
// diagonally) 9/16; the truncation's 1/3 is spread over the 4. Then both
// outputs are rounded to codes, which adds rounding_variance.
double expected_sd(int mode, double strength, bool chroma) {
    const double uniform = mode <= 4;
    const double s = strength * (uniform ? 2 / std::sqrt(3.0) : 1.0);
    if (s == 0) return 0;
    const int texture = (mode - 2) % 3;  // white, pair, box
    const double mean_abs_uniform[3] = {1.0, 2 * std::sqrt(2.0) / 3, 14.0 / 15};  // per unit of strength
    const double mean_abs = uniform ? strength * mean_abs_uniform[texture] : s * std::sqrt(2 / 3.14159265358979323846);
    const double kept[3] = {0.25, 0.375, 0.5625};
    const double variance = chroma ? kept[texture] * (s * s - mean_abs) + 1.0 / 12 : s * s - mean_abs + 1.0 / 3;
    const double code = chroma ? 2048.0 / 112 : 4096.0 / 219;
    const double in_codes = std::sqrt(variance) / code;
    return std::sqrt(in_codes * in_codes + rounding_variance(in_codes)) * code;
}

// The deviation and mean of a mode's output codes minus mode 0's, per
// plane, in filter units, from the files themselves.
struct Measured {
    double sd[3], mean[3];
};
Measured measure(const std::vector<tavrik::Frame>& filtered, const std::vector<tavrik::Frame>& plain) {
    Measured m{};
    for (int p = 0; p < 3; ++p) {
        const double code = p == 0 ? 4096.0 / 219 : 2048.0 / 112;
        double sum = 0, squares = 0, n = 0;
        for (size_t t = 0; t < filtered.size() && t < plain.size(); ++t)
            for (size_t i = 0; i < filtered[t].planes[p].size(); ++i) {
                const double d = (filtered[t].planes[p][i] - plain[t].planes[p][i]) * code;
                sum += d;
                squares += d * d;
                n += 1;
            }
        m.mean[p] = n > 0 ? sum / n : 0;
        m.sd[p] = n > 0 ? std::sqrt(std::max(0.0, squares / n - m.mean[p] * m.mean[p])) : 0;
    }
    return m;
}

TEST_F(Program, DemoReportsTheNoiseOfTheFilesItWrote) {
    const RunResult r = run_tool({"demo", "-o", path("demo"), "--luma", "40", "--chroma", "20"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const char* const names[8] = {"mode0-off.y4m", "mode1-dither.y4m", "mode2-uniform.y4m", "mode3-uniform-pair.y4m",
                                  "mode4-uniform-box.y4m", "mode5-gauss.y4m", "mode6-gauss-pair.y4m",
                                  "mode7-gauss-box.y4m"};
    for (const char* name : {"source.y4m", "contact-sheet.png"}) EXPECT_TRUE(fs::exists(path("demo/") + name)) << name;
    EXPECT_NE(r.out.find("8-bit 4:2:0 files minus those of mode 0"), std::string::npos) << r.out;
    const std::vector<tavrik::Frame> plain = read_clip(path("demo/mode0-off.y4m"));
    ASSERT_EQ(plain.size(), 24u);
    for (int mode = 1; mode < 8; ++mode) {
        SCOPED_TRACE(names[mode]);
        const std::vector<tavrik::Frame> frames = read_clip(path("demo/") + names[mode]);
        ASSERT_EQ(frames.size(), 24u);
        const Measured m = measure(frames, plain);
        // The row the demo printed for this mode.
        const size_t row = r.out.find("\n  " + std::to_string(mode) + "     ");
        ASSERT_NE(row, std::string::npos) << r.out;
        const std::string line = r.out.substr(row + 1, r.out.find('\n', row + 1) - row - 1);
        double printed[3] = {0, 0, 0}, beside[3] = {0, 0, 0};
        char label[32];
        const char* format = mode == 1 ? "%d %31s %lf (mean %lf) %lf (mean %lf) %lf (mean %lf)"
                                       : "%d %31s %lf (%lf) %lf (%lf) %lf (%lf)";
        int number = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), format, &number, label, &printed[0], &beside[0], &printed[1], &beside[1],
                              &printed[2], &beside[2]),
                  8)
            << line;
        for (int p = 0; p < 3; ++p) {
            SCOPED_TRACE("plane " + std::to_string(p));
            // The printed figure is the files' own.
            EXPECT_NEAR(printed[p], m.sd[p], 0.006) << line;
            if (mode == 1) {
                // The dither moves samples by up to one code around the
                // source; mode 0 rounds them to the nearest code, so the
                // two differ by less than one code on average.
                EXPECT_NEAR(beside[p], m.mean[p], 0.006) << line;
                EXPECT_GT(m.sd[p], 1.0);
                EXPECT_LT(std::fabs(m.mean[p]), 9.0);
                continue;
            }
            // And it is what the noise must come to, within 3 % (the noise
            // field is finite and reused, the theory assumes evenly spread
            // picture values); with no noise added it would be 0.
            const double expected = expected_sd(mode, p == 0 ? 40 : 20, p > 0);
            EXPECT_NEAR(beside[p], expected, 0.006 + expected * 0.002) << line;
            EXPECT_NEAR(m.sd[p], expected, expected * 0.03) << line;
        }
    }
}

// A stream cut short partway: the frames before the cut are written and
// the output finished, a warning names the frame, and the exit status is
// 3, from a file or a pipe, on any number of threads. demo uses the frames
// before the cut too.
TEST_F(Program, ADamagedInputKeepsTheFramesBeforeTheDamage) {
    const std::string clip = read_file(path("clip.y4m"));
    const std::string cut = clip + "FRAME\n" + std::string(10, 'x');
    write_file(path("cut.y4m"), cut);
    const std::string warning = "tavrik: warning: frame 2 of " + path("cut.y4m") + " is truncated: 10 of 75 bytes; ";
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(std::string(threads) + " threads");
        const RunResult r = run_tool({"apply", "-y", "--threads", threads, path("cut.y4m"), path("out.y4m")});
        EXPECT_EQ(r.exit_code, 3) << r.err;
        EXPECT_EQ(r.err, warning + "frames 0 to 1 are in " + path("out.y4m") + "\n");
        EXPECT_TRUE(read_file(path("out.y4m")) == clip) << "mode 0 gives back the two whole frames";
    }
    const RunResult piped = run_tool({"apply", "-", "-"}, path("cut.y4m"));
    EXPECT_EQ(piped.exit_code, 3) << piped.err;
    EXPECT_TRUE(piped.out == clip);
    EXPECT_NE(piped.err.find("frame 2 of standard input is truncated"), std::string::npos) << piped.err;
    const RunResult demo = run_tool({"demo", "-i", path("cut.y4m"), "-o", path("demo")});
    EXPECT_EQ(demo.exit_code, 3) << demo.err;
    EXPECT_EQ(read_clip(path("demo/mode0-off.y4m")).size(), 2u);
    EXPECT_NE(demo.err.find("tavrik: warning: frame 2 of " + path("cut.y4m") + " is truncated"), std::string::npos)
        << demo.err;
}

// --help gives every exit status, 3 included.
TEST_F(Program, HelpGivesTheExitStatuses) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, std::vector<std::string>{"apply", "--help"}}) {
        const RunResult r = run_tool(args);
        EXPECT_EQ(r.exit_code, 0);
        std::string text = r.out;
        std::replace(text.begin(), text.end(), '\n', ' ');
        for (const char* status : {"0 done", "1 a failure", "2 a usage mistake", "3 a damaged or truncated input"})
            EXPECT_NE(text.find(status), std::string::npos) << status << " in " << r.out;
    }
    const RunResult apply = run_tool({"apply", "--help"});
    for (const char* option : {"-y,--overwrite", "-n", "-v,--verbose", "13.7 in modes 5 to 7", "15.8 in modes 2 to 4"})
        EXPECT_NE(apply.out.find(option), std::string::npos) << option << " in " << apply.out;
}

// A video file written to a regular file without an extension is
// YUV4MPEG2, and a note says so; a YUV4MPEG2 input, a device or a named
// container get none.
TEST_F(Program, AnOutputWithoutExtensionIsNamedYuv4mpeg) {
    ASSERT_EQ(run_tool({"apply", "--codec", "ffv1", path("clip.y4m"), path("clip.mkv")}).exit_code, 0);
    const RunResult noted = run_tool({"apply", path("clip.mkv"), path("plain")});
    EXPECT_EQ(noted.exit_code, 0) << noted.err;
    EXPECT_EQ(noted.err, "tavrik: note: " + path("plain") +
                             " has no extension: it is written as YUV4MPEG2, uncompressed (name it .mkv, .mp4, ... "
                             "or give --container for a video file)\n");
    EXPECT_EQ(read_clip(path("plain")).size(), 2u);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"apply", path("clip.y4m"), path("from-y4m")},
          std::vector<std::string>{"apply", path("clip.mkv"), "/dev/null"},
          std::vector<std::string>{"apply", "--container", "matroska", path("clip.mkv"), path("named")}}) {
        SCOPED_TRACE(args.back());
        const RunResult r = run_tool(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
