// The Gaussian generators of modes 5 to 7: the fields they build from a
// known random sequence, their draw counts and their cache.
#include <gtest/gtest.h>

#include <vector>

#include "generators/gauss_generators.h"
#include "test_support.h"

namespace {

using tavrik_test::AllocationFailures;
using tavrik_test::DrawCounter;
using tavrik_test::FreshSource;

// name labels failures, draws is the number of raw values the source must give for the 2 x 4
// field, and field holds the exact expected records.
struct WorkedExample {
    const char* name;
    NoiseGenerator generator;
    int64_t draws;
    std::vector<PIXEL_YC> field;
};

// A 2 x 4 field, strengths 20 and 10, from the random source at load.
const WorkedExample kExamples[] = {
    {"white", gen_gauss, 32,
     {{-10, 5, 25}, {-12, -2, 7}, {14, 5, -2}, {5, 18, 1}, {-14, -2, -2}, {-4, 2, 0}, {22, 24, 15}, {32, -9, 4}}},
    {"pair", gen_gauss_pair, 36,
     {{-16, 1, 23}, {1, 1, 3}, {13, 17, 0}, {-6, 11, 0}, {-13, 0, -1}, {12, 19, 10}, {38, 10, 14}, {13, -21, 0}}},
    {"box", gen_gauss_box, 50,
     {{-21, 1, 15}, {9, 15, 10}, {36, 19, 9}, {4, -7, -1}, {-15, -7, -1}, {12, 7, 13}, {32, -1, 7}, {10, -22, -4}}},
};

// The fixture provides random, cache and restart(). Each example calls restart() so it begins from
// the source state its expected field was worked from.
class GaussGeneratorTest : public FreshSource {};

TEST_F(GaussGeneratorTest, WorkedExamples)
{
    for (const auto& example : kExamples) {
        restart();
        // Filling with 77 makes any record the generator skips fail the comparison.
        std::vector<PIXEL_YC> field(8, PIXEL_YC{77, 77, 77});
        DrawCounter counter{random};
        // The arguments are 2 rows, 4 columns, luma strength 20, chroma strength 10 and false,
        // which means a rebuild is not forced.
        example.generator(random, cache, field.data(), 2, 4, 20, 10, false);
        EXPECT_EQ(counter.draws(), example.draws) << example.name;
        EXPECT_TRUE(tavrik_test::same_records(field, example.field)) << example.name;
    }
}

TEST_F(GaussGeneratorTest, CacheSkipsOrRebuilds)
{
    for (const auto& example : kExamples) {
        restart();
        std::vector<PIXEL_YC> field(8);
        example.generator(random, cache, field.data(), 2, 4, 20, 10, false);
        const std::vector<PIXEL_YC> first = field;

        // Repeating the same size and strengths must draw nothing and leave the field equal to the
        // first result.
        DrawCounter unchanged{random};
        example.generator(random, cache, field.data(), 2, 4, 20, 10, false);
        EXPECT_EQ(unchanged.draws(), 0) << example.name;
        EXPECT_TRUE(tavrik_test::same_records(field, first)) << example.name;

        // Forcing a rebuild draws again. Because the source has moved on, the new field differs
        // from the first.
        DrawCounter forced{random};
        example.generator(random, cache, field.data(), 2, 4, 20, 10, true);
        EXPECT_GT(forced.draws(), 0) << example.name;
        EXPECT_FALSE(tavrik_test::same_records(field, first)) << example.name;

        // Changing only the chroma strength, from 10 to 11, is enough to make the generator draw
        // again.
        DrawCounter chroma_only{random};
        example.generator(random, cache, field.data(), 2, 4, 20, 11, false);
        EXPECT_GT(chroma_only.draws(), 0) << example.name;
    }
}

TEST_F(GaussGeneratorTest, StrengthZeroGivesZerosButDraws)
{
    for (const auto& example : kExamples) {
        restart();
        std::vector<PIXEL_YC> field(8, PIXEL_YC{5, 5, 5});
        DrawCounter counter{random};
        example.generator(random, cache, field.data(), 2, 4, 0, 0, false);
        // Same pairs are drawn and rejected whatever the scale.
        EXPECT_EQ(counter.draws(), example.draws) << example.name;
        // At strength 0, every channel of every record must be exactly zero.
        for (const auto& record : field) {
            EXPECT_EQ(record.y, 0);
            EXPECT_EQ(record.cb, 0);
            EXPECT_EQ(record.cr, 0);
        }
    }
}

TEST_F(GaussGeneratorTest, EmptyFieldsPrimeAndSetTheCache)
{
    struct Case {
        NoiseGenerator generator;
        int32_t rows, cols;
        bool draws;
    };
    // With zero rows or zero columns, gen_gauss draws nothing while the pair and box generators
    // still draw. In every case the sentinel is never written and the cache is set, so a repeat
    // call draws nothing.
    const Case cases[] = {
        {gen_gauss, 0, 4, false}, {gen_gauss_pair, 0, 4, true}, {gen_gauss_box, 0, 4, true},
        {gen_gauss, 4, 0, false}, {gen_gauss_pair, 4, 0, true}, {gen_gauss_box, 4, 0, true},
    };
    for (const auto& c : cases) {
        restart();
        PIXEL_YC sentinel{9, 9, 9};
        DrawCounter counter{random};
        c.generator(random, cache, &sentinel, c.rows, c.cols, 20, 10, false);
        EXPECT_EQ(counter.draws() > 0, c.draws) << c.rows << "x" << c.cols;
        EXPECT_EQ(sentinel.y, 9);
        DrawCounter again{random};
        c.generator(random, cache, &sentinel, c.rows, c.cols, 20, 10, false);
        EXPECT_EQ(again.draws(), 0) << "the cache was not set";
    }
}

TEST_F(GaussGeneratorTest, BoxWithoutRowBufferChangesNothing)
{
    std::vector<PIXEL_YC> field(8, PIXEL_YC{3, 4, 5});
    // With the row buffer allocation made to fail, gen_gauss_box draws nothing and leaves the
    // field as it was.
    AllocationFailures::fail_row_buffer = true;
    DrawCounter counter{random};
    gen_gauss_box(random, cache, field.data(), 2, 4, 20, 10, false);
    EXPECT_EQ(counter.draws(), 0);
    for (const auto& record : field)
        EXPECT_EQ(record.cr, 5);

    AllocationFailures::fail_row_buffer = false;
    // This normal call reproduces the worked box field exactly. The failed call therefore moved
    // neither the source nor the cache, or this call would have skipped and left 3, 4, 5 in place.
    gen_gauss_box(random, cache, field.data(), 2, 4, 20, 10, false);
    EXPECT_TRUE(tavrik_test::same_records(field, kExamples[2].field));
}

TEST_F(GaussGeneratorTest, SamplesStayWithinTheirBounds)
{
    std::vector<PIXEL_YC> field(64 * 256);
    const struct {
        NoiseGenerator generator;
        int limit;
    } cases[] = {{gen_gauss, 1486}, {gen_gauss_pair, 2102}, {gen_gauss_box, 2973}};
    for (const auto& c : cases) {
        c.generator(random, cache, field.data(), 64, 256, 256, 256, true);
        for (const auto& record : field)
            for (int16_t sample : {record.y, record.cb, record.cr})
                ASSERT_LE(std::abs(sample), c.limit);
    }
}

} // namespace
