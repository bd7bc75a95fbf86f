// The plug-in in the real hosts: ffmpeg's frei0r filter, MLT's melt and
// GStreamer's frei0r-filter-tavrik element (gst-launch-1.0).
// Frames go in as raw RGBA (to melt inside an AVI, uncompressed) and come
// out as raw RGBA, so every byte can be checked against the plug-in run
// directly. A missing host, or one without frei0r, fails the tests.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plugin_host.h"

namespace tavrik_frei0r_test {
namespace {

namespace fs = std::filesystem;

int run_shell(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string quote(const std::string& text) { return "'" + text + "'"; }

// What runs a host. In the sanitizer build the plug-in needs the
// AddressSanitizer runtime loaded before everything else, which the hosts
// are not built with: it is preloaded, and only the plug-in's own faults
// stop the host (the hosts' leaks are theirs).
std::string host(const std::string& program)
{
    const std::string preload = TAVRIK_FREI0R_HOST_PRELOAD;
    if (preload.empty())
        return program;
    return "env LD_PRELOAD=" + quote(preload) + " ASAN_OPTIONS=detect_leaks=0 " + program;
}

// Why a host cannot run the plug-in, or "" when it can.
std::string ffmpeg_problem()
{
    if (run_shell("command -v ffmpeg >/dev/null 2>&1") != 0)
        return "ffmpeg is not installed (scripts/install_deps.sh installs it)";
    if (run_shell("ffmpeg -hide_banner -filters 2>/dev/null | grep -q ' frei0r '") != 0)
        return "this machine's ffmpeg has no frei0r filter";
    return "";
}

std::string melt_problem()
{
    if (run_shell("command -v melt >/dev/null 2>&1") != 0)
        return "melt is not installed (scripts/install_deps.sh installs Debian's melt)";
    if (run_shell(host("melt") + " -query filters 2>/dev/null | grep -q 'frei0r\\.tavrik'") != 0)
        return "melt does not list frei0r.tavrik with FREI0R_PATH=" + plugin_dir();
    return "";
}

std::string gstreamer_problem()
{
    if (run_shell("command -v gst-launch-1.0 >/dev/null 2>&1") != 0)
        return "gst-launch-1.0 is not installed (scripts/test.sh installs gstreamer1.0-tools)";
    if (run_shell(host("gst-inspect-1.0") + " frei0r-filter-tavrik >/dev/null 2>&1") != 0)
        return "GStreamer has no frei0r-filter-tavrik element with FREI0R_PATH=" + plugin_dir() +
               " (its frei0r elements come with gstreamer1.0-plugins-bad)";
    return "";
}

class Frei0rHosts : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("FREI0R_PATH", plugin_dir().c_str(), 1); }

    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "tavrik-frei0r-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        ASSERT_NE(mkdtemp(buffer.data()), nullptr);
        dir_ = buffer.data();
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // The frames through ffmpeg's frei0r filter with `args` ("v1|v2|v3").
    std::vector<Frame> through_ffmpeg(const std::vector<Frame>& frames, uint32_t w, uint32_t h,
                                      const std::string& args)
    {
        const std::string problem = ffmpeg_problem();
        EXPECT_EQ(problem, "");
        if (!problem.empty())
            return {};
        write_file(path("in.rgba"), join_frames(frames));
        std::remove(path("out.rgba").c_str());
        const std::string command = host("ffmpeg") + " -nostdin -hide_banner -loglevel error -y -f rawvideo -pix_fmt rgba -s " +
                                    std::to_string(w) + "x" + std::to_string(h) + " -r 25 -i " +
                                    quote(path("in.rgba")) + " -vf " + quote("frei0r=tavrik:" + args) +
                                    " -f rawvideo -pix_fmt rgba " + quote(path("out.rgba"));
        EXPECT_EQ(run_shell(command), 0) << command;
        return split_frames(read_file(path("out.rgba")), w, h);
    }

    // The same through melt: the frames in an uncompressed AVI, a profile
    // of their size, the filter with named parameters, one thread
    // (real_time=-1), raw RGBA out.
    std::vector<Frame> through_melt(const std::vector<Frame>& frames, uint32_t w, uint32_t h,
                                    const Params& params, const std::string& extra = "")
    {
        const std::string problem = melt_problem();
        EXPECT_EQ(problem, "");
        if (!problem.empty() || !ffmpeg_problem().empty())
            return {};
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        write_file(path("in.rgba"), join_frames(frames));
        const std::string make = "ffmpeg -nostdin -hide_banner -loglevel error -y -f rawvideo -pix_fmt rgba -s " +
                                 size + " -r 25 -i " + quote(path("in.rgba")) + " -c:v rawvideo -pix_fmt rgba " +
                                 quote(path("in.avi"));
        EXPECT_EQ(run_shell(make), 0) << make;
        std::ostringstream profile;
        profile << "description=test\nframe_rate_num=25\nframe_rate_den=1\nwidth=" << w << "\nheight=" << h
                << "\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\ndisplay_aspect_num=" << w
                << "\ndisplay_aspect_den=" << h << "\ncolorspace=601\n";
        write_file(path("profile"), profile.str());
        std::ostringstream command;
        command.precision(17);
        command << host("melt") << " -quiet -profile " << quote(path("profile")) << " " << quote(path("in.avi"))
                << " -filter frei0r.tavrik mode=" << params.mode << " 'luma strength=" << params.luma
                << "' 'chroma strength=" << params.chroma << "' " << extra << " -consumer " << quote("avformat:" + path("out.rgba"))
                << " f=rawvideo vcodec=rawvideo pix_fmt=rgba an=1 real_time=-1 >" << quote(path("melt.log"))
                << " 2>&1 </dev/null";
        // Now and then (a few runs in a hundred here, with or without any
        // filter) MLT 7.12's avformat consumer ends before it has asked
        // for a single frame and writes nothing at all: a race at its
        // start. Only such an empty result is run again; any other output
        // counts as it is.
        std::vector<Frame> out;
        for (int attempt = 0; attempt < 5 && out.empty(); ++attempt) {
            std::remove(path("out.rgba").c_str());
            EXPECT_EQ(run_shell(command.str()), 0) << command.str() << "\n" << read_file(path("melt.log"));
            out = split_frames(read_file(path("out.rgba")), w, h);
        }
        EXPECT_EQ(out.size(), frames.size()) << command.str() << "\n" << read_file(path("melt.log"));
        return out;
    }

    // The same through GStreamer: raw RGBA frames parsed from a file, the
    // element with its properties (mode, luma-strength, chroma-strength),
    // raw RGBA into a file.
    std::vector<Frame> through_gstreamer(const std::vector<Frame>& frames, uint32_t w, uint32_t h,
                                         const Params& params)
    {
        const std::string problem = gstreamer_problem();
        EXPECT_EQ(problem, "");
        if (!problem.empty())
            return {};
        write_file(path("in.rgba"), join_frames(frames));
        std::remove(path("out.rgba").c_str());
        std::ostringstream command;
        command.precision(17);
        command << host("gst-launch-1.0") << " -q filesrc location=" << quote(path("in.rgba"))
                << " blocksize=" << w * h * 4 << " ! rawvideoparse width=" << w << " height=" << h
                << " format=rgba framerate=25/1 ! frei0r-filter-tavrik mode=" << params.mode
                << " luma-strength=" << params.luma << " chroma-strength=" << params.chroma
                << " ! filesink location=" << quote(path("out.rgba")) << " >" << quote(path("gst.log")) << " 2>&1";
        EXPECT_EQ(run_shell(command.str()), 0) << command.str() << "\n" << read_file(path("gst.log"));
        return split_frames(read_file(path("out.rgba")), w, h);
    }

    fs::path dir_;
};

TEST_F(Frei0rHosts, HostsLoadThePlugin)
{
    EXPECT_EQ(ffmpeg_problem(), "");
    EXPECT_EQ(melt_problem(), "");
    EXPECT_EQ(gstreamer_problem(), "");
}

// GStreamer's element gives what ffmpeg gives for the same settings, and
// what the plug-in gives run directly at a width ffmpeg cannot take.
TEST_F(Frei0rHosts, GStreamerMatchesFfmpeg)
{
    struct Case {
        const char* args;
        Params params;
    };
    const Case cases[] = {
        {"0|0.5|0.5", {0, 0.5, 0.5}},
        {"0.143|0|0", {0.143, 0, 0}},
        {"0.43|0.45|0.2", {0.43, 0.45, 0.2}},
        {"0.74|0.31|0.12", {0.74, 0.31, 0.12}},
        {"1|0.9|0.6", {1, 0.9, 0.6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::vector<Frame> frames = random_frames(48, 32, 5, 41);
        const std::vector<Frame> gst = through_gstreamer(frames, 48, 32, c.params);
        EXPECT_EQ(gst.size(), frames.size());
        EXPECT_TRUE(gst == through_ffmpeg(frames, 48, 32, c.args)) << "GStreamer and ffmpeg differ";

        const std::vector<Frame> odd = random_frames(13, 7, 5, 42);
        const std::vector<Frame> gst_odd = through_gstreamer(odd, 13, 7, c.params);
        EXPECT_EQ(gst_odd.size(), odd.size());
        EXPECT_TRUE(gst_odd == run_instance(odd, 13, 7, c.params)) << "13x7 through GStreamer";
    }
}

// Mode 0 gives back every byte, alpha included, in both hosts. ffmpeg 5.1
// hands the plug-in rows padded to 64 bytes when a row is not a multiple
// of that, which frei0r's packed frames cannot describe, so its frames here
// are 16 pixels wide or a single pixel; melt passes packed rows of any
// width.
TEST_F(Frei0rHosts, ModeZeroReturnsTheInput)
{
    struct Case {
        uint32_t w, h;
        bool melt;
    };
    const Case cases[] = {{48, 32, false}, {1, 1, false}, {48, 32, true}, {13, 7, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.melt ? "melt " : "ffmpeg ") << c.w << "x" << c.h);
        const std::vector<Frame> frames = random_frames(c.w, c.h, 4, c.w * 7 + c.h);
        const std::vector<Frame> out =
            c.melt ? through_melt(frames, c.w, c.h, {0, 0.5, 0.5}) : through_ffmpeg(frames, c.w, c.h, "0|0.5|0.5");
        EXPECT_EQ(out.size(), frames.size());
        EXPECT_TRUE(out == frames) << "frames changed";
    }
}

// ffmpeg's parameters arrive mapped and clamped as the plug-in promises:
// each run equals the plug-in run directly with the same values.
TEST_F(Frei0rHosts, FfmpegGivesWhatThePluginGives)
{
    struct Case {
        const char* args;
        Params params;
        uint32_t w, h;
    };
    const Case cases[] = {
        {"0.143|0|0", {0.143, 0, 0}, 48, 32},          // mode 1, the dither
        {"0.3|0.31|0.12", {0.3, 0.31, 0.12}, 48, 32},  // mode 2
        {"0.43|0.2|0.2", {0.43, 0.2, 0.2}, 48, 32},    // mode 3
        {"0.57|0.2|0.1", {0.57, 0.2, 0.1}, 64, 16},    // mode 4
        {"0.74|0.31|0.12", {0.74, 0.31, 0.12}, 48, 32}, // mode 5
        {"0.8|0.5|0", {0.8, 0.5, 0}, 16, 3},            // mode 6
        {"1.5|-0.2|0.3", {1.0, 0.0, 0.3}, 48, 32},      // clamped: mode 7
        {"0.9|0.4|0.4", {0.9, 0.4, 0.4}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::vector<Frame> frames = random_frames(c.w, c.h, 4, 99);
        const std::vector<Frame> out = through_ffmpeg(frames, c.w, c.h, c.args);
        EXPECT_EQ(out.size(), frames.size());
        EXPECT_TRUE(out == run_instance(frames, c.w, c.h, c.params)) << "differs from the plug-in run directly";
    }
}

// On flat grey, luma noise of strength s moves R, G and B together by about
// s x 255/4096 codes (standard deviation), 1.155 times that in modes 2 to 4.
TEST_F(Frei0rHosts, GrainHasThePromisedSize)
{
    const uint32_t w = 256, h = 64;
    const int strength = 128;
    const std::vector<Frame> frames = flat_frames(w, h, 2, 128, 200);
    for (int mode = 2; mode <= 7; ++mode) {
        SCOPED_TRACE(::testing::Message() << "mode " << mode);
        std::ostringstream args;
        args.precision(17);
        args << mode / 7.0 << "|" << strength / 256.0 << "|0";
        const std::vector<Frame> out = through_ffmpeg(frames, w, h, args.str());
        ASSERT_EQ(out.size(), frames.size());
        double sum = 0, sum_squares = 0;
        size_t count = 0, apart = 0, alpha_changed = 0;
        for (const Frame& frame : out) {
            for (size_t i = 0; i < frame.size(); i += 4) {
                apart += frame[i] != frame[i + 1] || frame[i] != frame[i + 2];
                alpha_changed += frame[i + 3] != 200;
                for (int c = 0; c < 3; ++c) {
                    const double d = frame[i + c] - 128.0;
                    sum += d;
                    sum_squares += d * d;
                    ++count;
                }
            }
        }
        const double mean = sum / count;
        const double sd = std::sqrt(sum_squares / count - mean * mean);
        const double promised = strength * 255.0 / 4096.0 * (mode <= 4 ? std::sqrt(4.0 / 3.0) : 1.0);
        EXPECT_NEAR(sd, promised, 0.03 * promised);
        EXPECT_NEAR(mean, 0.0, 0.1 * promised);
        EXPECT_EQ(apart, 0u) << "pixels whose R, G and B moved apart";
        EXPECT_EQ(alpha_changed, 0u);
    }
}

// Flat grey through ffmpeg in every mode: the mean of R, G and B stays
// within 0.05 code of the source's. Noise is rounded to the nearest code;
// mode 1 leaves 8-bit frames alone (rounding its 0 to 18 units would
// brighten and tint grey by up to 0.7 code).
TEST_F(Frei0rHosts, FlatGreyKeepsItsMeanInEveryMode)
{
    const uint32_t w = 512, h = 256;
    const std::vector<Frame> frames = flat_frames(w, h, 3, 128, 255);
    for (int mode = 0; mode <= 7; ++mode) {
        std::ostringstream args;
        args.precision(17);
        args << mode / 7.0 << "|" << 40 / 256.0 << "|" << 20 / 256.0;
        const std::vector<Frame> out = through_ffmpeg(frames, w, h, args.str());
        ASSERT_EQ(out.size(), frames.size());
        double sum[3] = {0, 0, 0};
        size_t pixels = 0;
        for (const Frame& frame : out)
            for (size_t i = 0; i < frame.size(); i += 4, ++pixels)
                for (int c = 0; c < 3; ++c)
                    sum[c] += frame[i + c];
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(sum[c] / pixels, 128.0, 0.05) << "mode " << mode << ", channel " << "RGB"[c];
    }
}

// The luma standard deviation of the 4:2:0 frames in a raw file.
double luma_sd(const std::string& raw, uint32_t w, uint32_t h)
{
    const size_t luma = static_cast<size_t>(w) * h, frame = luma * 3 / 2;
    double sum = 0, squares = 0, count = 0;
    for (size_t at = 0; at + frame <= raw.size(); at += frame)
        for (size_t i = 0; i < luma; ++i) {
            const double v = static_cast<unsigned char>(raw[at + i]);
            sum += v;
            squares += v * v;
            count += 1;
        }
    if (count == 0)
        return 0;
    const double mean = sum / count;
    return std::sqrt(std::max(0.0, squares / count - mean * mean));
}

// The README's frei0r recipes (the ```sh blocks that start with
// FREI0R_PATH=$PWD/build/frei0r), run as written on a short flat grey HD
// clip in.mp4 in a folder of their own: each must write out.mp4 as 4:2:0
// H.264 tagged BT.709 that keeps at least 90 % of the grain's standard
// deviation the filter painted (the same filter to raw frames).
TEST_F(Frei0rHosts, ReadmeRecipesKeepTheGrain)
{
    ASSERT_EQ(ffmpeg_problem(), "");
    ASSERT_EQ(melt_problem(), "");
    ASSERT_EQ(gstreamer_problem(), "");
    ASSERT_EQ(run_shell("gst-inspect-1.0 x264enc >/dev/null 2>&1"), 0)
        << "GStreamer has no x264enc (scripts/test.sh installs gstreamer1.0-plugins-ugly)";
    const std::string readme = read_file(TAVRIK_README_PATH);
    const std::string start = "```sh\nFREI0R_PATH=$PWD/build/frei0r ";
    std::vector<std::string> recipes;
    for (size_t at = readme.find(start); at != std::string::npos; at = readme.find(start, at + 1)) {
        const size_t begin = at + 6;
        std::string recipe = readme.substr(begin, readme.find("```", begin) - begin);
        for (size_t cut = recipe.find("\\\n"); cut != std::string::npos; cut = recipe.find("\\\n"))
            recipe.replace(cut, 2, " ");
        recipe.replace(recipe.find("$PWD/build/frei0r"), 17, plugin_dir());
        recipe.pop_back();  // the block's last line end
        recipes.push_back(recipe);
    }
    ASSERT_EQ(recipes.size(), 3u) << "ffmpeg, melt and GStreamer";

    const uint32_t w = 1920, h = 1080;
    const std::string in_dir = "cd " + quote(dir_.string()) + " && ";
    ASSERT_EQ(run_shell(in_dir + "ffmpeg -nostdin -v error -y -f lavfi -i color=c=gray:s=1920x1080:r=25 -frames:v 6 "
                                 "-vf format=yuv420p -c:v libx264 -crf 16 -colorspace bt709 -color_primaries bt709 "
                                 "-color_trc bt709 -color_range tv in.mp4"),
              0);
    ASSERT_EQ(run_shell(in_dir + host("ffmpeg") + " -nostdin -v error -y -i in.mp4 -vf " +
                        quote("frei0r=tavrik:0.714|0.16|0.08,scale=out_color_matrix=bt709:out_range=tv,"
                              "format=yuv420p") +
                        " -f rawvideo painted.yuv"),
              0);
    const double painted = luma_sd(read_file(path("painted.yuv")), w, h);
    EXPECT_GT(painted, 2.0);
    for (const std::string& recipe : recipes) {
        SCOPED_TRACE(recipe);
        // MLT's consumer now and then ends before its first frame (see
        // through_melt): only an empty result is run again.
        for (int attempt = 0; attempt < 3 && read_file(path("out.mp4")).empty(); ++attempt) {
            std::remove(path("out.mp4").c_str());
            EXPECT_EQ(run_shell(in_dir + host("") + recipe + " >recipe.log 2>&1 </dev/null"), 0)
                << read_file(path("recipe.log"));
        }
        ASSERT_EQ(run_shell(in_dir + "ffprobe -v error -select_streams v:0 -show_entries "
                                     "stream=codec_name,pix_fmt,color_space -of compact=p=0:nk=1 out.mp4 >probe.txt"),
                  0);
        EXPECT_EQ(read_file(path("probe.txt")), "h264|yuv420p|bt709\n");
        ASSERT_EQ(run_shell(in_dir + "ffmpeg -nostdin -v error -y -i out.mp4 -f rawvideo -pix_fmt yuv420p out.yuv"), 0);
        const double kept = luma_sd(read_file(path("out.yuv")), w, h);
        std::printf("grain kept: sd %.2f of %.2f painted\n", kept, painted);
        EXPECT_GT(kept, 0.9 * painted);
        std::remove(path("out.mp4").c_str());
    }
}

// Two instances in one graph, with different settings, each give what a
// run alone gives.
TEST_F(Frei0rHosts, TwoInstancesInOneFfmpegGraph)
{
    ASSERT_EQ(ffmpeg_problem(), "");
    const uint32_t w = 48, h = 32;
    const std::vector<Frame> frames = random_frames(w, h, 5, 3);
    const std::vector<Frame> alone_a = through_ffmpeg(frames, w, h, "0.74|0.31|0.12");
    const std::vector<Frame> alone_b = through_ffmpeg(frames, w, h, "0.3|0.5|0.25");
    const std::string command =
        host("ffmpeg") + " -nostdin -hide_banner -loglevel error -y -f rawvideo -pix_fmt rgba -s 48x32 -r 25 -i " +
        quote(path("in.rgba")) +
        " -filter_complex '[0:v]split[a][b];[a]frei0r=tavrik:0.74|0.31|0.12[x];[b]frei0r=tavrik:0.3|0.5|0.25[y]'"
        " -map '[x]' -f rawvideo -pix_fmt rgba " + quote(path("a.rgba")) +
        " -map '[y]' -f rawvideo -pix_fmt rgba " + quote(path("b.rgba"));
    ASSERT_EQ(run_shell(command), 0) << command;
    EXPECT_TRUE(split_frames(read_file(path("a.rgba")), w, h) == alone_a);
    EXPECT_TRUE(split_frames(read_file(path("b.rgba")), w, h) == alone_b);
    EXPECT_FALSE(alone_a == alone_b);
}

// The same command twice gives the same bytes, in each host.
TEST_F(Frei0rHosts, SameCommandSameBytes)
{
    const std::vector<Frame> frames = random_frames(48, 32, 4, 11);
    const std::vector<Frame> ffmpeg_first = through_ffmpeg(frames, 48, 32, "0.86|0.4|0.3");
    EXPECT_EQ(ffmpeg_first.size(), frames.size());
    EXPECT_TRUE(through_ffmpeg(frames, 48, 32, "0.86|0.4|0.3") == ffmpeg_first);
    const std::vector<Frame> melt_first = through_melt(frames, 48, 32, {0.86, 0.4, 0.3});
    EXPECT_EQ(melt_first.size(), frames.size());
    EXPECT_TRUE(through_melt(frames, 48, 32, {0.86, 0.4, 0.3}) == melt_first);
}

// melt (times in seconds, every parameter set before every frame) gives
// what ffmpeg (times in milliseconds, parameters set once) gives, and what
// the plug-in gives run directly, at a width ffmpeg cannot take too.
TEST_F(Frei0rHosts, MeltMatchesFfmpeg)
{
    struct Case {
        const char* args;
        Params params;
    };
    const Case cases[] = {
        {"0.143|0|0", {0.143, 0, 0}},
        {"0.57|0.45|0.2", {0.57, 0.45, 0.2}},
        {"0.74|0.31|0.12", {0.74, 0.31, 0.12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::vector<Frame> frames = random_frames(48, 32, 5, 21);
        const std::vector<Frame> melt = through_melt(frames, 48, 32, c.params);
        EXPECT_EQ(melt.size(), frames.size());
        EXPECT_TRUE(melt == through_ffmpeg(frames, 48, 32, c.args)) << "melt and ffmpeg differ";

        const std::vector<Frame> odd = random_frames(13, 7, 5, 22);
        const std::vector<Frame> melt_odd = through_melt(odd, 13, 7, c.params);
        EXPECT_EQ(melt_odd.size(), odd.size());
        EXPECT_TRUE(melt_odd == run_instance(odd, 13, 7, c.params)) << "13x7 through melt";
    }
}

// Given the filter's threads property, MLT cuts each frame into bands of
// rows processed side by side by instances of their own (one per worker
// thread, whichever band it gets): the grain then varies from run to run,
// but mode 0 still returns the input and alpha stays untouched.
TEST_F(Frei0rHosts, MeltInBands)
{
    const uint32_t w = 48, h = 32;
    const std::vector<Frame> frames = random_frames(w, h, 4, 31);
    EXPECT_TRUE(through_melt(frames, w, h, {0, 0.5, 0.5}, "threads=2") == frames);

    const std::vector<Frame> out = through_melt(frames, w, h, {0.74, 0.31, 0.12}, "threads=2");
    ASSERT_EQ(out.size(), frames.size());
    for (size_t n = 0; n < frames.size(); ++n) {
        EXPECT_NE(out[n], frames[n]) << "frame " << n << " has no grain";
        for (size_t i = 3; i < frames[n].size(); i += 4)
            ASSERT_EQ(out[n][i], frames[n][i]) << "alpha of pixel " << i / 4 << " in frame " << n;
    }
}

} // namespace
} // namespace tavrik_frei0r_test
