// The host's smaller pieces: Shift-JIS labels, the output file that only
// appears when complete, the noise and frame-average measures of the demo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "cli_test_support.h"
#include "common/error.h"
#include "pictures/frame_average.h"
#include "pictures/noise_stats.h"
#include "files/output_file.h"
#include "pictures/png_writer.h"
#include "common/text_encoding.h"

namespace {

using namespace tavrik_cli_test;

TEST(ShiftJis, LabelsDecodeAndBrokenBytesAreShown) {
    struct Case {
        const char* sjis;
        const char* utf8;
        size_t width;
    };
    const Case cases[] = {
        {"MODE", "MODE", 4},
        {"\x8B\xAD\x93\x78Y", "\xE5\xBC\xB7\xE5\xBA\xA6Y", 5},  // 強度Y: two wide characters
        {"\x8B\xAD\x93\x78" "C", "\xE5\xBC\xB7\xE5\xBA\xA6" "C", 5},
        {"A\x81", "A\\x81", 5},        // a lead byte with nothing after it
        {"\xFF" "B", "\\xFF" "B", 5},  // not Shift-JIS at all
        {"", "", 0},
    };
    for (const Case& c : cases) {
        const std::string got = tavrik::shift_jis_to_utf8(c.sjis);
        EXPECT_EQ(got, c.utf8);
        EXPECT_EQ(tavrik::display_width(got), c.width) << got;
    }
}

TEST(PngWriting, FailuresSayWhy) {
    // The system's reason when the file cannot take the data...
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    std::setvbuf(full, nullptr, _IONBF, 0);
    try {
        tavrik::write_png(tavrik::RgbImage(16, 16), full, "full.png");
        ADD_FAILURE() << "no error";
    } catch (const tavrik::Error& e) {
        EXPECT_STREQ(e.what(), "cannot write full.png: No space left on device");
    }
    std::fclose(full);
    // ...and libpng's own, with the cause it gives as a warning.
    std::FILE* scratch = std::tmpfile();
    try {
        tavrik::write_png(tavrik::RgbImage(1000001, 1), scratch, "wide.png");
        ADD_FAILURE() << "no error";
    } catch (const tavrik::Error& e) {
        EXPECT_STREQ(e.what(), "cannot write wide.png: libpng: Invalid IHDR data (Image width exceeds user limit in IHDR)");
    }
    std::fclose(scratch);
}

class OutputFiles : public ScratchDir {};

TEST_F(OutputFiles, AppearOnlyWhenCommitted) {
    {
        tavrik::OutputFile out(path("done.txt"), tavrik::OutputRules());
        std::fputs("complete", out.file());
        EXPECT_EQ(files().size(), 1u) << "a temporary file while writing";
        EXPECT_FALSE(fs::exists(path("done.txt")));
        out.commit();
    }
    {
        tavrik::OutputFile out(path("abandoned.txt"), tavrik::OutputRules());
        std::fputs("half", out.file());
    }
    EXPECT_EQ(files(), std::vector<std::string>{"done.txt"});
    EXPECT_EQ(read_file(path("done.txt")), "complete");
}

TEST(WrittenNoise, DifferencesOfWrittenCodesInFilterUnits) {
    // A 2x2 4:2:0 8-bit frame: luma codes move by -1, 0, +1, 0, chroma Cb
    // by 2; one luma code is 4096/219 units, one chroma code 2048/112.
    const tavrik::FrameFormat format = make_format(2, 2, tavrik::ChromaLayout::k420, 8);
    tavrik::Frame plain, filtered;
    plain.allocate(format);
    for (int p = 0; p < 3; ++p) std::fill(plain.planes[p].begin(), plain.planes[p].end(), 100);
    filtered = plain;
    filtered.planes[0] = {99, 100, 101, 100};
    filtered.planes[1] = {102};
    tavrik::WrittenNoise noise;
    noise.add_frame(filtered, plain, format);
    EXPECT_EQ(noise.component[0].count, 4);
    EXPECT_NEAR(noise.component[0].mean(), 0.0, 1e-12);
    EXPECT_NEAR(noise.component[0].sd(), std::sqrt(0.5) * 4096 / 219, 1e-9);
    EXPECT_NEAR(noise.component[1].mean(), 2 * 2048.0 / 112, 1e-9);
    EXPECT_NEAR(noise.component[1].sd(), 0.0, 1e-9);
    EXPECT_EQ(noise.component[2].count, 1);
    EXPECT_NEAR(noise.component[2].sd(), 0.0, 1e-9);
}

TEST(WrittenNoise, ExpectedDeviationFollowsLayoutTextureTruncationAndRounding) {
    using tavrik::ChromaLayout;
    using tavrik::NoiseTexture;
    // Far above one code, with no truncation, what chroma keeps after
    // averaging is the mean correlation over the averaged block.
    struct Case {
        ChromaLayout layout;
        NoiseTexture texture;
        double kept;
    };
    const Case cases[] = {
        {ChromaLayout::k444, NoiseTexture::white, 1.0},
        {ChromaLayout::k444, NoiseTexture::box, 1.0},
        {ChromaLayout::k422, NoiseTexture::white, std::sqrt(0.5)},
        {ChromaLayout::k422, NoiseTexture::pair, std::sqrt(0.75)},
        {ChromaLayout::k422, NoiseTexture::box, std::sqrt(0.75)},
        {ChromaLayout::k420, NoiseTexture::white, 0.5},
        {ChromaLayout::k420, NoiseTexture::pair, std::sqrt(3.0 / 8)},
        {ChromaLayout::k420, NoiseTexture::box, 0.75},
        {ChromaLayout::k411, NoiseTexture::white, 0.5},
        {ChromaLayout::k411, NoiseTexture::pair, std::sqrt(7.0 / 16)},
    };
    for (const Case& c : cases) {
        const tavrik::ModeInfo mode{"test", "test", 1.0, c.texture, 0.0};
        const tavrik::FrameFormat format = make_format(64, 64, c.layout, 8);
        const int32_t large = 20000;
        EXPECT_NEAR(tavrik::expected_written_sd(mode, large, 1, format) / large, c.kept, 1e-4)
            << tavrik::layout_name(c.layout) << " texture " << static_cast<int>(c.texture);
        EXPECT_NEAR(tavrik::expected_written_sd(mode, large, 0, format) / large, 1.0, 1e-4) << "luma keeps all";
    }
    const tavrik::FrameFormat eight = make_format(64, 64, ChromaLayout::k444, 8);
    const tavrik::FrameFormat sixteen = make_format(64, 64, ChromaLayout::k444, 16);
    const double code = 4096.0 / 219;
    // No noise, no difference.
    EXPECT_EQ(tavrik::expected_written_sd(tavrik::mode_info(5), 0, 0, eight), 0.0);
    EXPECT_EQ(tavrik::expected_written_sd(tavrik::mode_info(1), 40, 0, eight), 0.0);
    // Truncation toward zero: s^2 - E|x| + 1/3, seen through 16-bit codes,
    // whose rounding adds almost nothing.
    EXPECT_NEAR(tavrik::expected_written_sd(tavrik::mode_info(5), 40, 0, sixteen),
                std::sqrt(1600 - 40 * std::sqrt(2 / 3.14159265358979) + 1.0 / 3), 1e-3);
    EXPECT_NEAR(tavrik::expected_written_sd(tavrik::mode_info(2), 30, 0, sixteen),
                std::sqrt(4.0 / 3 * 900 - 30 + 1.0 / 3), 1e-3);
    // Rounding to 8-bit codes: 1/6 code^2 for noise of a few codes; a
    // tenth of a code shows as a little more than itself, from the
    // occasional crossing of a code boundary, but less than E|b| allows.
    const tavrik::ModeInfo plain{"test", "test", code, NoiseTexture::white, 0.0};
    EXPECT_NEAR(tavrik::expected_written_sd(plain, 3, 0, eight) / code, std::sqrt(9 + 1.0 / (3 * code * code) + 1.0 / 6),
                1e-9);
    const tavrik::ModeInfo tiny{"test", "test", 0.1 * code, NoiseTexture::white, 0.0};
    const double small = tavrik::expected_written_sd(tiny, 1, 0, eight) / code;
    EXPECT_GT(small, 0.1);
    EXPECT_LT(small, std::sqrt(0.01 + 1.0 / (3 * code * code) + 0.1 * std::sqrt(2 / 3.14159265358979)));
}

TEST(FrameAverages, CompareOutputAveragesWithTheSourceInSourceCodes) {
    // Source 10-bit codes 401 and 403; 8-bit outputs alternate 100/101 for
    // the first sample (average 402 in 10-bit codes) and stay 100 (400).
    tavrik::FrameAverage average(2, 10, 8);
    average.add({401, 403}, {100, 100});
    average.add({401, 403}, {101, 100});
    const tavrik::FrameAverage::Result r = average.result();
    EXPECT_DOUBLE_EQ(r.mean_error, (1.0 + -3.0) / 2);
    EXPECT_DOUBLE_EQ(r.rms_error, std::sqrt((1.0 + 9.0) / 2));
    EXPECT_THROW(average.add({1}, {1}), tavrik::Error);
}

}  // namespace
