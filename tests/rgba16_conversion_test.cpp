// The 16-bit RGBA conversion: its row loops built for AVX2 and AVX-512
// against the portable reference on random pixels, odd widths and every
// level this processor has; the way back exact wherever the filter left a
// record alone; the weights' fixed points (white, grey, black); and mode
// 1's grid, exact for a chroma sample on its step.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/saturate.h"
#include "rgba/rgba16_conversion.h"
#include "test_support.h"

namespace {

using tavrik_test::random_sample;
using tavrik_test::supported_levels_from;

std::vector<uint16_t> random_pixels(std::mt19937& rng, int32_t w, int32_t h)
{
    std::vector<uint16_t> pixels(static_cast<size_t>(w) * h * 4);
    for (uint16_t& word : pixels) {
        // Mostly any value, often the ends of the range.
        const uint32_t pick = rng() % 8;
        word = pick == 0 ? 0 : pick == 1 ? 65535 : static_cast<uint16_t>(rng());
    }
    return pixels;
}

std::vector<ColourPath> paths_of_this_processor()
{
    std::vector<ColourPath> paths;
    for (CpuLevel level : supported_levels_from(CpuLevel::scalar))
        paths.push_back(colour_path_for(level));
    return paths;
}

TEST(Rgba16Conversion, EveryPathGivesTheReferenceBytes)
{
    std::mt19937 rng(5);
    for (ColourPath path : paths_of_this_processor()) {
        for (int round = 0; round < 60; ++round) {
            const int32_t w = 1 + static_cast<int32_t>(rng() % 70);
            const int32_t h = 1 + static_cast<int32_t>(rng() % 4);
            const int32_t padded = (w + 3) & ~3;
            const std::vector<uint16_t> in = random_pixels(rng, w, h);
            std::vector<PIXEL_YC> reference(static_cast<size_t>(padded) * h), vector(reference.size());
            rgba16_frame_to_records(in.data(), w, h, reference.data(), padded);
            rgba16_frame_to_records(in.data(), w, h, vector.data(), padded, path);
            ASSERT_EQ(0, std::memcmp(reference.data(), vector.data(), reference.size() * sizeof(PIXEL_YC)))
                << "forward, width " << w;
            // The filter's change: any sample moved by up to +-3000, and a
            // dither state of any value, as the filter may leave it.
            std::vector<PIXEL_YC> changed = reference, state(reference.size());
            for (size_t i = 0; i < changed.size(); ++i) {
                changed[i].y = saturate_to_sample(changed[i].y + static_cast<int32_t>(rng() % 6001) - 3000);
                changed[i].cb = saturate_to_sample(changed[i].cb + static_cast<int32_t>(rng() % 6001) - 3000);
                changed[i].cr = random_sample(rng);
                state[i] = PIXEL_YC{random_sample(rng), random_sample(rng), random_sample(rng)};
            }
            for (const PIXEL_YC* dither : {static_cast<const PIXEL_YC*>(nullptr), static_cast<const PIXEL_YC*>(state.data())}) {
                std::vector<uint16_t> expected = in, out = in;
                records_to_rgba16_frame(changed.data(), padded, dither, w, h, expected.data());
                records_to_rgba16_frame(changed.data(), padded, dither, w, h, out.data(), path);
                ASSERT_EQ(expected, out) << "back, width " << w << (dither ? ", dither" : "");
                for (size_t i = 3; i < in.size(); i += 4)
                    ASSERT_EQ(out[i], in[i]) << "alpha";
            }
        }
    }
}

TEST(Rgba16Conversion, RecordsLeftAloneGiveEveryPixelBack)
{
    std::mt19937 rng(9);
    const int32_t w = 257, h = 3, padded = 260;
    const std::vector<uint16_t> in = random_pixels(rng, w, h);
    std::vector<PIXEL_YC> records(static_cast<size_t>(padded) * h);
    for (ColourPath path : paths_of_this_processor()) {
        rgba16_frame_to_records(in.data(), w, h, records.data(), padded, path);
        std::vector<uint16_t> out = in;
        records_to_rgba16_frame(records.data(), padded, nullptr, w, h, out.data(), path);
        EXPECT_EQ(out, in);
    }
}

TEST(Rgba16Conversion, FixedPoints)
{
    const uint16_t white[4] = {65535, 65535, 65535, 0};
    const uint16_t black[4] = {0, 0, 0, 0};
    const uint16_t grey[4] = {32896, 32896, 32896, 0};  // 8-bit 128
    EXPECT_EQ(rgb16_to_record(white).y, 4096);
    EXPECT_EQ(rgb16_to_record(white).cb, 0);
    EXPECT_EQ(rgb16_to_record(white).cr, 0);
    EXPECT_EQ(rgb16_to_record(black).y, 0);
    EXPECT_EQ(rgb16_to_record(grey).y, 2056);  // 128 x 4096 / 255 = 2056.03
    EXPECT_EQ(rgb16_to_record(grey).cb, 0);
    EXPECT_EQ(rgb16_to_record(grey).cr, 0);
}

// Mode 1 on a grey pixel: a chroma sample that the dither moved by n units
// from its step (state 7n) goes back to the step exactly; luma goes to its
// grid step plus half a unit.
TEST(Rgba16Conversion, DitherGoesBackToItsGrid)
{
    uint16_t pixel[4] = {32896, 32896, 32896, 1234};
    const PIXEL_YC before = rgb16_to_record(pixel);
    for (int16_t n = 0; n <= 18; ++n) {
        const PIXEL_YC after{before.y, n, n};
        const PIXEL_YC state{0, static_cast<int16_t>(7 * n), static_cast<int16_t>(7 * n)};
        uint16_t out[4] = {pixel[0], pixel[1], pixel[2], pixel[3]};
        records_to_rgba16_frame(&after, 4, &state, 1, 1, out);
        // Luma: half a unit (8 codes of 16 bits) up; chroma: none.
        EXPECT_EQ(out[0], 32896 + 8) << n;
        EXPECT_EQ(out[1], 32896 + 8) << n;
        EXPECT_EQ(out[2], 32896 + 8) << n;
        EXPECT_EQ(out[3], 1234);
    }
}

}  // namespace
