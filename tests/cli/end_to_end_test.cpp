// Clips through the real filter module: for every mode, what `tavrik apply`
// writes must equal what the module gives when this test drives it
// directly, as a second host with its own conversion and its own stride;
// the temporal dither must keep precision that 8-bit output loses; and
// clips made by ffmpeg in every layout must go through and come back.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "cli_test_support.h"
#include "reference_conversion.h"
#include "host/filter_dll.h"

namespace {

using namespace tavrik_cli_test;
using tavrik::ChromaLayout;
using tavrik::Frame;
using tavrik::FrameFormat;

// The module loaded from its own copy of the file, so it starts with the
// filter's state as at load whatever other tests did in this process.
class DirectModule {
public:
    DirectModule(const std::string& copy_path, int32_t mode, int32_t luma, int32_t chroma)
        : tracks_{mode, luma, chroma} {
        fs::copy_file(module_path(), copy_path, fs::copy_options::overwrite_existing);
        handle_ = dlopen(copy_path.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle_, nullptr) << dlerror();
        if (handle_ == nullptr) return;
        auto get = reinterpret_cast<FILTER_DLL* (*)()>(dlsym(handle_, "GetFilterTable"));
        EXPECT_NE(get, nullptr);
        if (get == nullptr) return;
        record_ = *get();
        record_.track = tracks_;
    }
    ~DirectModule() {
        if (handle_ == nullptr) return;
        if (record_.func_exit) record_.func_exit(&record_);
        dlclose(handle_);
    }
    bool ok() const { return handle_ != nullptr && record_.func_proc != nullptr; }
    int process(std::vector<PIXEL_YC>& records, int32_t w, int32_t h, int32_t stride) {
        FILTER_PROC_INFO info{};
        info.ycp_edit = records.data();
        info.w = w;
        info.h = h;
        info.max_w = stride;
        return record_.func_proc(&record_, &info);
    }

private:
    void* handle_ = nullptr;
    FILTER_DLL record_{};
    int32_t tracks_[3];
};

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && (a < 0)); }

struct ModeCase {
    int32_t mode, luma, chroma;
};
const ModeCase kModes[] = {{0, 0, 0},   {1, 0, 0},   {2, 40, 25}, {3, 40, 25},
                           {4, 60, 0},  {5, 40, 25}, {6, 0, 30},  {7, 256, 256}};

class EveryMode : public ScratchDir, public ::testing::WithParamInterface<ModeCase> {};

std::string mode_name(const ::testing::TestParamInfo<ModeCase>& info) {
    return "Mode" + std::to_string(info.param.mode);
}

// 4:4:4 at 8 bits keeps the expected values simple: a code c is filter value
// floor((c - zero) * units / range), and since (c - zero) * units is a whole
// multiple of units, a change of n units comes back as the nearest code to
// c + n * range / units (halves upward), clamped to 0..255; under mode 1 the
// code stays c (the source has no fraction of a code to dither). The width
// is no multiple of 4 and the test's stride is wider than the tool's.
TEST_P(EveryMode, ApplyMatchesTheModuleDrivenDirectly) {
    const ModeCase m = GetParam();
    const FrameFormat format = make_format(21, 13, ChromaLayout::k444, 8);
    std::vector<Frame> clip;
    for (uint32_t i = 0; i < 5; ++i) clip.push_back(random_frame(format, 100 + i));
    write_clip(path("in.y4m"), format, clip);
    const RunResult r = run_tool({"apply", "--mode", std::to_string(m.mode), "--luma", std::to_string(m.luma),
                                  "--chroma", std::to_string(m.chroma), path("in.y4m"), path("out.y4m")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<Frame> got = read_clip(path("out.y4m"));
    ASSERT_EQ(got.size(), clip.size());

    DirectModule module(path("copy.so"), m.mode, m.luma, m.chroma);
    ASSERT_TRUE(module.ok());
    const int32_t w = format.width, h = format.height, stride = 40;
    const int64_t zero[3] = {16, 128, 128}, range[3] = {219, 112, 112}, units[3] = {4096, 2048, 2048};
    int64_t changed = 0, touched = 0;
    for (size_t t = 0; t < clip.size(); ++t) {
        std::vector<PIXEL_YC> records(static_cast<size_t>(stride) * h, PIXEL_YC{0, 0, 0});
        for (int32_t i = 0; i < w * h; ++i) {
            int16_t v[3];
            for (int p = 0; p < 3; ++p)
                v[p] = static_cast<int16_t>(floor_div((clip[t].planes[p][i] - zero[p]) * units[p], range[p]));
            records[(i / w) * stride + i % w] = PIXEL_YC{v[0], v[1], v[2]};
        }
        const std::vector<PIXEL_YC> before = records;
        ASSERT_EQ(module.process(records, w, h, stride), 1);
        for (int32_t i = 0; i < w * h; ++i) {
            const PIXEL_YC& a = records[(i / w) * stride + i % w];
            const PIXEL_YC& b = before[(i / w) * stride + i % w];
            const int64_t added[3] = {a.y - b.y, a.cb - b.cb, a.cr - b.cr};
            for (int p = 0; p < 3; ++p) {
                const int64_t c = clip[t].planes[p][i];
                const int64_t nearest = c + floor_div(2 * added[p] * range[p] + units[p], 2 * units[p]);
                const int64_t expected = m.mode == 1 ? c : std::clamp<int64_t>(nearest, 0, 255);
                ASSERT_EQ(got[t].planes[p][i], expected)
                    << "frame " << t << " plane " << p << " pixel " << i << " added " << added[p];
                changed += got[t].planes[p][i] != c;
                touched += added[p] != 0;
            }
        }
    }
    if (m.mode == 0) {
        EXPECT_EQ(touched, 0);
        EXPECT_EQ(changed, 0);
    } else if (m.mode == 1) {
        // The dither adds 0 to 18 units to samples that sit exactly on
        // codes: it works in the records but no code moves at the source's
        // depth. It shows at lower output depths.
        EXPECT_GT(touched, 0);
        EXPECT_EQ(changed, 0);
    } else {
        EXPECT_GT(changed, 0) << "the filter changed nothing";
    }
}

// 4:2:0 at 10 bits written at 8 bits: chroma repetition and averaging, the
// remainders and the depth change, through the real module.
TEST_P(EveryMode, DeepSubsampledClipAtLowerDepthMatchesTheModuleDrivenDirectly) {
    const ModeCase m = GetParam();
    const FrameFormat format = make_format(19, 11, ChromaLayout::k420, 10);
    std::vector<Frame> clip;
    for (uint32_t i = 0; i < 4; ++i) clip.push_back(random_frame(format, 200 + i));
    write_clip(path("in.y4m"), format, clip);
    const RunResult r = run_tool({"apply", "--depth", "8", "--mode", std::to_string(m.mode), "--luma",
                                  std::to_string(m.luma), "--chroma", std::to_string(m.chroma), path("in.y4m"),
                                  path("out.y4m")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    tavrik::Y4mHeader header;
    const std::vector<Frame> got = read_clip(path("out.y4m"), &header);
    EXPECT_EQ(header.format.depth, 8);
    ASSERT_EQ(got.size(), clip.size());

    DirectModule module(path("copy.so"), m.mode, m.luma, m.chroma);
    ASSERT_TRUE(module.ok());
    ReferenceConverter converter(format, 8, tavrik::rounding_for_mode(m.mode));
    for (size_t t = 0; t < clip.size(); ++t) {
        std::vector<PIXEL_YC> records(converter.record_count());
        converter.to_records(clip[t], records.data());
        ASSERT_EQ(module.process(records, format.width, format.height, converter.stride()), 1);
        Frame expected;
        expected.allocate(converter.output_format());
        converter.from_records(records.data(), clip[t], expected);
        for (int p = 0; p < 3; ++p) EXPECT_EQ(got[t].planes[p], expected.planes[p]) << "frame " << t << " plane " << p;
    }
}

// A tall, narrow clip, so that a frame spans several bands of rows: the
// tool converts, filters and converts back band by band through the
// module's extension record, on one thread and on several, and must give
// what the module gives on whole frames through func_proc.
TEST_P(EveryMode, FramesInBandsMatchTheModuleOnWholeFrames) {
    const ModeCase m = GetParam();
    const FrameFormat format = make_format(13, 4001, ChromaLayout::k420, 10);
    std::vector<Frame> clip;
    for (uint32_t i = 0; i < 3; ++i) clip.push_back(random_frame(format, 300 + i));
    write_clip(path("in.y4m"), format, clip);

    DirectModule module(path("copy.so"), m.mode, m.luma, m.chroma);
    ASSERT_TRUE(module.ok());
    ReferenceConverter converter(format, 8, tavrik::rounding_for_mode(m.mode));
    std::vector<Frame> expected;
    for (const Frame& frame : clip) {
        std::vector<PIXEL_YC> records(converter.record_count());
        converter.to_records(frame, records.data());
        ASSERT_EQ(module.process(records, format.width, format.height, converter.stride()), 1);
        Frame out;
        out.allocate(converter.output_format());
        converter.from_records(records.data(), frame, out);
        expected.push_back(out);
    }
    for (const char* threads : {"1", "3", "8"}) {
        const RunResult r = run_tool({"apply", "-y", "--threads", threads, "--depth", "8", "--mode", std::to_string(m.mode),
                                      "--luma", std::to_string(m.luma), "--chroma", std::to_string(m.chroma),
                                      path("in.y4m"), path("out.y4m")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::vector<Frame> got = read_clip(path("out.y4m"));
        ASSERT_EQ(got.size(), clip.size());
        for (size_t t = 0; t < clip.size(); ++t)
            for (int p = 0; p < 3; ++p)
                EXPECT_EQ(got[t].planes[p], expected[t].planes[p]) << threads << " threads, frame " << t << " plane " << p;
    }
}

// Flat grey through every mode: the mean of every plane stays within 0.05
// code of the source's, at 8 and 10 bits in 4:2:0, 4:2:2 and 4:4:4, and
// from 10 bits to 8. Noise has a mean of zero and is rounded to the nearest
// code; the dither moves nothing that sits exactly on an output code. The
// frames are large enough that the noise field's own sample mean stays far
// inside the bound (at strengths 40 and 20: the largest ones clip and their
// field's sample mean wanders further).
TEST_P(EveryMode, FlatGreyKeepsItsMeanInEveryPlane) {
    const ModeCase m = GetParam();
    struct GreyCase {
        ChromaLayout layout;
        int depth, output_depth;
    };
    const GreyCase cases[] = {{ChromaLayout::k420, 8, 8},   {ChromaLayout::k422, 8, 8},  {ChromaLayout::k444, 8, 8},
                              {ChromaLayout::k420, 10, 10}, {ChromaLayout::k422, 10, 10}, {ChromaLayout::k444, 10, 10},
                              {ChromaLayout::k420, 10, 8}};
    for (const GreyCase& c : cases) {
        SCOPED_TRACE(std::string(tavrik::layout_name(c.layout)) + " " + std::to_string(c.depth) + " to " +
                     std::to_string(c.output_depth) + " bits");
        const FrameFormat format = make_format(1024, 512, c.layout, c.depth);
        Frame grey;
        grey.allocate(format);
        const int shift = c.depth - 8;
        std::fill(grey.planes[0].begin(), grey.planes[0].end(), static_cast<uint16_t>(126 << shift));
        for (int p = 1; p < 3; ++p) std::fill(grey.planes[p].begin(), grey.planes[p].end(), static_cast<uint16_t>(128 << shift));
        write_clip(path("grey.y4m"), format, std::vector<Frame>(3, grey));
        const RunResult r = run_tool({"apply", "-y", "--depth", std::to_string(c.output_depth), "--mode",
                                      std::to_string(m.mode), "--luma", "40", "--chroma", "20", path("grey.y4m"),
                                      path("out.y4m")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::vector<Frame> out = read_clip(path("out.y4m"));
        ASSERT_EQ(out.size(), 3u);
        const int out_shift = c.output_depth - 8;
        for (int p = 0; p < 3; ++p) {
            double sum = 0;
            size_t count = 0;
            for (const Frame& f : out) {
                for (uint16_t v : f.planes[p]) sum += v;
                count += f.planes[p].size();
            }
            const double source = (p == 0 ? 126 : 128) << out_shift;
            EXPECT_NEAR(sum / count, source, 0.05) << "plane " << p;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, EveryMode, ::testing::ValuesIn(kModes), mode_name);

class Dither : public ScratchDir {};

// A still 10-bit ramp through the temporal dither to 8 bits: the average of
// many output frames follows the ramp far more closely than truncation,
// which is off by 1.5 codes on average (0 to 3 below the source).
TEST_F(Dither, AveragedEightBitFramesFollowATenBitRamp) {
    const FrameFormat format = make_format(256, 4, ChromaLayout::k420, 10);
    Frame ramp;
    ramp.allocate(format);
    for (int32_t y = 0; y < format.height; ++y)
        for (int32_t x = 0; x < format.width; ++x) ramp.planes[0][y * format.width + x] = static_cast<uint16_t>(300 + x);
    for (int p = 1; p < 3; ++p) std::fill(ramp.planes[p].begin(), ramp.planes[p].end(), 512);
    const int frames = 64;
    write_clip(path("ramp.y4m"), format, std::vector<Frame>(frames, ramp));
    const RunResult r = run_tool({"apply", "--mode", "1", "--depth", "8", path("ramp.y4m"), path("out.y4m")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<Frame> out = read_clip(path("out.y4m"));
    ASSERT_EQ(out.size(), static_cast<size_t>(frames));

    double dither_sum = 0, dither_squares = 0, trunc_squares = 0;
    bool frames_differ = false;
    const size_t n = ramp.planes[0].size();
    for (size_t i = 0; i < n; ++i) {
        double average = 0;
        for (const Frame& f : out) {
            average += f.planes[0][i] * 4.0;  // 8-bit code in 10-bit codes
            frames_differ |= f.planes[0][i] != out[0].planes[0][i];
        }
        average /= frames;
        const double source = ramp.planes[0][i];
        const double error = average - source;
        const double trunc_error = (ramp.planes[0][i] / 4) * 4.0 - source;
        dither_sum += error;
        dither_squares += error * error;
        trunc_squares += trunc_error * trunc_error;
    }
    const double dither_rms = std::sqrt(dither_squares / n), trunc_rms = std::sqrt(trunc_squares / n);
    EXPECT_TRUE(frames_differ) << "the dither changes from frame to frame";
    EXPECT_LT(std::fabs(dither_sum / n), 0.2) << "no bias of the kind truncation has (0.05 of an 8-bit code)";
    EXPECT_LT(dither_rms, trunc_rms / 3) << "dither RMS " << dither_rms << ", truncation RMS " << trunc_rms;
}

// Clips made by ffmpeg, in every layout and depth its YUV4MPEG2 writer
// emits, and the 4:2:0 chroma sitings it marks.
struct FfmpegCase {
    const char* name;
    const char* pix_fmt;
    ChromaLayout layout;
    int depth;
    const char* tag;              // the colour tag ffmpeg writes, kept by tavrik
    const char* options = "";     // more ffmpeg options
    const char* filters = "";     // more filters after the scaling
    bool alpha = false;
};

class FfmpegClips : public ScratchDir, public ::testing::WithParamInterface<FfmpegCase> {};

TEST_P(FfmpegClips, GoThroughAndComeBack) {
    // These cases need ffmpeg; without it they fail rather than vanish.
    ASSERT_TRUE(have_program("ffmpeg"))
        << "ffmpeg is not installed: the clip tests need it (bash scripts/install_deps.sh ffmpeg installs it)";
    const FfmpegCase c = GetParam();
    // An odd height leaves partial chroma blocks, and a width of 38 a
    // partial 4:1:1 block. The width stays even: ffmpeg 5.1 writes the
    // chroma rows of odd-width streams deeper than 8 bits half a sample
    // short. -strict -1 lets it write the deeper variants.
    const std::string make = std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=38x22:rate=25 ") +
                             "-vf \"scale=38:23" + c.filters + "\" -frames:v 3 -pix_fmt " + c.pix_fmt + " " + c.options +
                             " -strict -1 '" + path("in.y4m") + "'";
    ASSERT_EQ(run_shell(make), 0) << make;
    tavrik::Y4mHeader header;
    const std::vector<Frame> source = read_clip(path("in.y4m"), &header);
    ASSERT_EQ(source.size(), 3u);
    EXPECT_EQ(header.format.layout, c.layout);
    EXPECT_EQ(header.format.depth, c.depth);
    EXPECT_EQ(header.format.alpha, c.alpha);
    EXPECT_EQ(header.format.height, 23);
    EXPECT_EQ(tavrik::colour_tag(header.format.layout, header.format.depth, header.siting, header.format.alpha), c.tag);

    RunResult r = run_tool({"apply", path("in.y4m"), path("same.y4m")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(path("same.y4m")), read_file(path("in.y4m"))) << "mode 0 gives back every byte";

    r = run_tool({"apply", "--mode", "6", "--luma", "60", "--chroma", "30", path("in.y4m"), path("grain.y4m")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    tavrik::Y4mHeader grain_header;
    const std::vector<Frame> grain = read_clip(path("grain.y4m"), &grain_header);
    ASSERT_EQ(grain.size(), 3u);
    EXPECT_EQ(tavrik::format_y4m_header(grain_header), tavrik::format_y4m_header(header)) << "the header is kept";
    for (int p = 0; p < header.format.colour_plane_count(); ++p)
        EXPECT_NE(grain[1].planes[p], source[1].planes[p]) << "plane " << p << " has grain";
    if (c.alpha) {
        EXPECT_NE(source[1].planes[3], std::vector<uint16_t>(source[1].planes[3].size(), source[1].planes[3][0]));
        for (size_t t = 0; t < grain.size(); ++t) EXPECT_EQ(grain[t].planes[3], source[t].planes[3]) << "alpha of frame " << t;
    }
    // ffmpeg reads what we wrote, through a pipe as in the README.
    const std::string pipe = "ffmpeg -nostdin -loglevel error -i '" + path("in.y4m") + "' -f yuv4mpegpipe -strict -1 - | '" +
                             tool_path() + "' apply --mode 5 --luma 20 --chroma 10 - - | ffmpeg -loglevel error -y -f yuv4mpegpipe -i - -f framecrc '" +
                             path("frames.txt") + "'";
    ASSERT_EQ(run_shell(pipe), 0) << pipe;
    const std::string crc = read_file(path("frames.txt"));
    EXPECT_EQ(std::count(crc.begin(), crc.end(), '\n') - std::count(crc.begin(), crc.end(), '#'), 3) << crc;
}

// ffmpeg 5.1 writes deep 4:2:0 streams of odd width with every chroma row
// a byte short. Such a stream is refused naming the frame that is short,
// frame 0, not the one after it; an ffmpeg that writes it right gives a
// stream that goes through.
class FfmpegOddWidth : public ScratchDir {};

TEST_F(FfmpegOddWidth, ShortFramesAreNamedRight) {
    ASSERT_TRUE(have_program("ffmpeg"))
        << "ffmpeg is not installed: the clip tests need it (bash scripts/install_deps.sh ffmpeg installs it)";
    const std::string make = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=38x22:rate=25 "
                             "-vf scale=37:22 -frames:v 3 -pix_fmt yuv420p10le -strict -1 '" + path("odd.y4m") + "'";
    ASSERT_EQ(run_shell(make), 0) << make;
    const FrameFormat format = make_format(37, 22, ChromaLayout::k420, 10);
    const std::string header = read_file(path("odd.y4m")).substr(0, read_file(path("odd.y4m")).find('\n') + 1);
    const size_t stream = read_file(path("odd.y4m")).size();
    const size_t right = header.size() + 3 * (6 + format.frame_bytes());
    const RunResult r = run_tool({"apply", path("odd.y4m"), path("out.y4m")});
    if (stream == right) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return;
    }
    EXPECT_EQ(stream, right - 3 * 22) << "short by one byte per chroma row, as ffmpeg 5.1 writes it";
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("frame 0 of " + path("odd.y4m") + " is 22 bytes short"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ffmpeg 5.1"), std::string::npos) << r.err;
}

const FfmpegCase kFfmpegCases[] = {
    {"yuv420p", "yuv420p", ChromaLayout::k420, 8, "420jpeg"},
    {"yuv420p_mpeg2", "yuv420p", ChromaLayout::k420, 8, "420mpeg2", "-chroma_sample_location left"},
    {"yuv420p_paldv", "yuv420p", ChromaLayout::k420, 8, "420paldv", "-chroma_sample_location topleft"},
    {"yuv422p", "yuv422p", ChromaLayout::k422, 8, "422"},
    {"yuv444p", "yuv444p", ChromaLayout::k444, 8, "444"},
    {"yuv411p", "yuv411p", ChromaLayout::k411, 8, "411"},
    // An alpha plane that varies across the picture and from frame to frame.
    {"yuva444p", "yuva444p", ChromaLayout::k444, 8, "444alpha", "",
     ",format=yuva444p,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='X*7+Y*3+N*11'", true},
    {"gray", "gray", ChromaLayout::kMono, 8, "mono"},
    {"yuv420p9", "yuv420p9le", ChromaLayout::k420, 9, "420p9"},
    {"yuv422p9", "yuv422p9le", ChromaLayout::k422, 9, "422p9"},
    {"yuv444p9", "yuv444p9le", ChromaLayout::k444, 9, "444p9"},
    {"gray9", "gray9le", ChromaLayout::kMono, 9, "mono9"},
    {"yuv420p10", "yuv420p10le", ChromaLayout::k420, 10, "420p10"},
    {"yuv422p10", "yuv422p10le", ChromaLayout::k422, 10, "422p10"},
    {"yuv444p10", "yuv444p10le", ChromaLayout::k444, 10, "444p10"},
    {"gray10", "gray10le", ChromaLayout::kMono, 10, "mono10"},
    {"yuv420p12", "yuv420p12le", ChromaLayout::k420, 12, "420p12"},
    {"yuv422p12", "yuv422p12le", ChromaLayout::k422, 12, "422p12"},
    {"yuv444p12", "yuv444p12le", ChromaLayout::k444, 12, "444p12"},
    {"gray12", "gray12le", ChromaLayout::kMono, 12, "mono12"},
    {"yuv420p14", "yuv420p14le", ChromaLayout::k420, 14, "420p14"},
    {"yuv422p14", "yuv422p14le", ChromaLayout::k422, 14, "422p14"},
    {"yuv444p14", "yuv444p14le", ChromaLayout::k444, 14, "444p14"},
    {"yuv420p16", "yuv420p16le", ChromaLayout::k420, 16, "420p16"},
    {"yuv422p16", "yuv422p16le", ChromaLayout::k422, 16, "422p16"},
    {"yuv444p16", "yuv444p16le", ChromaLayout::k444, 16, "444p16"},
    {"gray16", "gray16le", ChromaLayout::kMono, 16, "mono16"},
};

INSTANTIATE_TEST_SUITE_P(Layouts, FfmpegClips, ::testing::ValuesIn(kFfmpegCases),
                         [](const ::testing::TestParamInfo<FfmpegCase>& info) { return std::string(info.param.name); });

}  // namespace
