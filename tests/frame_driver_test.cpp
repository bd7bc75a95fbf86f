// The per-frame procedure as the host drives it: allocation, reuse and
// release of the field, when it is rebuilt, how many values are drawn, and
// what happens to frames of every shape.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "core/conversions.h"
#include "core/noise_field.h"
#include "core/random_source.h"
#include "filter/frame_procedure.h"
#include "dither/temporal_dither.h"
#include "generators/uniform_generators.h"
#include "test_support.h"

namespace {

using tavrik_test::AllocationFailures;
using tavrik_test::DrawCounter;
using tavrik_test::FreshFilter;
using tavrik_test::RecordHost;
using tavrik_test::renew;
using tavrik_test::same_records;
using tavrik_test::TestFrame;

TEST(PaddedWidth, RoundsUpToGroupsOfFour)
{
    const std::pair<int32_t, int64_t> cases[] = {
        {720, 720}, {721, 724}, {722, 724}, {723, 724}, {1, 4}, {0, 0}, {4, 4}, {2147483647, 2147483648LL},
    };
    for (const auto& [w, padded] : cases)
        EXPECT_EQ(padded_width(w), padded) << w;
}

class FrameDriverTest : public FreshFilter {
protected:
    RecordHost host{record};
};

TEST_F(FrameDriverTest, FirstNoiseFrameAllocatesAndRebuilds)
{
    TestFrame frame(720, 480, 720);
    DrawCounter counter{record.random};
    EXPECT_EQ(host.run(frame, 3, 20, 10), 1);
    EXPECT_EQ(record.field.capacity, 691200u);
    EXPECT_EQ(record.last_mode, 3);
    EXPECT_EQ(counter.draws(), 3 + 3 * 691200 + 1);
    EXPECT_EQ(record.generator_caches[3 - kFirstGeneratorMode].strength_y, 20);
    EXPECT_EQ(record.generator_caches[3 - kFirstGeneratorMode].strength_c, 10);

    DrawCounter second{record.random};
    PIXEL_YC first_record = record.field.records[0];
    EXPECT_EQ(host.run(frame, 3, 20, 10), 1);
    EXPECT_EQ(second.draws(), 1) << "an unchanged frame draws only the window";
    EXPECT_EQ(record.field.records[0].y, first_record.y);
    EXPECT_TRUE(frame.guard_intact());
}

TEST_F(FrameDriverTest, OutputIsTheFieldWindowAddedToTheFrame)
{
    // Mode 2 on a 4 x 2 frame of flat grey: the field is the worked white
    // noise example, the window's draw is the 25th value of the sequence.
    TestFrame frame(4, 2, 4, PIXEL_YC{1000, 0, 0});
    ASSERT_EQ(host.run(frame, 2, 20, 10), 1);
    std::vector<PIXEL_YC> field(record.field.records, record.field.records + 16);
    // Replay: 48 draws for the field, then the window.
    RandomSource replay;
    for (int i = 0; i < 48; ++i)
        random15(replay);
    const int32_t start = window_start_groups(random15(replay), 2) * 4;
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(frame.records[i].y, 1000 + field[start + i].y);
        EXPECT_EQ(frame.records[i].cb, field[start + i].cb);
        EXPECT_EQ(frame.records[i].cr, field[start + i].cr);
    }
}

TEST_F(FrameDriverTest, SmallerFrameReusesTheFieldInItsNewShape)
{
    TestFrame big(8, 4, 8);
    ASSERT_EQ(host.run(big, 2, 20, 10), 1);
    PIXEL_YC* held = record.field.records;
    std::vector<PIXEL_YC> field(record.field.records, record.field.records + 64);

    TestFrame small(4, 2, 4);
    DrawCounter counter{record.random};
    ASSERT_EQ(host.run(small, 2, 20, 10), 1);
    EXPECT_EQ(counter.draws(), 1);
    EXPECT_EQ(record.field.records, held);
    EXPECT_EQ(record.field.capacity, 64u);
    EXPECT_TRUE(same_records({record.field.records, record.field.records + 64}, field));
}

TEST_F(FrameDriverTest, OutgrowingFrameAllocatesExactlyAndRebuilds)
{
    TestFrame small(4, 2, 4);
    ASSERT_EQ(host.run(small, 4, 20, 10), 1);
    TestFrame big(9, 3, 12);
    DrawCounter counter{record.random};
    ASSERT_EQ(host.run(big, 4, 20, 10), 1);
    EXPECT_EQ(record.field.capacity, 6u * 12u);
    EXPECT_EQ(counter.draws(), 3 + 3 * 12 + 3 * 72 + 1);
    EXPECT_TRUE(big.guard_intact());
}

TEST_F(FrameDriverTest, ModeSwitchRebuildsDespiteMatchingCache)
{
    TestFrame frame(4, 2, 4);
    ASSERT_EQ(host.run(frame, 2, 20, 10), 1);
    ASSERT_EQ(host.run(frame, 3, 20, 10), 1);
    DrawCounter back_to_two{record.random};
    ASSERT_EQ(host.run(frame, 2, 20, 10), 1);
    EXPECT_EQ(back_to_two.draws(), 3 * 16 + 1);
    DrawCounter to_three{record.random};
    ASSERT_EQ(host.run(frame, 3, 20, 10), 1);
    EXPECT_EQ(to_three.draws(), 3 + 3 * 16 + 1);
}

TEST_F(FrameDriverTest, StrengthChangeRebuildsOnlyInNoiseModes)
{
    TestFrame frame(4, 2, 4);
    ASSERT_EQ(host.run(frame, 5, 20, 10), 1);
    DrawCounter changed{record.random};
    ASSERT_EQ(host.run(frame, 5, 20, 11), 1);
    EXPECT_GT(changed.draws(), 1);

    ASSERT_EQ(host.run(frame, 1), 1);
    DrawCounter dither_strengths{record.random};
    ASSERT_EQ(host.run(frame, 1, 200, 200), 1);
    EXPECT_EQ(dither_strengths.draws(), 0) << "mode 1 ignores the strengths";
}

TEST_F(FrameDriverTest, ModeZeroReleasesAndLeavesTheFrame)
{
    TestFrame frame(6, 3, 8, PIXEL_YC{123, -45, 67});
    ASSERT_EQ(host.run(frame, 6, 30, 30), 1);
    TestFrame untouched(6, 3, 8, PIXEL_YC{123, -45, 67});
    const std::vector<PIXEL_YC> before = untouched.records;
    DrawCounter counter{record.random};
    EXPECT_EQ(host.run(untouched, 0, 30, 30), 1);
    EXPECT_EQ(counter.draws(), 0);
    EXPECT_TRUE(same_records(untouched.records, before));
    EXPECT_EQ(record.field.records, nullptr);
    EXPECT_EQ(record.last_mode, 0);
    EXPECT_EQ(record.field.capacity, 8u * 6u);

    DrawCounter again{record.random};
    ASSERT_EQ(host.run(frame, 6, 30, 30), 1);
    EXPECT_NE(record.field.records, nullptr);
    EXPECT_GT(again.draws(), 1) << "the new field is rebuilt";
}

TEST_F(FrameDriverTest, DitherSeedsOnceThenCarriesItsState)
{
    TestFrame frame(5, 2, 8, PIXEL_YC{1000, 0, 0});
    DrawCounter first{record.random};
    ASSERT_EQ(host.run(frame, 1), 1);
    EXPECT_EQ(first.draws(), 3 * 2 * 8);
    // The state occupies the first h x padded_w records; the rest of the
    // field (zero when new) is not touched.
    for (uint32_t i = 16; i < record.field.capacity; ++i)
        ASSERT_EQ(record.field.records[i].y, 0);

    DrawCounter second{record.random};
    ASSERT_EQ(host.run(frame, 1), 1);
    EXPECT_EQ(second.draws(), 0);
    EXPECT_TRUE(frame.guard_intact());
    // Positions past w (columns 5..7) are dithered too: they lie within the
    // stride.
    bool padded_changed = false;
    for (int y = 0; y < 2; ++y)
        for (int x = 5; x < 8; ++x)
            padded_changed |= frame.at(x, y).y != 1000;
    EXPECT_TRUE(padded_changed);
}

TEST_F(FrameDriverTest, DitherMatchesSeedAndStepDoneByHand)
{
    TestFrame frame(4, 1, 4, PIXEL_YC{1000, -50, 7});
    ASSERT_EQ(host.run(frame, 1), 1);
    // The state from the first draws, then one step.
    std::vector<PIXEL_YC> state = {{5, 72, 25}, {3312, 74, 61}, {1434, 114, 105}, {3057, 22, 109}};
    std::vector<PIXEL_YC> expected(4, PIXEL_YC{1000, -50, 7});
    dither_row(expected.data(), state.data(), 4);
    EXPECT_TRUE(same_records({frame.records.begin(), frame.records.begin() + 4}, expected));
    EXPECT_TRUE(same_records({record.field.records, record.field.records + 4}, state));
}

TEST_F(FrameDriverTest, FailedAllocationTouchesNothing)
{
    TestFrame frame(8, 2, 8, PIXEL_YC{10, 20, 30});
    const std::vector<PIXEL_YC> before = frame.records;
    AllocationFailures::fail_field = true;
    for (int32_t mode = 1; mode <= 7; ++mode) {
        DrawCounter counter{record.random};
        EXPECT_EQ(host.run(frame, mode, 20, 10), 0) << mode;
        EXPECT_EQ(counter.draws(), 0);
        EXPECT_EQ(record.last_mode, -1);
        EXPECT_EQ(record.field.records, nullptr);
        EXPECT_TRUE(same_records(frame.records, before));
    }
    AllocationFailures::fail_field = false;
    EXPECT_EQ(host.run(frame, 2, 20, 10), 1);
    EXPECT_EQ(record.last_mode, 2);
}

TEST_F(FrameDriverTest, OutgrowingFrameWhoseAllocationFailsLosesTheOldField)
{
    TestFrame small(4, 1, 4);
    ASSERT_EQ(host.run(small, 2, 20, 10), 1);
    AllocationFailures::fail_field = true;
    TestFrame big(8, 4, 8);
    EXPECT_EQ(host.run(big, 2, 20, 10), 0);
    EXPECT_EQ(record.field.records, nullptr);
    EXPECT_EQ(record.field.capacity, 8u);
    AllocationFailures::fail_field = false;
    DrawCounter counter{record.random};
    EXPECT_EQ(host.run(big, 2, 20, 10), 1);
    EXPECT_EQ(counter.draws(), 3 * 64 + 1);
}

TEST_F(FrameDriverTest, BoxModeWithoutRowBufferAddsTheZeroField)
{
    // A new field that the generator could not fill holds zeros, so the
    // frame passes unchanged; a later frame rebuilds once the buffer can be
    // had, since the cache was not set.
    TestFrame frame(8, 2, 8, PIXEL_YC{500, 6, -6});
    const std::vector<PIXEL_YC> before = frame.records;
    for (int32_t mode : {4, 7}) {
        renew(record);
        AllocationFailures::fail_row_buffer = true;
        DrawCounter counter{record.random};
        ASSERT_EQ(host.run(frame, mode, 20, 10), 1);
        EXPECT_EQ(counter.draws(), 1) << "only the window draws";
        EXPECT_TRUE(same_records(frame.records, before));
        AllocationFailures::fail_row_buffer = false;
        DrawCounter later{record.random};
        ASSERT_EQ(host.run(frame, mode, 20, 10), 1);
        EXPECT_GT(later.draws(), 1);
        frame.records = before;
    }
}

TEST_F(FrameDriverTest, EmptyFramesSucceedAndStillDrawTheWindow)
{
    for (auto [w, h] : {std::pair{0, 4}, {4, 0}, {0, 0}}) {
        for (int32_t mode = 0; mode <= 7; ++mode) {
            renew(record);
            TestFrame frame(w, h, w);
            DrawCounter counter{record.random};
            EXPECT_EQ(host.run(frame, mode, 20, 10), 1);
            EXPECT_TRUE(frame.guard_intact());
            // Generators write nothing, but the window still draws; modes 0
            // and 1 (nothing to seed) draw nothing.
            if (mode >= 2)
                EXPECT_GE(counter.draws(), 1);
            else
                EXPECT_EQ(counter.draws(), 0);
        }
    }
}

TEST_F(FrameDriverTest, ModesOutsideTheTrackbarRangeChangeNothing)
{
    TestFrame frame(8, 2, 8, PIXEL_YC{1, 2, 3});
    ASSERT_EQ(host.run(frame, 2, 20, 10), 1);
    PIXEL_YC* held = record.field.records;
    const std::vector<PIXEL_YC> before = frame.records;
    for (int32_t mode : {8, 9, -1, 1000, -2147483647 - 1}) {
        DrawCounter counter{record.random};
        EXPECT_EQ(host.run(frame, mode, 20, 10), 1);
        EXPECT_EQ(counter.draws(), 0);
        EXPECT_EQ(record.field.records, held);
        EXPECT_EQ(record.last_mode, 2);
        EXPECT_TRUE(same_records(frame.records, before));
    }
}

// Strides narrower than the padded width: each row takes only max_w
// records, the rest of the frame is never touched, and the field and
// dither state still advance by the padded width per row.
TEST_F(FrameDriverTest, NarrowStridesStayInsideTheFrame)
{
    struct Case {
        int32_t w, h, stride;
    };
    const Case cases[] = {{5, 3, 5}, {7, 4, 6}, {6, 2, 4}, {3, 3, 1}, {5, 2, 0}, {5, 2, -3}};
    for (const auto& c : cases) {
        for (int32_t mode = 1; mode <= 7; ++mode) {
            renew(record);
            TestFrame frame(c.w, c.h, c.stride, PIXEL_YC{1000, 0, 0});
            ASSERT_EQ(host.run(frame, mode, 40, 40), 1);
            EXPECT_TRUE(frame.guard_intact()) << c.w << "/" << c.stride << " mode " << mode;
        }
    }
}

TEST_F(FrameDriverTest, NarrowStrideReadsFieldRowsPaddedWidthApart)
{
    // w = 5 (padded 8), stride 5: row y gets field records
    // start + 8y .. start + 8y + 4.
    TestFrame frame(5, 2, 5);
    ASSERT_EQ(host.run(frame, 2, 50, 50), 1);
    RandomSource replay;
    for (int i = 0; i < 3 * 32; ++i)
        random15(replay);
    const int32_t start = window_start_groups(random15(replay), 2 * 2) * 4;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(frame.at(x, y).y, record.field.records[start + 8 * y + x].y) << x << "," << y;
}

TEST_F(FrameDriverTest, FrameTooLargeToCountIsRefused)
{
    TestFrame frame(8, 1, 8);
    ASSERT_EQ(host.run(frame, 2, 20, 10), 1);
    // 2 x 65536 rows of 32768 records: 2^32 records, which a 32-bit count
    // would wrap to 0. No frame memory is touched: the request fails first.
    const TrackValues track{2, 20, 10};
    DrawCounter counter{record.random};
    AllocationFailures::field_requests.clear();
    EXPECT_EQ(process_frame(record, track, FrameBuffer{frame.records.data(), 32768, 65536, 32768}), 0);
    EXPECT_EQ(counter.draws(), 0);
    EXPECT_EQ(record.last_mode, 2);
    EXPECT_EQ(process_frame(record, track, FrameBuffer{frame.records.data(), 8, -1, 8}), 0);
    EXPECT_TRUE(AllocationFailures::field_requests.empty()) << "refused before any allocation";
}

TEST_F(FrameDriverTest, LargestCountableFrameAsksForItsWholeFieldAndIsRefusedWhenItFails)
{
    // 2 x 65535 rows of 32768 records: just under 2^32 records, 24 GiB. The
    // recording hook fails the request, so the real allocator is never asked;
    // the frame (only a few records here) is not touched.
    TestFrame frame(8, 1, 8, PIXEL_YC{7, 8, 9});
    const std::vector<PIXEL_YC> before = frame.records;
    AllocationFailures::fail_field = true;
    DrawCounter counter{record.random};
    EXPECT_EQ(process_frame(record, TrackValues{2, 20, 10}, FrameBuffer{frame.records.data(), 32765, 65535, 32768}), 0);
    AllocationFailures::fail_field = false;
    const uint64_t bytes = uint64_t{2} * 65535 * 32768 * sizeof(PIXEL_YC);
    if (bytes <= std::numeric_limits<size_t>::max()) {
        ASSERT_EQ(AllocationFailures::field_requests.size(), 1u);
        EXPECT_EQ(AllocationFailures::field_requests[0], bytes);
    } else {
        EXPECT_TRUE(AllocationFailures::field_requests.empty());
    }
    EXPECT_EQ(counter.draws(), 0);
    EXPECT_EQ(record.field.records, nullptr);
    EXPECT_TRUE(same_records(frame.records, before));
}

TEST_F(FrameDriverTest, UnloadFreesTheFieldAndNextFrameStartsAfresh)
{
    TestFrame frame(8, 2, 8);
    host.exit(); // nothing held
    ASSERT_EQ(host.run(frame, 1), 1);
    host.exit();
    EXPECT_EQ(record.field.records, nullptr);
    EXPECT_EQ(record.last_mode, 1);
    DrawCounter reseed{record.random};
    ASSERT_EQ(host.run(frame, 1), 1);
    EXPECT_EQ(reseed.draws(), 3 * 16) << "a new field reseeds the dither";

    ASSERT_EQ(host.run(frame, 2, 20, 10), 1);
    host.exit();
    DrawCounter rebuild{record.random};
    ASSERT_EQ(host.run(frame, 2, 20, 10), 1);
    EXPECT_EQ(rebuild.draws(), 3 * 32 + 1);
}

} // namespace
