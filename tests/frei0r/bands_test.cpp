// The plug-in's frames in bands on its pool's workers: any band height and
// worker count gives the bytes of the whole frame through process_frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "filter/frame_procedure.h"
#include "frei0r/parameters.h"
#include "frei0r/plugin_instance.h"
#include "rgba/colour_conversion.h"

namespace {

using Frame = std::vector<uint8_t>;

Frame random_frame(int32_t w, int32_t h, std::mt19937& rng)
{
    Frame frame(static_cast<size_t>(w) * h * 4);
    for (uint8_t& byte : frame)
        byte = static_cast<uint8_t>(rng());
    return frame;
}

// Several frames through one instance with a given band height and thread
// count, each frame's output against the whole frame through
// process_frame on a record of the test's own; in place and into another
// buffer.
TEST(Frei0rBands, AnyBandHeightAndThreadCountGiveTheWholeFramesBytes)
{
    struct Size {
        int32_t w, h;
    };
    const Size sizes[] = {{1, 1}, {5, 3}, {13, 17}, {64, 9}, {37, 40}, {130, 21}};
    std::mt19937 rng(18);
    for (const Size size : sizes) {
        for (int32_t threads : {1, 3, 8}) {
            for (int32_t band_rows : {1, 2, 5, 64}) {
                for (bool in_place : {false, true}) {
                    PluginInstance* instance = create_instance(size.w, size.h);
                    ASSERT_NE(instance, nullptr);
                    instance->threads = threads;
                    instance->band_rows = band_rows;
                    FilterRecord reference;
                    const int32_t padded = static_cast<int32_t>(padded_width(size.w));
                    std::vector<PIXEL_YC> records(static_cast<size_t>(padded) * size.h);
                    // Modes with rebuilds and steady frames, the dither, a
                    // pass through mode 0 and back.
                    for (int32_t mode : {5, 5, 2, 1, 1, 0, 7, 3, 3}) {
                        const double strengths[2] = {static_cast<double>(rng() % 257) / 256,
                                                     static_cast<double>(rng() % 257) / 256};
                        set_parameter(*instance, kParamMode, mode / 7.0);
                        set_parameter(*instance, kParamLumaStrength, strengths[0]);
                        set_parameter(*instance, kParamChromaStrength, strengths[1]);
                        const Frame in = random_frame(size.w, size.h, rng);
                        const TrackValues track{mode, strength_from_parameter(strengths[0]),
                                                strength_from_parameter(strengths[1])};
                        Frame want = in;
                        rgba_frame_to_records(in.data(), size.w, size.h, records.data(), padded);
                        ASSERT_EQ(process_frame(reference, track, FrameBuffer{records.data(), size.w, size.h, padded}),
                                  1);
                        if (mode != 0)
                            records_to_rgba_frame(records.data(), padded, size.w, size.h, in.data(), want.data(),
                                                  ColourPath::portable, colour_rule_for_mode(mode));
                        Frame got(in.size() + 8, 0xa5);
                        if (in_place) {
                            std::memcpy(got.data(), in.data(), in.size());
                            process_rgba_frame(*instance, got.data(), got.data());
                        } else {
                            process_rgba_frame(*instance, in.data(), got.data());
                        }
                        for (size_t i = in.size(); i < got.size(); ++i)
                            ASSERT_EQ(got[i], 0xa5) << "written past the frame";
                        got.resize(in.size());
                        ASSERT_EQ(got, want) << size.w << "x" << size.h << ", " << threads << " threads, bands of "
                                             << band_rows << ", mode " << mode << (in_place ? ", in place" : "");
                    }
                    EXPECT_EQ(instance->record.random.state, reference.random.state);
                    release_filter_memory(reference);
                    destroy_instance(instance);
                }
            }
        }
    }
}

TEST(Frei0rBands, BandsHoldAboutAHundredKilobytesOfRecords)
{
    EXPECT_EQ(band_rows_for(1920), 8);
    EXPECT_EQ(band_rows_for(3840), 4);
    EXPECT_EQ(band_rows_for(65536), 1);
    EXPECT_EQ(band_rows_for(4), 1024);
    EXPECT_EQ(band_rows_for(0), 1024);
}

} // namespace
