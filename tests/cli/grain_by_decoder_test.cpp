// Grain signalled to the decoder: `tavrik apply --grain-by-decoder` encodes
// the clean picture with libaom and the film-grain table of the settings;
// libdav1d decodes it once with the grain applied and once with it
// exported instead, and the difference is the grain the viewer sees. It
// must match what the filter paints at the same settings on the same clip:
// deviation, neighbour correlations, and the same at every intensity.
// Also: `tavrik grain-table`'s text and the refusals of both commands.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/film_grain_params.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "grain_table/table_text.h"

namespace {

using namespace tavrik_cli_test;
using tavrik::ChromaLayout;
using tavrik::Frame;
using tavrik::FrameFormat;

// Side of the square test clip in luma samples; being even, it gives 4:2:0 chroma planes of
// exactly 64 x 64.
constexpr int kSize = 128;
// Length of every generated clip, and the frame count the applied decoding must come back with.
constexpr int kFrames = 20;
// Number of equal-width column bands the luma ramp is cut into when checking that grain strength
// does not depend on brightness.
constexpr int kBands = 4;

// Holds ASSERTs, which return only from this helper, so every caller checks HasFatalFailure()
// straight after and gives up the test there.
void require_tools() {
    ASSERT_TRUE(have_program("ffmpeg")) << "ffmpeg is needed (Debian: ffmpeg) and is missing";
    ASSERT_EQ(run_shell("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libaom-av1"), 0)
        << "ffmpeg has no libaom-av1 encoder (Debian's ffmpeg has it)";
    ASSERT_EQ(run_shell("ffmpeg -hide_banner -decoders 2>/dev/null | grep -q libdav1d"), 0)
        << "ffmpeg has no libdav1d decoder (Debian's ffmpeg has it)";
}

// Left half flat grey, right half a ramp across most of the range, chroma
// neutral: every frame the same.
std::vector<Frame> grey_and_ramp(const FrameFormat& f) {
    // One frame is built and then copied kFrames times, so every frame of the clip is identical.
    Frame frame;
    frame.allocate(f);
    // Codes are written as 8-bit values and shifted up to the clip's depth: at 10 bits scale is 4
    // and the grey 128 becomes 512.
    const int scale = 1 << (f.depth - 8);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const int half = f.width / 2;
            // The right half ramps from 48 at x = half to 208 at the last column; with width 128,
            // x = 64 gives 48, x = 96 gives 48 + 160 * 32 / 63 = 129 in integer division, and x =
            // 127 gives 208.
            const int code = x < half ? 128 : 48 + (208 - 48) * (x - half) / (half - 1);
            // Luma is stored row-major with a stride equal to the frame width.
            frame.planes[0][static_cast<size_t>(y) * f.width + x] = static_cast<uint16_t>(code * scale);
        }
    for (int p = 1; p < 3; ++p)
        for (uint16_t& v : frame.planes[p]) v = static_cast<uint16_t>(128 * scale);
    return std::vector<Frame>(kFrames, frame);
}

// Raw planar frames as ffmpeg writes them.
std::vector<Frame> read_raw(const std::string& path, const FrameFormat& f) {
    // The whole file is read into memory; the frames are cut from it afterwards.
    const std::string bytes = read_file(path);
    std::vector<Frame> frames;
    // Steps one frame size at a time, so a trailing partial frame is dropped and an empty file
    // gives no frames.
    for (size_t at = 0; at + f.frame_bytes() <= bytes.size(); at += f.frame_bytes()) {
        tavrik::PackedFrame packed;
        packed.allocate(f);
        // Copies one frame's bytes into a packed buffer, which unpack_frame then splits into the
        // planar Frame appended last.
        std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + f.frame_bytes()), packed.bytes());
        frames.emplace_back();
        tavrik::unpack_frame(packed, f, frames.back());
    }
    return frames;
}

// Running count, sum and sum of squares; variance is the population form, mean of squares minus
// squared mean, and with n at zero both results are undefined.
struct Moments {
    double n = 0, sum = 0, squares = 0;
    void add(double v) { n += 1, sum += v, squares += v * v; }
    double mean() const { return sum / n; }
    double variance() const { return squares / n - mean() * mean(); }
};

// The grain as a difference of two decodings (or paintings) of one clip.
struct Grain {
    double sd[3] = {0, 0, 0};
    double corr_h[3] = {0, 0, 0};
    double corr_v[3] = {0, 0, 0};
    double band_sd[kBands] = {};  // luma, over the ramp, darkest first
};

// Takes the grain as with minus without, sample by sample, pooling every frame of a plane. Indexes
// without by with's positions, so without must hold at least as many frames.
Grain measure(const std::vector<Frame>& with, const std::vector<Frame>& without, const FrameFormat& f) {
    Grain g;
    for (int p = 0; p < 3; ++p) {
        const int w = f.plane_width(p), h = f.plane_height(p);
        Moments all, bands[kBands];
        double cov_h = 0, cov_v = 0, n_h = 0, n_v = 0;
        for (size_t i = 0; i < with.size(); ++i) {
            std::vector<double> d(static_cast<size_t>(w) * h);
            // Differences go into doubles so that negative grain values are kept.
            for (size_t k = 0; k < d.size(); ++k) d[k] = double(with[i].planes[p][k]) - double(without[i].planes[p][k]);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    all.add(d[static_cast<size_t>(y) * w + x]);
                    // Only luma right-half columns are banded; with w = 128 the right half is 64
                    // columns, so x = 64..79 fall in band 0, x = 80 in band 1 and x = 127 in band
                    // 3, darkest first as the ramp rises.
                    if (p == 0 && x >= w / 2) bands[(x - w / 2) * kBands / (w - w / 2)].add(d[static_cast<size_t>(y) * w + x]);
                }
            // Second moments about the mean, which is zero for grain.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x + 1 < w; ++x, n_h += 1)
                    cov_h += d[static_cast<size_t>(y) * w + x] * d[static_cast<size_t>(y) * w + x + 1];
            // Vertical neighbour products are accumulated like the horizontal ones; n_h and n_v
            // count the pairs, not the samples.
            for (int y = 0; y + 1 < h; ++y)
                for (int x = 0; x < w; ++x, n_v += 1)
                    cov_v += d[static_cast<size_t>(y) * w + x] * d[static_cast<size_t>(y + 1) * w + x];
        }
        // All sums span every frame of the plane, so the figures describe the whole clip.
        const double m = all.mean(), v = all.variance();
        g.sd[p] = std::sqrt(v);
        // Lag-one correlation: the mean neighbour product minus the squared mean, over the
        // variance. A plane with no grain has zero variance, and this divides by it.
        g.corr_h[p] = (cov_h / n_h - m * m) / v;
        g.corr_v[p] = (cov_v / n_v - m * m) / v;
        // Intensity bands exist only for luma; chroma band figures stay zero.
        if (p == 0)
            for (int b = 0; b < kBands; ++b) g.band_sd[b] = std::sqrt(bands[b].variance());
    }
    return g;
}

// Pairs the layout enum with the text from which ffmpeg pixel format names such as yuv420p are
// built.
struct Layout {
    ChromaLayout layout;
    const char* name;  // in ffmpeg's pixel format names
};

// Compares grain painted by the filter with grain made by the decoder from a signalled table,
// across modes and strengths, in one scratch directory.
class SignalledGrain : public ScratchDir {
protected:
    // Painted grain at these settings against signalled grain, on a clip of
    // that layout and depth.
    void compare(const Layout& layout, int depth) {
        // require_tools only returns from itself on failure, so the fatal failure is checked here
        // before any file is written.
        require_tools();
        if (HasFatalFailure()) return;
        // The format is rebuilt per call from layout and depth, so each TEST_F covers one
        // combination.
        const FrameFormat f = make_format(kSize, kSize, layout.layout, depth);
        write_clip(path("clip.y4m"), f, grey_and_ramp(f));
        // For example, 420 at depth 10 gives yuv420p10le and at 8 gives yuv420p; any depth above 8
        // gets the 10le suffix.
        const std::string pix_fmt = std::string("yuv") + layout.name + "p" + (depth > 8 ? "10le" : "");
        // A mode-0 run through the same apply path gives the reference the painted output is
        // differenced against.
        const RunResult plain =
            run_tool({"apply", "-q", "-y", "--module", module_path(), "--mode", "0", path("clip.y4m"), path("plain.y4m")});
        ASSERT_EQ(plain.exit_code, 0) << plain.err;
        const std::vector<Frame> clean = read_clip(path("plain.y4m"));
        // Three luma/chroma strength pairs, from light to strong.
        const int strengths[][2] = {{30, 60}, {60, 100}, {120, 160}};
        // Only modes 5 to 7 are compared, the ones the grain-table warning says the table matches
        // exactly.
        for (int mode : {5, 6, 7})
            for (const auto& s : strengths) {
                SCOPED_TRACE(testing::Message() << "yuv" << layout.name << " " << depth << "-bit, mode " << mode
                                                << ", luma " << s[0] << ", chroma " << s[1]);
                const std::vector<std::string> settings = {"--module", module_path(), "--mode", std::to_string(mode),
                                                           "--luma", std::to_string(s[0]), "--chroma", std::to_string(s[1])};
                // Takes its argument by value, so each call appends the shared settings to its own
                // copy of the list.
                auto with = [&](std::vector<std::string> args) {
                    args.insert(args.end(), settings.begin(), settings.end());
                    return args;
                };
                RunResult r = run_tool(with({"apply", "-q", "-y", path("clip.y4m"), path("painted.y4m")}));
                ASSERT_EQ(r.exit_code, 0) << r.err;
                // A fast, coarse encode is enough: the signalled grain is measured as applied
                // minus exported on the same decoding, so compression loss cancels out.
                r = run_tool(with({"apply", "-q", "-y", "--grain-by-decoder", "--codec-option", "cpu-used=8", "--codec-option",
                                   "crf=40", path("clip.y4m"), path("signalled.mkv")}));
                ASSERT_EQ(r.exit_code, 0) << r.err;
                // Both decodings in one run: the second input exports the
                // grain instead of applying it.
                ASSERT_EQ(run_shell("ffmpeg -hide_banner -loglevel error -y -c:v libdav1d -i " + path("signalled.mkv") +
                                    " -export_side_data film_grain -c:v libdav1d -i " + path("signalled.mkv") +
                                    " -map 0:v -f rawvideo -pix_fmt " + pix_fmt + " " + path("applied.raw") +
                                    " -map 1:v -f rawvideo -pix_fmt " + pix_fmt + " " + path("exported.raw")),
                          0);
                // Painted grain is measured against the clean mode-0 output; signalled grain
                // against the exported decoding of the same stream.
                const Grain painted = measure(read_clip(path("painted.y4m")), clean, f);
                const std::vector<Frame> applied = read_raw(path("applied.raw"), f);
                // read_raw drops partial frames, so a short or truncated decoding shows up here as
                // a wrong count.
                ASSERT_EQ(applied.size(), static_cast<size_t>(kFrames));
                const Grain signalled = measure(applied, read_raw(path("exported.raw"), f), f);
                // Setting this environment variable prints every figure, with the signalled and
                // painted values side by side.
                if (std::getenv("TAVRIK_GRAIN_FIGURES"))
                    for (int p = 0; p < 3; ++p)
                        std::printf("mode %d %3d/%3d plane %d: sd %.3f/%.3f  h %.3f/%.3f  v %.3f/%.3f  bands %.3f %.3f %.3f %.3f\n",
                                    mode, s[0], s[1], p, signalled.sd[p], painted.sd[p], signalled.corr_h[p],
                                    painted.corr_h[p], signalled.corr_v[p], painted.corr_v[p], signalled.band_sd[0],
                                    signalled.band_sd[1], signalled.band_sd[2], signalled.band_sd[3]);
                for (int p = 0; p < 3; ++p) {
                    // The deviation ratio may be off by 3% in luma and 5% in chroma; the
                    // correlations must lie within 0.03 in absolute value.
                    EXPECT_NEAR(signalled.sd[p] / painted.sd[p], 1.0, p == 0 ? 0.03 : 0.05)
                        << "plane " << p << ": signalled sd " << signalled.sd[p] << ", painted " << painted.sd[p];
                    EXPECT_NEAR(signalled.corr_h[p], painted.corr_h[p], 0.03) << "plane " << p << " horizontal";
                    EXPECT_NEAR(signalled.corr_v[p], painted.corr_v[p], 0.03) << "plane " << p << " vertical";
                }
                // Each ramp band's signalled deviation must be within 5% of the overall luma
                // deviation, meaning the grain keeps one strength at every brightness.
                for (int b = 0; b < kBands; ++b)
                    EXPECT_NEAR(signalled.band_sd[b] / signalled.sd[0], 1.0, 0.05) << "intensity band " << b;
            }
    }
};

// Four combinations in all: 4:2:0 and 4:4:4, each at 8 and 10 bits.
TEST_F(SignalledGrain, Yuv420At8Bits) { compare({ChromaLayout::k420, "420"}, 8); }
TEST_F(SignalledGrain, Yuv420At10Bits) { compare({ChromaLayout::k420, "420"}, 10); }
TEST_F(SignalledGrain, Yuv444At8Bits) { compare({ChromaLayout::k444, "444"}, 8); }
TEST_F(SignalledGrain, Yuv444At10Bits) { compare({ChromaLayout::k444, "444"}, 10); }

// Fixture alone; its tests use the scratch directory's path() and files().
class GrainTableCommand : public ScratchDir {};

// Tables for every layout and texture pass the format's limits; modes 2 to
// 4 get one warning line and modes 0 and 1 one refusal.
TEST_F(GrainTableCommand, WritesSoundTablesAndWarnsForUniformNoise) {
    // shift_x and shift_y are the chroma subsampling shifts handed to table_faults; mono marks a
    // layout with no chroma planes.
    struct Case {
        const char* layout;
        int shift_x, shift_y;
        bool mono;
    };
    // Subsampling per layout: 4:2:0 halves both directions, 4:2:2 only horizontally, 4:4:4
    // neither.
    const Case layouts[] = {{"420", 1, 1, false}, {"422", 1, 0, false}, {"444", 0, 0, false}, {"mono", 0, 0, true}};
    for (const Case& l : layouts)
        for (int mode = 2; mode <= 7; ++mode) {
            // Every mode in 4:2:0; in the others, one of each noise.
            if (std::string(l.layout) != "420" && mode != 4 && mode != 7) continue;
            // The trace names the layout and mode, so a failing expectation shows which table it
            // came from.
            SCOPED_TRACE(testing::Message() << "layout " << l.layout << " mode " << mode);
            // Seed 65535 is the top of the accepted range; the refusal test shows 65536 is
            // rejected.
            const RunResult r = run_tool({"grain-table", "-y", "--module", module_path(), "--mode", std::to_string(mode),
                                          "--preset", "heavy", "--layout", l.layout, "--depth", "10", "--duration",
                                          "2.5", "--seed", "65535"});
            ASSERT_EQ(r.exit_code, 0) << r.err;
            // An empty fault list means the table keeps the format's limits; when it is not empty,
            // its first entry is printed.
            const std::vector<std::string> faults =
                tavrik::grain_table::table_faults(r.out, l.shift_x, l.shift_y, l.mono);
            EXPECT_TRUE(faults.empty()) << faults.front() << "\n" << r.out;
            // The table's entry header must carry the seed given on the command line.
            EXPECT_NE(r.out.find("E 0 25000000 1 65535 1\n"), std::string::npos) << r.out;
            // White grain has no filter coefficients: a line of its own for
            // none.
            EXPECT_EQ(r.out.find("\tcY\n") != std::string::npos, mode == 2 || mode == 5) << r.out;
            // Modes 2 to 4 must give exactly this one warning line on stderr, and modes 5 to 7
            // nothing.
            if (mode <= 4)
                EXPECT_EQ(r.err, "tavrik: warning: mode " + std::to_string(mode) +
                                     " is uniform noise: the table gives Gaussian grain of the same deviation and "
                                     "correlation, whose histogram differs (modes 5 to 7 match it exactly)\n");
            else
                EXPECT_EQ(r.err, "");
        }
}

// Each mistake: exit 2, one line, nothing written.
TEST_F(GrainTableCommand, RefusesWhatATableCannotCarry) {
    // A tiny two-frame 4:2:0 clip, the only file the directory should hold after each refusal.
    write_clip(path("clip.y4m"), make_format(16, 16, ChromaLayout::k420, 8), std::vector<Frame>(2, random_frame(make_format(16, 16, ChromaLayout::k420, 8), 1)));
    // The first two items, the module, go to every case; the rest, duration and output, only to
    // grain-table cases.
    const std::vector<std::string> base = {"--module", module_path(), "--duration", "1", "-o", path("t.txt")};
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"grain-table", "--mode", "0"}, "mode 0 adds no grain"},
        {{"grain-table", "--mode", "1"}, "mode 1 is a temporal dither"},
        {{"grain-table", "--mode", "5", "--layout", "411"}, "--layout takes 420, 422, 444 or mono"},
        {{"grain-table", "--mode", "5", "--depth", "9"}, "AV1 has 8, 10 and 12 bits"},
        {{"grain-table", "--mode", "5", "--seed", "65536"}, "--seed takes a whole number from 0 to 65535"},
        {{"grain-table", "--mode", "5", "--duration", "0"}, "--duration"},
        {{"apply", "--mode", "5", "--luma", "40", "--grain-by-decoder", "--codec", "libx264", path("clip.y4m"),
          path("out.mkv")},
         "libaom-av1 (not libx264)"},
        {{"apply", "--mode", "5", "--luma", "40", "--grain-by-decoder", path("clip.y4m"), path("out.y4m")},
         "writes AV1"},
        {{"apply", "--mode", "1", "--grain-by-decoder", path("clip.y4m"), path("out.mkv")},
         "mode 1 is a temporal dither"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // Base items are appended after the case's own, so the arguments end with the module,
        // duration and output in that order.
        args.insert(args.end(), base.begin(), base.begin() + 2);
        if (c.args[0] == "grain-table") {
            args.insert(args.end(), base.begin() + 2, base.end());
            // When a case gives its own --duration, the base's "--duration 1" pair is removed; it
            // sits at end - 4 and end - 3, just before "-o t.txt".
            if (std::find(c.args.begin(), c.args.end(), "--duration") != c.args.end()) args.erase(args.end() - 4, args.end() - 2);
        }
        const RunResult r = run_tool(args);
        // Each case must exit 2 with its message in exactly one line of stderr.
        EXPECT_EQ(r.exit_code, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // Only the clip may be left in the directory, so no partial table or video is written.
        EXPECT_EQ(files(), std::vector<std::string>{"clip.y4m"}) << c.says;
    }
}

// aomenc reads grain-table's tables: they must give grain of the figure
// stated (aomenc takes a table it cannot read without a word, and encodes
// no grain, so the grain is what is checked).
TEST_F(GrainTableCommand, AomencMakesTheTablesGrain) {
    // Checked before aomenc, so a missing ffmpeg is reported first.
    require_tools();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(have_program("aomenc")) << "aomenc is needed (Debian: aom-tools) and is missing";
    for (const Layout& l : {Layout{ChromaLayout::k420, "420"}, Layout{ChromaLayout::k444, "444"}})
        for (int mode : {5, 6, 7}) {
            // 4:4:4 runs only mode 7, the mode with correlated chroma.
            if (l.layout == ChromaLayout::k444 && mode != 7) continue;  // 4:4:4: the correlated chroma alone
            SCOPED_TRACE(testing::Message() << "yuv" << l.name << " mode " << mode);
            const FrameFormat f = make_format(kSize, kSize, l.layout, 8);
            write_clip(path("clip.y4m"), f, grey_and_ramp(f));
            // The table is made from the clip given with -i, at luma 60 and chroma 100.
            const RunResult r = run_tool({"grain-table", "-y", "--module", module_path(), "--mode", std::to_string(mode),
                                          "--luma", "60", "--chroma", "100", "-i", path("clip.y4m"), "-y", "-o",
                                          path("grain.tbl")});
            ASSERT_EQ(r.exit_code, 0) << r.err;
            // aomenc encodes with the table; its errors are discarded, since a table it cannot
            // read shows up only as missing grain in the measurement below.
            ASSERT_EQ(run_shell("aomenc --quiet --cpu-used=9 --passes=1 --end-usage=q --cq-level=40 --film-grain-table=" +
                                path("grain.tbl") + " -o " + path("out.ivf") + " " + path("clip.y4m") + " 2>/dev/null"),
                      0);
            const std::string pix_fmt = std::string("yuv") + l.name + "p";
            ASSERT_EQ(run_shell("ffmpeg -hide_banner -loglevel error -y -c:v libdav1d -i " + path("out.ivf") +
                                " -export_side_data film_grain -c:v libdav1d -i " + path("out.ivf") +
                                " -map 0:v -f rawvideo -pix_fmt " + pix_fmt + " " + path("applied.raw") +
                                " -map 1:v -f rawvideo -pix_fmt " + pix_fmt + " " + path("exported.raw")),
                      0);
            // The difference between the decoding with grain applied and the one with it exported
            // is the grain alone.
            const Grain g = measure(read_raw(path("applied.raw"), f), read_raw(path("exported.raw"), f), f);
            // Strength 60 of a Gaussian mode is 60 x 219 / 4096 codes.
            EXPECT_NEAR(g.sd[0] / (60.0 * 219 / 4096), 1.0, 0.05) << "luma sd " << g.sd[0];
            // Chroma is only required to have noticeable grain, over one code of deviation.
            EXPECT_GT(g.sd[1], 1.0) << "no chroma grain";
        }
}

// The rest of the file is kept as apply keeps it: here the audio. The
// table joins the aom-params the user gives.
TEST_F(GrainTableCommand, ApplyKeepsTheAudioAndTheUsersAomParams) {
    require_tools();
    if (HasFatalFailure()) return;
    // Makes a 0.2-second 64 x 64 grey clip at 25 frames a second with a sine tone, in FFV1 and
    // FLAC.
    ASSERT_EQ(run_shell("ffmpeg -hide_banner -loglevel error -f lavfi -i color=gray:s=64x64:r=25:d=0.2 -f lavfi -i "
                        "sine=d=0.2 -c:v ffv1 -c:a flac " + path("in.mkv")),
              0);
    // The user's aom-params is given beside --grain-by-decoder, whose table has to be merged with
    // it.
    const RunResult r = run_tool({"apply", "-q", "-y", "--module", module_path(), "--preset", "medium", "--grain-by-decoder",
                                  "--codec-option", "cpu-used=8", "--codec-option", "aom-params=enable-cdef=0",
                                  path("in.mkv"), path("out.mkv")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The codec names joined by spaces must be exactly "av1 flac ", so the audio is kept and the
    // video becomes AV1.
    EXPECT_EQ(run_shell("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + path("out.mkv") +
                        " | tr '\\n' ' ' | grep -qx 'av1 flac '"),
              0);
    // The video stream's film_grain field must be 1, so the table still reached the encoder.
    EXPECT_EQ(run_shell("ffprobe -v error -select_streams v -show_entries stream=film_grain -of csv=p=0 " +
                        path("out.mkv") + " | grep -qx 1"),
              0);
}

// The film-grain seed of the first frame of an AV1 file, as libdav1d
// exports it (-1: none).
int64_t first_grain_seed(const std::string& file) {
    // Every resource is released at the end on each path; seed stays -1 unless a frame carries
    // film-grain side data.
    AVFormatContext* f = nullptr;
    if (avformat_open_input(&f, file.c_str(), nullptr, nullptr) < 0) return -1;
    int64_t seed = -1;
    AVCodecContext* d = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const AVCodec* codec = avcodec_find_decoder_by_name("libdav1d");
    // The && chain stops at the first failure and skips decoding; stream 0 is taken as the AV1
    // video.
    if (avformat_find_stream_info(f, nullptr) >= 0 && codec != nullptr && packet != nullptr && frame != nullptr &&
        (d = avcodec_alloc_context3(codec)) != nullptr &&
        avcodec_parameters_to_context(d, f->streams[0]->codecpar) >= 0 &&
        av_opt_set(d, "export_side_data", "film_grain", 0) >= 0 && avcodec_open2(d, codec, nullptr) >= 0) {
        bool got = false;
        // Packets are read until one frame comes out; packets of other streams are skipped, but a
        // frame is still asked for after each.
        while (!got && av_read_frame(f, packet) >= 0) {
            if (packet->stream_index == 0) avcodec_send_packet(d, packet);
            av_packet_unref(packet);
            got = avcodec_receive_frame(d, frame) == 0;
        }
        // If the file ended before a frame came out, an empty packet drains the decoder for one
        // last try.
        if (!got) {
            avcodec_send_packet(d, nullptr);
            got = avcodec_receive_frame(d, frame) == 0;
        }
        // The side data exists only because export_side_data was set to film_grain before the
        // decoder was opened.
        const AVFrameSideData* data = got ? av_frame_get_side_data(frame, AV_FRAME_DATA_FILM_GRAIN_PARAMS) : nullptr;
        if (data != nullptr) seed = reinterpret_cast<const AVFilmGrainParams*>(data->data)->seed;
    }
    avcodec_free_context(&d);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&f);
    return seed;
}

// Parts of a render (--frames) each open with a seed of their own: the
// encoder starts every encode from the table's seed and steps it by 3381 a
// frame, so a part from frame A gets seed + 3381 A, where the whole run's
// seeds pass, instead of repeating frame 0's grain at every join.
TEST_F(GrainTableCommand, PartsOpenWithTheirOwnSeed) {
    // Stops early when ffmpeg or its AV1 encoder and decoder are missing.
    require_tools();
    if (HasFatalFailure()) return;
    const FrameFormat format = make_format(64, 64, ChromaLayout::k420, 8);
    std::vector<Frame> frames;
    // Six different random frames, seeded 7 to 12.
    for (int i = 0; i < 6; ++i) frames.push_back(random_frame(format, 7 + i));
    write_clip(path("in.y4m"), format, frames);
    // Expected seeds: 0:3 starts at frame 0 and keeps 1234; 3:6 gives (1234 + 10143) mod 65536 =
    // 11377; "4:" gives (1234 + 13524) mod 65536 = 14758.
    for (const auto& [span, seed] : {std::pair<std::string, int64_t>{"0:3", 1234}, {"3:6", (1234 + 3 * 3381) % 65536},
                                     {"4:", (1234 + 4 * 3381) % 65536}}) {
        SCOPED_TRACE(span);
        const RunResult r = run_tool({"apply", "-q", "-y", "--module", module_path(), "--preset", "medium",
                                      "--grain-by-decoder", "--seed", "1234", "--codec-option", "cpu-used=8",
                                      "--frames", span, path("in.y4m"), path("part.mkv")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // Each part is written to the same file, so every check reads the part just made.
        EXPECT_EQ(first_grain_seed(path("part.mkv")), seed);
    }
}

}  // namespace
