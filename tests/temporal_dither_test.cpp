// Mode 1's state: how it is seeded, and how one dither step changes a
// sample and its state word.
#include <gtest/gtest.h>

#include <vector>

#include "dither/temporal_dither.h"
#include "test_support.h"

namespace {

using tavrik_test::DrawCounter;
using tavrik_test::FreshSource;

// Each case starts from a random source in its load state, so the seeded words and draw counts
// below are fixed values.
class DitherSeedingTest : public FreshSource {};

TEST_F(DitherSeedingTest, FirstRecordsFromLoadState)
{
    std::vector<PIXEL_YC> state(8, PIXEL_YC{-1, -1, -1});
    DrawCounter counter{random};
    // One row of four records takes twelve draws, three per record, and the records past rows x
    // cols keep their -1 fill.
    seed_dither_state(random, 1, state.data(), 4);
    EXPECT_EQ(counter.draws(), 12);
    const std::vector<PIXEL_YC> expected = {{5, 72, 25}, {3312, 74, 61}, {1434, 114, 105}, {3057, 22, 109}};
    EXPECT_TRUE(tavrik_test::same_records({state.begin(), state.begin() + 4}, expected));
    EXPECT_EQ(state[4].y, -1) << "seeding ran past rows x cols";
}

TEST_F(DitherSeedingTest, EmptySizesDrawNothing)
{
    PIXEL_YC sentinel{-1, -1, -1};
    // Zero or negative rows or columns must draw nothing and write nothing, so a single sentinel
    // record is enough as the buffer.
    for (auto [rows, cols] : {std::pair{0, 4}, {4, 0}, {-1, 4}, {4, -4}}) {
        DrawCounter counter{random};
        seed_dither_state(random, rows, &sentinel, cols);
        EXPECT_EQ(counter.draws(), 0);
        EXPECT_EQ(sentinel.y, -1);
    }
}

TEST_F(DitherSeedingTest, SeededWordsStayInRange)
{
    // Luma state words stay within 12 bits and chroma words within 7 bits, the same widths the
    // dither step below masks its new states to.
    std::vector<PIXEL_YC> state(64 * 64);
    seed_dither_state(random, 64, state.data(), 64);
    for (const auto& record : state) {
        ASSERT_GE(record.y, 0);
        ASSERT_LE(record.y, 4095);
        ASSERT_GE(record.cb, 0);
        ASSERT_LE(record.cb, 127);
        ASSERT_GE(record.cr, 0);
        ASSERT_LE(record.cr, 127);
    }
}

// One sample through one dither step, as luma (component 0) or chroma.
struct StepCase {
    const char* what;
    int component;  // 0 luma, 1 blue chroma, 2 red chroma
    int16_t sample;
    int16_t state;
    int16_t expected_sample;
    int16_t expected_state;
};

// Returns a reference, so one case table can both set and read whichever component a case tests.
int16_t& component_of(PIXEL_YC& record, int component)
{
    return component == 0 ? record.y : component == 1 ? record.cb : record.cr;
}

TEST(DitherStep, SingleSamples)
{
    // Luma's amount is (state x 299) >> 16. State 2000 gives 598000 >> 16 = 9, so 1000 becomes
    // 1009, and 1009 x 219 = 220971, masked to 12 bits, gives the new state 3883, which the next
    // case starts from. Chroma's new state is the sample times 7, kept to 7 bits: -36 x 7 = -252,
    // which masks to 4. The shift rounds down, so state -500 moves the sample by -3, and sums past
    // the 16-bit range saturate.
    const StepCase cases[] = {
        {"luma, amount 9", 0, 1000, 2000, 1009, 3883},
        {"luma, next frame, amount 17", 0, 1000, 3883, 1017, 1539},
        {"chroma, amount 14, negative sample", 1, -50, 100, -36, 4},
        {"chroma, next frame, amount 0", 2, -50, 4, -50, 34},
        {"luma amount 0 up to state 219", 0, 100, 219, 100, (100 * 219) & 0xfff},
        {"luma amount 1 from state 220", 0, 100, 220, 101, (101 * 219) & 0xfff},
        {"chroma amount 0 up to state 7", 1, 100, 7, 100, (100 * 7) & 0x7f},
        {"luma amount 18 from state 3946", 0, 0, 3946, 18, (18 * 219) & 0xfff},
        {"luma amount 17 at state 3945", 0, 0, 3945, 17, (17 * 219) & 0xfff},
        {"chroma amount 18 at state 127", 2, 0, 127, 18, (18 * 7) & 0x7f},
        {"chroma amount 17 at state 126", 2, 0, 126, 17, (17 * 7) & 0x7f},
        {"luma saturates", 0, 32760, 4095, 32767, 3877},
        {"chroma stays at the top", 1, 32767, 127, 32767, 121},
        {"bottom stays", 0, -32768, 0, -32768, 0},
        {"luma state out of range, negative amount", 0, 1000, -500, 997, (997 * 219) & 0xfff},
        {"luma state at the bottom of 16 bits", 0, 1000, -32768, 850, (850 * 219) & 0xfff},
        {"luma state at the top of 16 bits", 0, 1000, 32767, 1149, (1149 * 219) & 0xfff},
        {"chroma state at the bottom of 16 bits", 1, 0, -32768, -4681, (-4681 * 7) & 0x7f},
        {"chroma state at the top of 16 bits", 2, 0, 32767, 4680, (4680 * 7) & 0x7f},
        {"negative saturation from a negative amount", 1, -32000, -32768, -32768, 0},
    };
    for (const auto& c : cases) {
        PIXEL_YC frame{0, 0, 0};
        // The other two components stay zero in both records, and dither_row steps over that
        // single record.
        PIXEL_YC state{0, 0, 0};
        component_of(frame, c.component) = c.sample;
        component_of(state, c.component) = c.state;
        dither_row(&frame, &state, 1);
        EXPECT_EQ(component_of(frame, c.component), c.expected_sample) << c.what;
        EXPECT_EQ(component_of(state, c.component), c.expected_state) << c.what;
    }
}

TEST(DitherFrame, RowsUsePaddedWidthStateAndFrameStride)
{
    // 2 rows, padded width 4, stride 6: frame rows start 6 records apart,
    // state rows 4 apart; the two records between frame rows stay put.
    std::vector<PIXEL_YC> frame(12, PIXEL_YC{1000, 0, 0});
    std::vector<PIXEL_YC> state(8);
    for (int i = 0; i < 8; ++i)
        state[i] = {static_cast<int16_t>(219 * (i + 1)), 0, 0};  // amounts 0..7, then 0..
    // Padded width 4, stride 6, two rows: state i is 219 x (i + 1). Frame row 1 therefore uses
    // state records 4 to 7, while its frame records start at 6.
    dither_frame(4, 6, 2, frame.data(), state.data());
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(frame[x].y, 1000 + ((219 * (x + 1) * 299) >> 16));
        EXPECT_EQ(frame[6 + x].y, 1000 + ((219 * (x + 5) * 299) >> 16));
    }
    // Records 4 and 5 lie between the two frame rows and must not be dithered.
    EXPECT_EQ(frame[4].y, 1000);
    EXPECT_EQ(frame[5].y, 1000);
}

TEST(DitherFrame, NothingForEmptyFrames)
{
    PIXEL_YC frame{1, 2, 3};
    PIXEL_YC state{4000, 100, 100};
    // A zero padded width, a zero height and a padded width of 3, which is not a multiple of four,
    // must all leave both the frame and the state untouched.
    for (auto [padded_w, h] : {std::pair{0, 1}, {4, 0}, {3, 1}}) {
        dither_frame(padded_w, 4, h, &frame, &state);
        EXPECT_EQ(frame.y, 1);
        EXPECT_EQ(state.y, 4000);
    }
}

} // namespace
