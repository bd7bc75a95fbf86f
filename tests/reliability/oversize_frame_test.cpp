// Frames too large for the filter: a field that would exceed the 32-bit
// record count is refused before anything is allocated, and the largest
// field that can be counted is asked of the allocator at its exact byte
// size. The allocator is never really asked for tens of gigabytes: a hook
// notes every request and fails those over a gigabyte. The frame handed
// over is a single record, so any access to what the frame claims to be
// shows up in the sanitizer build.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/allocation.h"
#include "filter/filter_record.h"
#include "filter/frame_procedure.h"
#include "test_support.h"

namespace {

using tavrik_test::DrawCounter;

struct HugeRequestsFail {
    static inline std::vector<size_t> requests;
    static bool hook(AllocationKind, size_t bytes)
    {
        requests.push_back(bytes);
        return bytes > (size_t{1} << 30);
    }
};

class OversizeFrame : public ::testing::Test {
protected:
    FilterRecord record;
    std::unique_ptr<PIXEL_YC[]> small{new PIXEL_YC[4 * 2]};
    std::unique_ptr<PIXEL_YC[]> one_record{new PIXEL_YC[1]{{11, 22, 33}}};

    void SetUp() override
    {
        HugeRequestsFail::requests.clear();
        set_allocation_failure_hook(&HugeRequestsFail::hook);
        // A small field held, with a generator's cache set.
        for (int i = 0; i < 8; ++i)
            small[i] = {0, 0, 0};
        ASSERT_EQ(process_frame(record, TrackValues{5, 20, 10}, FrameBuffer{small.get(), 4, 2, 4}), 1);
        HugeRequestsFail::requests.clear();
    }
    void TearDown() override
    {
        set_allocation_failure_hook(nullptr);
        release_filter_memory(record);
    }

    // Runs a frame that claims w x h with stride w over one record, and
    // checks that it was refused without a trace.
    void expect_refused(int32_t mode, int32_t w, int32_t h)
    {
        DrawCounter counter{record.random};
        const int32_t last_mode = record.last_mode;
        const GeneratorCache cache = record.generator_caches[5 - kFirstGeneratorMode];
        EXPECT_EQ(process_frame(record, TrackValues{mode, 20, 10}, FrameBuffer{one_record.get(), w, h, w}), 0);
        EXPECT_EQ(counter.draws(), 0);
        EXPECT_EQ(record.last_mode, last_mode);
        EXPECT_EQ(record.generator_caches[5 - kFirstGeneratorMode].strength_y, cache.strength_y);
        EXPECT_EQ(record.field.records, nullptr) << "the held field is outgrown, so released";
        EXPECT_EQ(record.field.capacity, 16u) << "the capacity of the small field is kept";
        EXPECT_EQ(one_record[0].y, 11);
        // The next frame that fits works again.
        EXPECT_EQ(process_frame(record, TrackValues{5, 20, 10}, FrameBuffer{small.get(), 4, 2, 4}), 1);
    }
};

TEST_F(OversizeFrame, FieldBeyondThe32BitCountIsRefusedWithoutAllocating)
{
    struct Case {
        int32_t w, h;
    };
    // 2 x h x padded_w records: 2^32 (wraps to 0 in 32 bits), 2^32 + 2^17,
    // the largest sides, and a width whose padding passes 2^31.
    const Case cases[] = {{65536, 32768}, {65540, 32768}, {2147483647, 2147483647}, {2147483645, 1}};
    for (int32_t mode = 1; mode <= 7; ++mode) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << c.w << " x " << c.h);
            HugeRequestsFail::requests.clear();
            expect_refused(mode, c.w, c.h);
            // Only the small frame after it asked for memory.
            EXPECT_EQ(HugeRequestsFail::requests, std::vector<size_t>{16u * sizeof(PIXEL_YC)});
        }
    }
}

TEST_F(OversizeFrame, LargestCountableFieldIsRequestedAtItsExactSize)
{
    // 2 x 32767 x 65536 = 2^32 - 2^17 records fit the 32-bit count; the
    // allocator is asked for six bytes each, not a wrapped smaller size.
    for (int32_t mode = 1; mode <= 7; ++mode) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        HugeRequestsFail::requests.clear();
        expect_refused(mode, 65536, 32767);
        if constexpr (sizeof(size_t) >= 8) {
            ASSERT_EQ(HugeRequestsFail::requests.size(), 2u);
            EXPECT_EQ(HugeRequestsFail::requests[0], static_cast<size_t>(4294836224ull * sizeof(PIXEL_YC)));
        } else {
            // In a 32-bit address space the byte count itself cannot be had.
            EXPECT_EQ(HugeRequestsFail::requests, std::vector<size_t>{16u * sizeof(PIXEL_YC)});
        }
    }
}

TEST_F(OversizeFrame, NegativeSizesAreRefused)
{
    for (int32_t mode = 1; mode <= 7; ++mode) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        expect_refused(mode, 8, -1);
        expect_refused(mode, 8, -2147483647 - 1);
    }
}

} // namespace
