// The uniform generators of modes 2 to 4: the fields they build from a
// known random sequence, their draw counts and their cache.
#include <gtest/gtest.h>

#include <vector>

#include "core/conversions.h"
#include "generators/uniform_generators.h"
#include "test_support.h"

namespace {

using tavrik_test::AllocationFailures;
using tavrik_test::DrawCounter;
using tavrik_test::FreshSource;

// One generator's expected result on the 2 x 4 field below: its draw count and every record.
struct WorkedExample {
    const char* name;
    // Called as (source, cache, field, rows, cols, luma strength, chroma strength, force rebuild).
    NoiseGenerator generator;
    // White takes three draws per record, 24 in all. Pair takes 3 more and box 15 more, the same
    // extras each takes on a 0 x 4 field.
    int64_t draws;
    std::vector<PIXEL_YC> field;
};

// A 2 x 4 field, strengths 20 and 10, from the random source at load.
const WorkedExample kExamples[] = {
    {"white", gen_uniform, 24,
     {{-39, 2, -12}, {24, 3, 0}, {-11, 15, 12}, {19, -13, 14}, {16, 0, -7}, {-38, -16, -5}, {-28, -13, 19}, {-4, -15, -19}}},
    {"pair", gen_uniform_pair, 27,
     {{-10, 4, -9}, {8, 13, 8}, {5, 1, 19}, {25, -8, 4}, {-15, -11, -9}, {-47, -21, 9}, {-23, -20, 0}, {-30, -14, -13}}},
    {"box", gen_uniform_box, 39,
     {{-18, -4, -13}, {-27, -5, 13}, {-12, -12, 13}, {-3, -16, -6}, {-27, -8, -3}, {-44, -9, 8}, {-35, -19, 1}, {-16, -12, -6}}},
};

// restart() puts the source and the cache back to their load state, so every example starts from
// the same sequence.
class UniformGeneratorTest : public FreshSource {};

TEST_F(UniformGeneratorTest, WorkedExamples)
{
    for (const auto& example : kExamples) {
        restart();
        // The 77 fill shows up any record the generator left unwritten.
        std::vector<PIXEL_YC> field(8, PIXEL_YC{77, 77, 77});
        DrawCounter counter{random};
        example.generator(random, cache, field.data(), 2, 4, 20, 10, false);
        EXPECT_EQ(counter.draws(), example.draws) << example.name;
        EXPECT_TRUE(tavrik_test::same_records(field, example.field)) << example.name;
    }
}

// The cache covers the sizes and both strengths. A repeat call with nothing changed draws nothing
// and keeps the field. Forcing a rebuild, or changing either strength, redraws at the full count
// from the moved source.
TEST_F(UniformGeneratorTest, CacheSkipsOrRebuilds)
{
    for (const auto& example : kExamples) {
        restart();
        std::vector<PIXEL_YC> field(8);
        example.generator(random, cache, field.data(), 2, 4, 20, 10, false);
        const std::vector<PIXEL_YC> first = field;

        DrawCounter unchanged{random};
        example.generator(random, cache, field.data(), 2, 4, 20, 10, false);
        EXPECT_EQ(unchanged.draws(), 0) << example.name;
        EXPECT_TRUE(tavrik_test::same_records(field, first)) << example.name;

        DrawCounter forced{random};
        example.generator(random, cache, field.data(), 2, 4, 20, 10, true);
        EXPECT_EQ(forced.draws(), example.draws) << example.name;
        EXPECT_FALSE(tavrik_test::same_records(field, first)) << example.name;

        // A change of the chroma strength alone rebuilds luma too.
        const std::vector<PIXEL_YC> before = field;
        DrawCounter chroma_only{random};
        example.generator(random, cache, field.data(), 2, 4, 20, 11, false);
        EXPECT_EQ(chroma_only.draws(), example.draws) << example.name;
        bool luma_changed = false;
        for (size_t i = 0; i < field.size(); ++i)
            luma_changed |= field[i].y != before[i].y;
        EXPECT_TRUE(luma_changed) << example.name;
    }
}

// Strength 0 still takes the full draw count, so the random sequence advances alike at any
// strength, yet every sample comes out 0.
TEST_F(UniformGeneratorTest, StrengthZeroStillDraws)
{
    for (const auto& example : kExamples) {
        restart();
        std::vector<PIXEL_YC> field(8, PIXEL_YC{5, 5, 5});
        DrawCounter counter{random};
        example.generator(random, cache, field.data(), 2, 4, 0, 0, false);
        EXPECT_EQ(counter.draws(), example.draws) << example.name;
        for (const auto& record : field) {
            EXPECT_EQ(record.y, 0);
            EXPECT_EQ(record.cb, 0);
            EXPECT_EQ(record.cr, 0);
        }
    }
}

// Empty fields get nothing written. Pair and box still draw 3, and box draws 12 more when rows are
// 0 and cols are 4. The repeat call drawing nothing shows the cache was set.
TEST_F(UniformGeneratorTest, EmptyFieldsPrimeAndSetTheCache)
{
    struct Case {
        NoiseGenerator generator;
        int32_t rows, cols;
        int64_t draws;
    };
    const Case cases[] = {
        {gen_uniform, 0, 4, 0},      {gen_uniform_pair, 0, 4, 3}, {gen_uniform_box, 0, 4, 3 + 12},
        {gen_uniform, 4, 0, 0},      {gen_uniform_pair, 4, 0, 3}, {gen_uniform_box, 4, 0, 3},
    };
    for (const auto& c : cases) {
        restart();
        PIXEL_YC sentinel{9, 9, 9};
        DrawCounter counter{random};
        c.generator(random, cache, &sentinel, c.rows, c.cols, 20, 10, false);
        EXPECT_EQ(counter.draws(), c.draws) << c.rows << "x" << c.cols;
        EXPECT_EQ(sentinel.y, 9);
        DrawCounter again{random};
        c.generator(random, cache, &sentinel, c.rows, c.cols, 20, 10, false);
        EXPECT_EQ(again.draws(), 0) << "the cache was not set";
    }
}

TEST_F(UniformGeneratorTest, WhiteNoiseAtStrengthOneMapsDrawRanges)
{
    // Which sample each draw gives at strength 1: -2 only for 0, 2 only
    // for 32767, and the bands in between.
    auto sample_for = [](int32_t r) {
        // Truncation makes 0 the widest band: draws 8192 to 24575 give 0, about twice the 8191
        // draws that give -1 or 1. Only the two ends of the range reach -2 and 2.
        return truncate_to_sample((static_cast<double>(r) * 4.0 * kUnitScale - 2.0) * 1.0);
    };
    const std::pair<int32_t, int16_t> cases[] = {
        {0, -2}, {1, -1}, {8191, -1}, {8192, 0}, {24575, 0}, {24576, 1}, {32766, 1}, {32767, 2},
    };
    for (const auto& [r, expected] : cases)
        EXPECT_EQ(sample_for(r), expected) << r;

    // The generator agrees with that mapping over a large field.
    std::vector<PIXEL_YC> field(4096);
    gen_uniform(random, cache, field.data(), 64, 64, 1, 1, false);
    // Restarting the source replays the generator's draws, one per sample, in y, cb, cr order,
    // record by record.
    random = RandomSource{};
    for (const auto& record : field) {
        ASSERT_EQ(record.y, sample_for(random15(random)));
        ASSERT_EQ(record.cb, sample_for(random15(random)));
        ASSERT_EQ(record.cr, sample_for(random15(random)));
    }
}

TEST_F(UniformGeneratorTest, ExtremesAtFullStrength)
{
    std::vector<PIXEL_YC> field(64 * 256);
    const struct {
        NoiseGenerator generator;
        int limit;
    } cases[] = {{gen_uniform, 512}, {gen_uniform_pair, 724}, {gen_uniform_box, 1024}};
    for (const auto& c : cases) {
        // Force makes each generator rebuild despite the cache the one before it set. At strength
        // 256, white must stay within 512, pair within 724 and box within 1024.
        c.generator(random, cache, field.data(), 64, 256, 256, 256, true);
        for (const auto& record : field) {
            for (int16_t sample : {record.y, record.cb, record.cr}) {
                ASSERT_LE(sample, c.limit);
                ASSERT_GE(sample, -c.limit);
            }
        }
    }
}

TEST_F(UniformGeneratorTest, BoxWithoutRowBufferChangesNothing)
{
    std::vector<PIXEL_YC> field(8, PIXEL_YC{3, 4, 5});
    // Without a row buffer, the box generator returns before drawing and leaves both the field and
    // the cache as they were.
    AllocationFailures::fail_row_buffer = true;
    DrawCounter counter{random};
    gen_uniform_box(random, cache, field.data(), 2, 4, 20, 10, false);
    EXPECT_EQ(counter.draws(), 0);
    for (const auto& record : field)
        EXPECT_EQ(record.y, 3);

    // The cache was not set: once the buffer can be had, it rebuilds.
    AllocationFailures::fail_row_buffer = false;
    // The source was never moved, so this rebuild gives the worked example from the load state.
    gen_uniform_box(random, cache, field.data(), 2, 4, 20, 10, false);
    EXPECT_TRUE(tavrik_test::same_records(field, kExamples[2].field));
}

} // namespace
