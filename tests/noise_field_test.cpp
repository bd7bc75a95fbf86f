// The noise field's allocation rule and the window that adds it to frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "core/noise_field.h"
#include "core/noise_window.h"
#include "test_support.h"

namespace {

using tavrik_test::AllocationFailures;
using tavrik_test::DrawCounter;
using tavrik_test::FreshFilter;

class NoiseFieldTest : public FreshFilter {};

TEST_F(NoiseFieldTest, AllocationFollowsTheRequestAfterARelease)
{
    // Capacity 8, then released: a request of 4 allocates exactly 4.
    ASSERT_EQ(ensure_field(record.field, 2, 4), field_allocated);
    EXPECT_EQ(record.field.capacity, 8u);
    release_field(record.field);
    EXPECT_EQ(record.field.records, nullptr);
    EXPECT_EQ(record.field.capacity, 8u);
    EXPECT_EQ(ensure_field(record.field, 1, 4), field_allocated);
    EXPECT_EQ(record.field.capacity, 4u);
}

TEST_F(NoiseFieldTest, HeldFieldIsReusedForSmallerRequests)
{
    ASSERT_EQ(ensure_field(record.field, 2, 4), field_allocated);
    PIXEL_YC* held = record.field.records;
    EXPECT_EQ(ensure_field(record.field, 1, 4), field_reused);
    EXPECT_EQ(record.field.records, held);
    EXPECT_EQ(record.field.capacity, 8u);
    EXPECT_EQ(ensure_field(record.field, 4, 2), field_reused);
    EXPECT_EQ(ensure_field(record.field, 0, 0), field_reused);
}

TEST_F(NoiseFieldTest, LargerRequestReplacesTheField)
{
    ASSERT_EQ(ensure_field(record.field, 2, 4), field_allocated);
    EXPECT_EQ(ensure_field(record.field, 4, 4), field_allocated);
    EXPECT_EQ(record.field.capacity, 16u);
}

TEST_F(NoiseFieldTest, NewFieldIsZeroFilledAndAligned)
{
    ASSERT_EQ(ensure_field(record.field, 960, 720), field_allocated);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(record.field.records) % 8, 0u);
    EXPECT_EQ(record.field.capacity, 691200u);
    for (uint32_t i = 0; i < record.field.capacity; ++i) {
        ASSERT_EQ(record.field.records[i].y, 0);
        ASSERT_EQ(record.field.records[i].cb, 0);
        ASSERT_EQ(record.field.records[i].cr, 0);
    }
}

TEST_F(NoiseFieldTest, FailedAllocationKeepsCapacityAndHoldsNothing)
{
    ASSERT_EQ(ensure_field(record.field, 2, 4), field_allocated);
    AllocationFailures::fail_field = true;
    EXPECT_EQ(ensure_field(record.field, 1, 4), field_reused) << "a fitting request needs no allocation";
    EXPECT_EQ(ensure_field(record.field, 4, 4), field_allocation_failed);
    EXPECT_EQ(record.field.records, nullptr) << "the outgrown field is released first";
    EXPECT_EQ(record.field.capacity, 8u);
    AllocationFailures::fail_field = false;
    EXPECT_EQ(ensure_field(record.field, 4, 4), field_allocated);
}

TEST_F(NoiseFieldTest, RequestsThatCannotBeCountedAreRefusedWithoutAllocating)
{
    constexpr int64_t kMax32 = std::numeric_limits<int32_t>::max();
    const std::pair<int64_t, int64_t> cases[] = {
        {65536, 65536},       // 2^32 records: the 32-bit count would wrap to 0
        {65536, 65537},       // just past 2^32
        {kMax32, kMax32},     // the largest sides, near 2^62 records
        {kMax32 + 1, 0},      // a row count beyond 32 bits, even with no columns
        {0, kMax32 + 1},
        {-2, 4},              // negative sizes
        {4, -4},
    };
    for (const auto& [rows, cols] : cases) {
        ASSERT_EQ(ensure_field(record.field, 2, 4), field_allocated);
        AllocationFailures::field_requests.clear();
        EXPECT_EQ(ensure_field(record.field, rows, cols), field_allocation_failed) << rows << " x " << cols;
        EXPECT_TRUE(AllocationFailures::field_requests.empty()) << rows << " x " << cols << ": refused before allocating";
        EXPECT_EQ(record.field.records, nullptr);
        EXPECT_EQ(record.field.capacity, 8u);
    }
}

// The largest counts that fit 32 bits are real requests: they reach the
// allocator with their exact byte count (tens of GiB, which the recording
// hook fails instead of the real allocator being asked), and a failure
// leaves the field released with its capacity kept. Where a byte count does
// not fit a size_t (32-bit builds), the request is refused before that.
TEST_F(NoiseFieldTest, LargestCountableRequestsReachTheAllocatorWithTheirExactSize)
{
    constexpr int64_t kMax32 = std::numeric_limits<int32_t>::max();
    const std::pair<int64_t, int64_t> cases[] = {
        {2, kMax32},          // 2^32 - 2 records, 24 GiB
        {65535, 65537},       // 2^32 - 1 records, the largest count
        {65536, 32768},       // 2^31 records, 12 GiB
    };
    for (const auto& [rows, cols] : cases) {
        SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols));
        ASSERT_EQ(ensure_field(record.field, 2, 4), field_allocated);
        AllocationFailures::field_requests.clear();
        AllocationFailures::fail_field = true;
        EXPECT_EQ(ensure_field(record.field, rows, cols), field_allocation_failed);
        AllocationFailures::fail_field = false;
        const uint64_t bytes = static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols) * sizeof(PIXEL_YC);
        if (bytes <= std::numeric_limits<size_t>::max()) {
            ASSERT_EQ(AllocationFailures::field_requests.size(), 1u);
            EXPECT_EQ(AllocationFailures::field_requests[0], bytes);
        } else {
            EXPECT_TRUE(AllocationFailures::field_requests.empty()) << "bytes beyond a size_t are refused first";
        }
        EXPECT_EQ(record.field.records, nullptr);
        EXPECT_EQ(record.field.capacity, 8u);
    }
}

class NoiseWindowTest : public FreshFilter {};

TEST_F(NoiseWindowTest, StartsAtTheDrawnGroupAndRunsOnAcrossRows)
{
    // A field of 4 rows x 8 records counting up, under a frame of 2 rows:
    // the window can slide 4 groups.
    std::vector<PIXEL_YC> field(32);
    for (int i = 0; i < 32; ++i)
        field[i] = {static_cast<int16_t>(i), static_cast<int16_t>(100 + i), static_cast<int16_t>(-i)};
    // Advance the source so the draw is 18467: floor(18467 * 4 / 32767) = 2.
    random15(record.random);
    std::vector<PIXEL_YC> frame(2 * 10, PIXEL_YC{0, 0, 0});
    DrawCounter counter{record.random};
    apply_noise_window(record.random, 8, field.data(), 4, frame.data(), 2, 10);
    EXPECT_EQ(counter.draws(), 1);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 8; ++x) {
            const int source = 8 + y * 8 + x;  // record 4 * K onwards
            EXPECT_EQ(frame[y * 10 + x].y, source);
            EXPECT_EQ(frame[y * 10 + x].cb, 100 + source);
            EXPECT_EQ(frame[y * 10 + x].cr, -source);
        }
        EXPECT_EQ(frame[y * 10 + 8].y, 0) << "stride gap written";
        EXPECT_EQ(frame[y * 10 + 9].y, 0) << "stride gap written";
    }
}

TEST_F(NoiseWindowTest, AdditionSaturates)
{
    PIXEL_YC field[8] = {{100, -100, 1}, {100, -100, 1}, {100, -100, 1}, {100, -100, 1},
                         {100, -100, 1}, {100, -100, 1}, {100, -100, 1}, {100, -100, 1}};
    PIXEL_YC frame[4] = {{32700, -32700, 5}, {32767, -32768, 0}, {-5, 5, 0}, {0, 0, 0}};
    apply_noise_window(record.random, 4, field, 2, frame, 1, 4);
    EXPECT_EQ(frame[0].y, 32767);
    EXPECT_EQ(frame[0].cb, -32768);
    EXPECT_EQ(frame[0].cr, 6);
    EXPECT_EQ(frame[1].y, 32767);
    EXPECT_EQ(frame[1].cb, -32768);
    EXPECT_EQ(frame[2].y, 95);
}

TEST_F(NoiseWindowTest, DrawsEvenWithNothingToAdd)
{
    PIXEL_YC field{1, 1, 1};
    PIXEL_YC frame{7, 7, 7};
    for (auto [padded_w, h] : {std::pair{0, 4}, {4, 0}}) {
        DrawCounter counter{record.random};
        apply_noise_window(record.random, padded_w, &field, 2 * h, &frame, h, padded_w);
        EXPECT_EQ(counter.draws(), 1);
        EXPECT_EQ(frame.y, 7);
    }
}

} // namespace
