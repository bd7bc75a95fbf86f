// RGB to the filter's records and back: the BT.601 matrix, its rounding,
// and frames with padded rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/cpu_level.h"
#include "rgba/colour_conversion.h"

namespace {

struct Reference {
    double y, cb, cr;
};

// The matrix in doubles, on the filter's scale.
Reference reference_record(int r, int g, int b)
{
    const double y = 0.299 * r + 0.587 * g + 0.114 * b;
    const double scale = 4096.0 / 255.0;
    return {y * scale, (b - y) / 1.772 * scale, (r - y) / 1.402 * scale};
}

// Every 8-bit colour goes to the nearest whole unit of the matrix's result
// and comes back exactly.
TEST(Frei0rColour, EveryColourRoundsToTheMatrixAndComesBack)
{
    int mismatched = 0;
    for (int r = 0; r < 256; ++r) {
        for (int g = 0; g < 256; ++g) {
            for (int b = 0; b < 256; ++b) {
                const uint8_t in[4] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                                       static_cast<uint8_t>(b), 77};
                const PIXEL_YC record = rgb_to_record(in);
                const Reference ref = reference_record(r, g, b);
                // Within half a unit, up to the fixed-point weights' error.
                const bool near = std::fabs(record.y - ref.y) <= 0.502 &&
                                  std::fabs(record.cb - ref.cb) <= 0.502 &&
                                  std::fabs(record.cr - ref.cr) <= 0.502;
                uint8_t back[4] = {0, 0, 0, 99};
                record_to_rgb(record, back);
                const bool same = back[0] == r && back[1] == g && back[2] == b && back[3] == 99;
                if (!near || !same) {
                    if (++mismatched <= 5)
                        ADD_FAILURE() << "colour " << r << "," << g << "," << b << " -> " << record.y << ","
                                      << record.cb << "," << record.cr << " (matrix " << ref.y << "," << ref.cb
                                      << "," << ref.cr << ") -> " << int(back[0]) << "," << int(back[1]) << ","
                                      << int(back[2]);
                }
            }
        }
    }
    EXPECT_EQ(mismatched, 0);
}

struct ColourCase {
    uint8_t r, g, b;
    int16_t y, cb, cr;
};

const ColourCase kColourCases[] = {
    {0, 0, 0, 0, 0, 0},           {255, 255, 255, 4096, 0, 0},   {128, 128, 128, 2056, 0, 0},
    {1, 1, 1, 16, 0, 0},          {0, 0, 255, 467, 2048, -333},  {255, 0, 0, 1225, -691, 2048},
    {0, 255, 0, 2404, -1357, -1715},
};

TEST(Frei0rColour, ScaleEnds)
{
    for (const ColourCase& c : kColourCases) {
        SCOPED_TRACE(::testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b));
        const uint8_t in[4] = {c.r, c.g, c.b, 0};
        const PIXEL_YC record = rgb_to_record(in);
        EXPECT_EQ(record.y, c.y);
        EXPECT_EQ(record.cb, c.cb);
        EXPECT_EQ(record.cr, c.cr);
    }
    // Grey has no chroma at any level.
    for (int v = 0; v < 256; ++v) {
        const uint8_t in[4] = {uint8_t(v), uint8_t(v), uint8_t(v), 0};
        const PIXEL_YC record = rgb_to_record(in);
        EXPECT_EQ(record.cb, 0);
        EXPECT_EQ(record.cr, 0);
        EXPECT_EQ(record.y, static_cast<int16_t>(std::floor(v * 4096.0 / 255.0 + 0.5)));
    }
}

// A luma change moves R, G and B alike, by 255/4096 of a code per unit,
// rounded to the nearest code; results beyond the code range clamp.
TEST(Frei0rColour, LumaMovesTheThreeChannelsTogether)
{
    for (int y = -600; y <= 4700; ++y) {
        uint8_t out[4] = {0, 0, 0, 0};
        record_to_rgb(PIXEL_YC{static_cast<int16_t>(y), 0, 0}, out);
        const double expected = std::floor(y * 255.0 / 4096.0 + 0.5);
        const int clamped = expected < 0 ? 0 : expected > 255 ? 255 : static_cast<int>(expected);
        ASSERT_EQ(out[0], clamped) << "y " << y;
        ASSERT_EQ(out[1], clamped) << "y " << y;
        ASSERT_EQ(out[2], clamped) << "y " << y;
    }
    // Samples at the ends of the 16-bit range, which saturated noise can
    // reach: no overflow, each channel clamped.
    struct Extreme {
        PIXEL_YC record;
        uint8_t r, g, b;
    };
    const Extreme extremes[] = {
        {{32767, 0, 0}, 255, 255, 255},      {{-32768, 0, 0}, 0, 0, 0},
        {{2048, 0, 32767}, 255, 0, 128},     {{2048, 32767, 0}, 128, 0, 255},
        {{32767, -32768, -32768}, 0, 255, 0}, {{-32768, 32767, 32767}, 255, 0, 255},
    };
    for (const Extreme& e : extremes) {
        uint8_t out[4] = {1, 1, 1, 1};
        record_to_rgb(e.record, out);
        EXPECT_EQ(out[0], e.r) << e.record.y << "," << e.record.cb << "," << e.record.cr;
        EXPECT_EQ(out[1], e.g) << e.record.y << "," << e.record.cb << "," << e.record.cr;
        EXPECT_EQ(out[2], e.b) << e.record.y << "," << e.record.cb << "," << e.record.cr;
        EXPECT_EQ(out[3], 1) << "alpha is not the record's";
    }
}

// Frames: rows padded with black records, alpha from the source, and the
// output may be the input buffer itself.
TEST(Frei0rColour, FramesWithPaddedRows)
{
    const int32_t w = 5, h = 3, padded = 8;
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<uint8_t>(i * 37 + 11);
    std::vector<PIXEL_YC> records(static_cast<size_t>(padded) * h + 1, PIXEL_YC{111, 222, 333});
    rgba_frame_to_records(rgba.data(), w, h, records.data(), padded);
    for (int32_t row = 0; row < h; ++row) {
        for (int32_t x = 0; x < padded; ++x) {
            const PIXEL_YC& got = records[static_cast<size_t>(row) * padded + x];
            const PIXEL_YC want = x < w ? rgb_to_record(&rgba[(static_cast<size_t>(row) * w + x) * 4]) : PIXEL_YC{0, 0, 0};
            EXPECT_EQ(got.y, want.y);
            EXPECT_EQ(got.cb, want.cb);
            EXPECT_EQ(got.cr, want.cr);
        }
    }
    EXPECT_EQ(records.back().y, 111) << "nothing beyond the rows is written";

    // Back in place: every pixel as it was, alpha included.
    std::vector<uint8_t> copy = rgba;
    records_to_rgba_frame(records.data(), padded, w, h, copy.data(), copy.data());
    EXPECT_EQ(copy, rgba);

    // Into another buffer: colours from the records, alpha from the source.
    for (PIXEL_YC& record : records)
        record = PIXEL_YC{4096, 0, 0};
    std::vector<uint8_t> out(rgba.size() + 4, 5);
    records_to_rgba_frame(records.data(), padded, w, h, rgba.data(), out.data());
    for (size_t i = 0; i < rgba.size(); ++i)
        EXPECT_EQ(out[i], i % 4 == 3 ? rgba[i] : 255) << "byte " << i;
    EXPECT_EQ(out[rgba.size()], 5) << "nothing beyond the frame is written";
}

// The conversion paths this processor can run: the portable loops always,
// and the vector loops of each level it supports.
std::vector<ColourPath> runnable_paths()
{
    std::vector<ColourPath> paths = {ColourPath::portable};
    std::string names = "portable";
    if (supported_cpu_level() >= CpuLevel::avx2) {
        paths.push_back(ColourPath::avx2);
        names += ", avx2";
    }
    if (supported_cpu_level() >= CpuLevel::avx512) {
        paths.push_back(ColourPath::avx512);
        names += ", avx512";
    }
    std::printf("conversion paths tested: %s\n", names.c_str());
    return paths;
}

// Every path gives the bytes of the single-pixel conversion, for every
// colour, at every row length (the vector loops' tails), into another
// buffer and in place.
TEST(Frei0rColour, EveryPathGivesTheSameBytes)
{
    const std::vector<ColourPath> paths = runnable_paths();
    const int32_t w = 256, h = 256;
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
    std::vector<PIXEL_YC> expected(static_cast<size_t>(w) * h);
    std::vector<PIXEL_YC> records(expected.size());
    std::vector<uint8_t> back(rgba.size());
    for (int r = 0; r < 256; ++r) {
        for (size_t i = 0; i < expected.size(); ++i) {
            uint8_t* pixel = &rgba[i * 4];
            pixel[0] = static_cast<uint8_t>(r);
            pixel[1] = static_cast<uint8_t>(i >> 8);
            pixel[2] = static_cast<uint8_t>(i);
            pixel[3] = static_cast<uint8_t>(i * 13);
            expected[i] = rgb_to_record(pixel);
        }
        for (ColourPath path : paths) {
            rgba_frame_to_records(rgba.data(), w, h, records.data(), w, path);
            for (size_t i = 0; i < expected.size(); ++i)
                ASSERT_TRUE(records[i].y == expected[i].y && records[i].cb == expected[i].cb &&
                            records[i].cr == expected[i].cr)
                    << "path " << static_cast<int>(path) << ", colour " << r << "," << (i >> 8) << "," << (i & 255);
            records_to_rgba_frame(records.data(), w, w, h, rgba.data(), back.data(), path);
            ASSERT_TRUE(back == rgba) << "path " << static_cast<int>(path) << ", red " << r;
            back = rgba;
            records_to_rgba_frame(records.data(), w, w, h, back.data(), back.data(), path);
            ASSERT_TRUE(back == rgba) << "in place, path " << static_cast<int>(path) << ", red " << r;
        }
    }

    // Records over the whole 16-bit range, at every row length up to 70.
    uint32_t state = 12345;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<int16_t>(state >> 16);
    };
    for (int32_t width = 1; width <= 70; ++width) {
        std::vector<PIXEL_YC> row(static_cast<size_t>(width));
        for (PIXEL_YC& record : row)
            record = PIXEL_YC{next(), next(), next()};
        std::vector<uint8_t> alpha(static_cast<size_t>(width) * 4 + 4, 0x77);
        std::vector<uint8_t> want(alpha.size(), 0xee);
        for (int32_t x = 0; x < width; ++x) {
            record_to_rgb(row[x], &want[static_cast<size_t>(x) * 4]);
            want[static_cast<size_t>(x) * 4 + 3] = 0x77;
        }
        for (ColourPath path : paths) {
            std::vector<uint8_t> out(alpha.size(), 0xee);
            records_to_rgba_frame(row.data(), width, width, 1, alpha.data(), out.data(), path);
            EXPECT_TRUE(out == want) << "path " << static_cast<int>(path) << ", width " << width;
        }
    }

    // Rows of random colours into records, at every row length up to 70:
    // the vector loops' tails, and nothing written past the row (its
    // padding records are set, the guard record after them is not).
    for (int32_t width = 1; width <= 70; ++width) {
        const int32_t padded = (width + 3) / 4 * 4;
        std::vector<uint8_t> pixels(static_cast<size_t>(width) * 4);
        for (uint8_t& byte : pixels)
            byte = static_cast<uint8_t>(next());
        std::vector<PIXEL_YC> want(static_cast<size_t>(padded) + 1, PIXEL_YC{0, 0, 0});
        for (int32_t x = 0; x < width; ++x)
            want[x] = rgb_to_record(&pixels[static_cast<size_t>(x) * 4]);
        want[padded] = PIXEL_YC{-7, -7, -7};
        for (ColourPath path : paths) {
            std::vector<PIXEL_YC> out(want.size(), PIXEL_YC{-7, -7, -7});
            rgba_frame_to_records(pixels.data(), width, 1, out.data(), padded, path);
            bool same = true;
            for (size_t i = 0; i < out.size(); ++i)
                same = same && out[i].y == want[i].y && out[i].cb == want[i].cb && out[i].cr == want[i].cr;
            EXPECT_TRUE(same) << "path " << static_cast<int>(path) << ", width " << width;
        }
    }
}

// The instance takes the vector loops of the filter's own level, so
// TAVRIK_CPU caps both.
TEST(Frei0rColour, PathFollowsTheFiltersLevel)
{
    const char* saved = std::getenv("TAVRIK_CPU");
    const std::string saved_value = saved ? saved : "";
    const CpuLevel supported = supported_cpu_level();
    const struct {
        const char* setting;
        ColourPath path;
        CpuLevel needs;
    } cases[] = {{"scalar", ColourPath::portable, CpuLevel::scalar},
                 {"sse2", ColourPath::portable, CpuLevel::scalar},
                 {"avx2", ColourPath::avx2, CpuLevel::avx2},
                 {"avx512", ColourPath::avx512, CpuLevel::avx512}};
    for (const auto& c : cases) {
        setenv("TAVRIK_CPU", c.setting, 1);
        if (supported >= c.needs)
            EXPECT_EQ(select_colour_path(), c.path) << c.setting;
        else
            EXPECT_EQ(select_colour_path(), colour_path_for(supported)) << c.setting;
    }
    unsetenv("TAVRIK_CPU");
    EXPECT_EQ(select_colour_path(), colour_path_for(supported));
    if (saved)
        setenv("TAVRIK_CPU", saved_value.c_str(), 1);
}

} // namespace
