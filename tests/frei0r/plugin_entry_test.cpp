// The built plug-in through its exported entry points: what it tells a
// host, its parameters, frames of odd sizes, and instances that share
// nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "filter/frame_procedure.h"
#include "rgba/colour_conversion.h"
#include "frei0r/parameters.h"
#include "plugin_host.h"

namespace tavrik_frei0r_test {
namespace {

TEST(Frei0rPlugin, DescribesItself)
{
    // Value-initialising the struct means any field the plug-in leaves unset reads as zero or
    // null. The checks below therefore see only what get_plugin_info wrote.
    f0r_plugin_info_t info{};
    plugin().get_plugin_info(&info);
    EXPECT_STREQ(info.name, "tavrik");
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_EQ(info.frei0r_version, 1);
    EXPECT_EQ(info.num_params, 3);
    ASSERT_NE(info.explanation, nullptr);

    // The names are listed in index order, so index 0 is the mode and indices 1 and 2 are the
    // strengths. The explanation for index 0 must cite the 7-step rounding, and the others the
    // 256-step rounding.
    const char* names[] = {"mode", "luma strength", "chroma strength"};
    for (int i = 0; i < 3; ++i) {
        f0r_param_info_t param{};
        plugin().get_param_info(&param, i);
        EXPECT_STREQ(param.name, names[i]);
        EXPECT_EQ(param.type, F0R_PARAM_DOUBLE);
        ASSERT_NE(param.explanation, nullptr);
        EXPECT_NE(std::string(param.explanation).find(i == 0 ? "round(7 x value)" : "round(256 x value)"),
                  std::string::npos);
    }
}

TEST(Frei0rPlugin, ParametersStartAtZeroAndReadBackClamped)
{
    const PluginApi& api = plugin();
    f0r_instance_t instance = api.construct(8, 8);
    ASSERT_NE(instance, nullptr);
    for (int i = 0; i < 3; ++i) {
        // Starting from -1 ensures that a read which writes nothing fails the zero check instead
        // of passing by chance.
        double value = -1;
        api.get_param_value(instance, &value, i);
        EXPECT_EQ(value, 0.0);
    }
    struct Case {
        double set, read;
    };
    // Each case sets all three parameters and expects the clamped double back: 0.4 stays 0.4, 1.5
    // drops to 1.0, -3.0 rises to 0.0 and NaN reads as 0.0. Reading 0.4 back rules out the mapped
    // mode, which would be round(2.8) = 3.
    const Case cases[] = {{0.4, 0.4}, {1.5, 1.0}, {-3.0, 0.0}, {std::numeric_limits<double>::quiet_NaN(), 0.0}};
    for (const Case& c : cases) {
        for (int i = 0; i < 3; ++i) {
            double value = c.set;
            api.set_param_value(instance, &value, i);
            double read = -1;
            api.get_param_value(instance, &read, i);
            EXPECT_EQ(read, c.read) << "parameter " << i << " set to " << c.set;
        }
    }
    // Indices beyond the three are ignored.
    double value = 0.9;
    // The test only checks that these calls return. No read-back follows them.
    api.set_param_value(instance, &value, 3);
    api.set_param_value(instance, &value, -1);
    api.destruct(instance);
}

// What the plug-in must give: the frames converted to records, run through
// a filter record of the test's own with the mapped settings, converted
// back with the input's alpha; mode 0 passes the frame as it is.
std::vector<Frame> expected_frames(const std::vector<Frame>& frames, int32_t w, int32_t h,
                                   const std::vector<Params>& params)
{
    // padded_width(w) is the record row stride. records holds padded x h entries, and
    // rgba_frame_to_records writes w entries into each row of that stride.
    const int32_t padded = static_cast<int32_t>(padded_width(w));
    std::vector<PIXEL_YC> records(static_cast<size_t>(padded) * h);
    // One FilterRecord serves every frame, so whatever one frame leaves in it reaches the next
    // frame. This is how the plug-in's single instance is compared frame by frame.
    // release_filter_memory is called once, after the last frame.
    FilterRecord record;
    std::vector<Frame> out;
    for (size_t n = 0; n < frames.size(); ++n) {
        // A params list shorter than frames repeats its last entry, so a single Params applies to
        // every frame.
        const Params& p = params[n < params.size() ? n : params.size() - 1];
        const TrackValues track{mode_from_parameter(p.mode), strength_from_parameter(p.luma),
                                strength_from_parameter(p.chroma)};
        rgba_frame_to_records(frames[n].data(), w, h, records.data(), padded);
        // process_frame is called and must return 1 even for mode 0. Only after that call does
        // mode 0 discard the records and copy the input unchanged.
        EXPECT_EQ(process_frame(record, track, FrameBuffer{records.data(), w, h, padded}), 1);
        Frame result(frames[n].size());
        if (track.mode == 0)
            result = frames[n];
        else
            records_to_rgba_frame(records.data(), padded, w, h, frames[n].data(), result.data(),
                                  ColourPath::portable, colour_rule_for_mode(track.mode));
        out.push_back(std::move(result));
    }
    release_filter_memory(record);
    return out;
}

// Frames through one instance with parameters set before each frame, into
// exact-size buffers followed by guard bytes.
std::vector<Frame> run_guarded(const std::vector<Frame>& frames, uint32_t w, uint32_t h,
                               const std::vector<Params>& params, bool in_place)
{
    const PluginApi& api = plugin();
    f0r_instance_t instance = api.construct(w, h);
    EXPECT_NE(instance, nullptr);
    std::vector<Frame> out;
    // size is the exact frame byte count. For 13 x 7 it is 364 bytes, or 91 words.
    const size_t size = static_cast<size_t>(w) * h * 4;
    for (size_t n = 0; n < frames.size(); ++n) {
        const Params& p = params[n < params.size() ? n : params.size() - 1];
        double values[3] = {p.mode, p.luma, p.chroma};
        for (int i = 0; i < 3; ++i)
            api.set_param_value(instance, &values[i], i);
        // uint32_t storage, as a host hands over, with 16 guard bytes.
        std::vector<uint32_t> in(size / 4 + 4, 0xa5a5a5a5u);
        // The two guard patterns differ, so a write past the end of either buffer is caught and
        // the check can tell which buffer it hit.
        std::vector<uint32_t> result(size / 4 + 4, 0x5a5a5a5au);
        // Only the first size bytes are filled, so the guard words stay in place behind the frame.
        std::memcpy(in.data(), frames[n].data(), size);
        if (in_place) {
            // In place, the same pointer is both input and output, so the guard to check is the
            // input's pattern.
            api.update(instance, 0.0, in.data(), in.data());
            // Copying in into result lets the code after both branches read the frame from result
            // either way.
            result = in;
            for (size_t i = size / 4; i < result.size(); ++i)
                EXPECT_EQ(result[i], 0xa5a5a5a5u) << "guard word written";
        } else {
            api.update(instance, 0.0, in.data(), result.data());
            for (size_t i = size / 4; i < result.size(); ++i)
                EXPECT_EQ(result[i], 0x5a5a5a5au) << "guard word written";
        }
        // Only the first size bytes are returned, so guard words never enter the comparisons.
        Frame frame(size);
        std::memcpy(frame.data(), result.data(), size);
        out.push_back(std::move(frame));
    }
    api.destruct(instance);
    return out;
}

struct Size {
    uint32_t w, h;
};
// The sizes cover a single pixel, single rows and columns, odd widths and heights, and one wider
// frame.
const Size kSizes[] = {{1, 1}, {3, 2}, {5, 3}, {13, 7}, {2, 9}, {64, 4}, {4, 1}, {1, 5}};

// Every mode at every size: the filter's result, alpha untouched, mode 0
// byte for byte, in place the same as into another buffer, nothing written
// beyond the frame.
TEST(Frei0rPlugin, EveryModeAtOddSizes)
{
    for (const Size& size : kSizes) {
        for (int mode = 0; mode <= 7; ++mode) {
            SCOPED_TRACE(::testing::Message() << size.w << "x" << size.h << " mode " << mode);
            // Seed 17 + mode gives each mode its own three frames, and the same ones on every run.
            const std::vector<Frame> frames = random_frames(size.w, size.h, 3, 17 + mode);
            // mode / 7.0 maps back to exactly mode through round(7 x value). Luma 0.3 gives
            // strength round(76.8) = 77, and chroma 0.2 gives round(51.2) = 51.
            const std::vector<Params> params = {{mode / 7.0, 0.3, 0.2}};
            const std::vector<Frame> got = run_guarded(frames, size.w, size.h, params, false);
            EXPECT_EQ(got, expected_frames(frames, size.w, size.h, params));
            // The in-place run must match the run into a separate buffer byte for byte.
            EXPECT_EQ(run_guarded(frames, size.w, size.h, params, true), got);
            // Starting at index 3 and stepping by 4 visits each pixel's alpha byte. ASSERT stops
            // at the first mismatch.
            for (size_t n = 0; n < frames.size(); ++n)
                for (size_t i = 3; i < frames[n].size(); i += 4)
                    ASSERT_EQ(got[n][i], frames[n][i]) << "alpha of pixel " << i / 4;
            if (mode == 0) {
                EXPECT_EQ(got, frames);
            } else if (mode >= 2) {
                EXPECT_NE(got, frames) << "noise at strength 0.3 changes something";
            }
        }
    }
}

// Mode changes, through mode 0 and back, follow the filter exactly, and
// setting every parameter again before each frame (as MLT does) changes
// nothing.
TEST(Frei0rPlugin, ParameterChangesFollowTheFilter)
{
    const std::vector<Frame> frames = random_frames(13, 7, 8, 5);
    // Through round(7 x value), this list gives modes 5, 5, 0, 5, 2, 2, 1, 4, since 0.3 gives
    // round(2.1) = 2 and 0.5 gives 3.5, which rounds to 4. The luma strengths are 77, 128 and 179,
    // and chroma runs 51, 26 and 0.
    const std::vector<Params> params = {{5 / 7.0, 0.3, 0.2}, {5 / 7.0, 0.3, 0.2}, {0.0, 0.3, 0.2},
                                        {5 / 7.0, 0.3, 0.2}, {0.3, 0.5, 0.1},     {0.3, 0.5, 0.1},
                                        {1 / 7.0, 0.5, 0.1}, {0.5, 0.7, 0.0}};
    EXPECT_EQ(run_guarded(frames, 13, 7, params, false), expected_frames(frames, 13, 7, params));

    const std::vector<Params> steady = {{6 / 7.0, 0.25, 0.125}};
    // run_guarded sets the parameters before every frame, while run_instance sets them once. The
    // settings here map to mode 6 and strengths 64 and 32.
    EXPECT_EQ(run_guarded(frames, 13, 7, steady, false), run_instance(frames, 13, 7, steady[0]));
}

// The time argument plays no part.
TEST(Frei0rPlugin, TimeIsIgnored)
{
    const PluginApi& api = plugin();
    const std::vector<Frame> frames = random_frames(16, 4, 4, 9);
    const Params params{0.75, 0.4, 0.3};
    const std::vector<Frame> reference = run_instance(frames, 16, 4, params);
    // times is indexed by frame number, so it must hold at least as many entries as the four
    // frames.
    const double times[] = {1e9, -5.0, std::numeric_limits<double>::quiet_NaN(), 0.0};
    f0r_instance_t instance = api.construct(16, 4);
    double values[3] = {params.mode, params.luma, params.chroma};
    for (int i = 0; i < 3; ++i)
        api.set_param_value(instance, &values[i], i);
    for (size_t n = 0; n < frames.size(); ++n) {
        Frame out(frames[n].size());
        // Even frames go through update and odd ones through update2 with both extra inputs null.
        // Both entry points must match the reference, which run_instance built with times 0, 0.04,
        // 0.08 and so on.
        if (n % 2 == 0)
            api.update(instance, times[n], reinterpret_cast<const uint32_t*>(frames[n].data()),
                       reinterpret_cast<uint32_t*>(out.data()));
        else
            api.update2(instance, times[n], reinterpret_cast<const uint32_t*>(frames[n].data()), nullptr,
                        nullptr, reinterpret_cast<uint32_t*>(out.data()));
        EXPECT_EQ(out, reference[n]) << "frame " << n;
    }
    api.destruct(instance);
}

// Two instances, interleaved frame by frame with other settings and another
// size, each give what they give alone.
TEST(Frei0rPlugin, InstancesShareNothing)
{
    const PluginApi& api = plugin();
    const std::vector<Frame> frames_a = random_frames(13, 7, 5, 1);
    const std::vector<Frame> frames_b = random_frames(32, 8, 5, 2);
    const Params params_a{5 / 7.0, 0.3, 0.2};
    const Params params_b{2 / 7.0, 0.6, 0.4};
    // Each reference comes from a separate instance of its own, run before the two interleaved
    // instances exist.
    const std::vector<Frame> alone_a = run_instance(frames_a, 13, 7, params_a);
    const std::vector<Frame> alone_b = run_instance(frames_b, 32, 8, params_b);

    f0r_instance_t a = api.construct(13, 7);
    f0r_instance_t b = api.construct(32, 8);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    double values_a[3] = {params_a.mode, params_a.luma, params_a.chroma};
    double values_b[3] = {params_b.mode, params_b.luma, params_b.chroma};
    for (int i = 0; i < 3; ++i) {
        api.set_param_value(a, &values_a[i], i);
        api.set_param_value(b, &values_b[i], i);
    }
    for (size_t n = 0; n < frames_a.size(); ++n) {
        Frame out_b(frames_b[n].size());
        Frame out_a(frames_a[n].size());
        // In every round b runs before a, so any state either instance leaves behind would show up
        // in the other's next frame.
        api.update(b, 0.0, reinterpret_cast<const uint32_t*>(frames_b[n].data()),
                   reinterpret_cast<uint32_t*>(out_b.data()));
        api.update(a, 0.0, reinterpret_cast<const uint32_t*>(frames_a[n].data()),
                   reinterpret_cast<uint32_t*>(out_a.data()));
        EXPECT_EQ(out_a, alone_a[n]) << "frame " << n;
        EXPECT_EQ(out_b, alone_b[n]) << "frame " << n;
    }
    api.destruct(a);
    api.destruct(b);
}

// Sizes the filter cannot address are refused at construction; an empty
// frame is accepted and left alone.
TEST(Frei0rPlugin, SizesAtTheEdges)
{
    const PluginApi& api = plugin();
    // A width or height of 0xffffffff must make construct return null.
    EXPECT_EQ(api.construct(0xffffffffu, 1), nullptr);
    EXPECT_EQ(api.construct(1, 0xffffffffu), nullptr);

    f0r_instance_t empty = api.construct(0, 0);
    ASSERT_NE(empty, nullptr);
    // A value of 1.0 maps to mode 7, so the empty frame is updated with a mode other than the
    // pass-through.
    double mode = 1.0;
    api.set_param_value(empty, &mode, 0);
    uint32_t word = 0x12345678u;
    uint32_t out = 0x9abcdef0u;
    api.update(empty, 0.0, &word, &out);
    // out keeps its pattern only if update writes nothing for a 0 x 0 frame.
    EXPECT_EQ(out, 0x9abcdef0u);
    api.destruct(empty);
}

} // namespace
} // namespace tavrik_frei0r_test
