// The shared random source and the conversions of drawn integers and
// computed doubles.
#include <gtest/gtest.h>

#include <cmath>

#include "core/conversions.h"
#include "core/random_jump.h"
#include "test_support.h"

namespace {

using tavrik_test::FreshSource;

class RandomSourceTest : public FreshSource {};

TEST_F(RandomSourceTest, FirstResultsAfterLoad)
{
    const int32_t expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464, 5705, 28145};
    for (int32_t value : expected)
        EXPECT_EQ(random15(random), value);
}

TEST_F(RandomSourceTest, StateAfterFirstDrawAndResultBits)
{
    EXPECT_EQ(random15(random), 41);
    EXPECT_EQ(random.state, 2745024u);
    // Bit 31 never reaches the result: a long run stays within 15 bits.
    for (int i = 0; i < 100000; ++i) {
        const int32_t r = random15(random);
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
    }
}

TEST(Conversions, UnitValuesAtTheEnds)
{
    EXPECT_EQ(unit_value(0), 0.0);
    EXPECT_EQ(unit_value(32767), 1.0);
    EXPECT_EQ(signed_unit_value(0), -1.0);
    EXPECT_EQ(signed_unit_value(32767), 1.0);
    // Never zero: the two values nearest it sit either side.
    EXPECT_LT(signed_unit_value(16383), 0.0);
    EXPECT_GT(signed_unit_value(16384), 0.0);
    EXPECT_EQ(kSignedUnitScale, 2.0 * kUnitScale);
}

TEST(Conversions, ConstantIsJustBelowOneOver32767)
{
    // 32767 times the constant is 1 - 2^-60 exactly, which a double
    // product rounds to 1.0: the top draw gives a unit value of exactly 1.
    const long double product = 32767.0L * static_cast<long double>(kUnitScale);
    EXPECT_EQ(product, 1.0L - std::ldexp(1.0L, -60));
    EXPECT_EQ(kUnitScale * 32767.0, 1.0);
}

struct SeedingCase {
    int32_t r;
    double a;
    int16_t expected;
};

TEST(Conversions, SeedingFormRoundsByTruncatingPlusHalf)
{
    const SeedingCase cases[] = {
        {32767, 4095.0, 4095}, {0, 4095.0, 0},   {4, 4095.0, 0},     {5, 4095.0, 1},
        {32763, 4095.0, 4095}, {129, 127.0, 0},  {130, 127.0, 1},    {16383, 4095.0, 2047},
        {16383, 127.0, 63},    {16384, 4095.0, 2048}, {16384, 127.0, 64}, {32767, 127.0, 127},
    };
    for (const auto& c : cases)
        EXPECT_EQ(truncate_to_sample(scaled_unit_value(c.r, c.a, 0.5)), c.expected) << "r=" << c.r << " a=" << c.a;
    EXPECT_EQ(scaled_unit_value(32767, 4095.0, 0.5), 4095.5);
    EXPECT_EQ(scaled_unit_value(0, 4095.0, 0.5), 0.5);
}

TEST(Conversions, TruncationTowardZero)
{
    const std::pair<double, int16_t> cases[] = {
        {724.9, 724}, {-724.9, -724}, {-0.3, 0}, {-0.0, 0}, {-0.7, 0}, {-1.5, -1}, {2.5, 2}, {-1.7, -1}, {25.7, 25},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(truncate_to_sample(value), expected) << value;
}

TEST(Conversions, WindowStartIsFloorOfProductOver32767)
{
    EXPECT_EQ(window_start_groups(0, 86400), 0);
    EXPECT_EQ(window_start_groups(41, 86400), 108);
    EXPECT_EQ(window_start_groups(16384, 86400), 43201);
    EXPECT_EQ(window_start_groups(32767, 86400), 86400);
    // Against integer arithmetic over a spread of slide lengths.
    for (int32_t n : {0, 1, 3, 180, 32767, 32768, 86400, 1000003, 268435455})
        for (int32_t r = 0; r <= 32767; r += 97)
            ASSERT_EQ(window_start_groups(r, n), static_cast<int32_t>(static_cast<int64_t>(r) * n / 32767))
                << "r=" << r << " n=" << n;
}

// The jump against stepping the source one draw at a time: every count up
// to past the table's limit of 32^3, then sparser counts up to millions,
// from several starting states.
TEST(RandomJump, EqualsSteppingOneDrawAtATime)
{
    for (uint32_t start : {1u, 0u, 0xFFFFFFFFu, 2745024u, 0x9E3779B9u}) {
        RandomSource stepped{start};
        for (uint64_t n = 0; n <= 3'000'000; ++n) {
            if (n <= 70'000 || n % 997 == 0) {
                ASSERT_EQ(advance_random_state(start, n), stepped.state) << "start " << start << ", " << n << " draws";
            }
            random15(stepped);
        }
    }
}

// Counts far beyond any stepping: the source's period is 2^32 (its
// multiplier is 1 mod 4 and its increment odd), so 2^32 draws come back to
// the start and k + m x 2^32 draws land where k draws do; 2^64 - 1 draws
// are one short of a whole number of periods, one draw before the start.
TEST(RandomJump, HugeCountsFollowThePeriod)
{
    const uint64_t period = uint64_t{1} << 32;
    for (uint32_t start : {1u, 0u, 123456789u}) {
        EXPECT_EQ(advance_random_state(start, period), start);
        for (uint64_t k : {uint64_t{1}, uint64_t{290}, uint64_t{32767}, uint64_t{32768}, uint64_t{5'000'000}}) {
            const uint32_t expected = advance_random_state(start, k);
            EXPECT_EQ(advance_random_state(start, k + period), expected) << k;
            EXPECT_EQ(advance_random_state(start, k + 12345 * period), expected) << k;
            // Two jumps make one of their sum.
            EXPECT_EQ(advance_random_state(advance_random_state(start, k), period - k), start) << k;
        }
        const uint32_t before = advance_random_state(start, ~uint64_t{0});
        RandomSource one{before};
        random15(one);
        EXPECT_EQ(one.state, start);
        EXPECT_EQ(advance_random_state(start, period - 1), before);
    }
}

} // namespace
