// The host's smaller pieces: Shift-JIS labels, the output file that only
// appears when complete, the noise and frame-average measures of the demo.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cli_test_support.h"
#include "error.h"
#include "frame_average.h"
#include "noise_stats.h"
#include "output_file.h"
#include "text_encoding.h"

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

class OutputFiles : public ScratchDir {};

TEST_F(OutputFiles, AppearOnlyWhenCommitted) {
    {
        tavrik::OutputFile out(path("done.txt"));
        std::fputs("complete", out.file());
        EXPECT_EQ(files().size(), 1u) << "a temporary file while writing";
        EXPECT_FALSE(fs::exists(path("done.txt")));
        out.commit();
    }
    {
        tavrik::OutputFile out(path("abandoned.txt"));
        std::fputs("half", out.file());
    }
    EXPECT_EQ(files(), std::vector<std::string>{"done.txt"});
    EXPECT_EQ(read_file(path("done.txt")), "complete");
}

TEST(NoiseStatistics, MeanSdAndRangeOfWhatWasAdded) {
    // Two rows of 3 visible records in a stride of 4; the padding record
    // differs wildly and must not count.
    std::vector<PIXEL_YC> before(8, PIXEL_YC{100, 0, 0}), after = before;
    const int16_t added[6] = {-2, 0, 2, -2, 0, 2};
    for (int i = 0; i < 6; ++i) after[(i / 3) * 4 + i % 3].y = static_cast<int16_t>(100 + added[i]);
    after[3].y = after[7].y = 30000;
    tavrik::NoiseStats stats;
    stats.add_frame(before.data(), after.data(), 3, 2, 4);
    const tavrik::ComponentStats& y = stats.component[0];
    EXPECT_EQ(y.count, 6);
    EXPECT_DOUBLE_EQ(y.mean(), 0.0);
    EXPECT_NEAR(y.sd(), std::sqrt(8.0 / 3.0), 1e-12);
    EXPECT_EQ(y.min, -2);
    EXPECT_EQ(y.max, 2);
    EXPECT_DOUBLE_EQ(stats.component[1].sd(), 0.0);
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
