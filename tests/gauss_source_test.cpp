// The Gaussian source: pairs by the polar method, the held spare, and the
// order of its draws.
#include <gtest/gtest.h>

#include <cmath>

#include "core/conversions.h"
#include "math/natural_log.h"
#include "generators/gauss_source.h"
#include "test_support.h"

namespace {

using tavrik_test::DrawCounter;
using tavrik_test::FreshSource;

class GaussSourceTest : public FreshSource {};

TEST_F(GaussSourceTest, FirstCallsFromLoadState)
{
    GaussState state;
    struct Step {
        double scale;
        double expected;
        int64_t draws;
    };
    // The first pair (41, 18467) is rejected; (6334, 26500) and
    // (19169, 15724) are accepted.
    const Step steps[] = {{20, -10.504178, 4}, {10, 5.287105, 0}, {10, 25.705823, 2}, {20, -12.172314, 0}};
    for (const auto& step : steps) {
        DrawCounter counter{random};
        const double value = gauss_sample(random, state, step.scale);
        EXPECT_NEAR(value, step.expected, 5e-7);
        EXPECT_EQ(counter.draws(), step.draws);
    }
}

TEST_F(GaussSourceTest, SpareTakesTheScaleOfTheCallThatReturnsIt)
{
    GaussState state;
    gauss_sample(random, state, 20.0);
    ASSERT_TRUE(state.has_spare);
    const double spare = state.spare;
    // The spare is held unscaled and multiplied exactly by the scale of the call that returns it,
    // here 10 rather than the 20 used when it was drawn.
    EXPECT_EQ(gauss_sample(random, state, 10.0), 10.0 * spare);
    EXPECT_FALSE(state.has_spare);
}

TEST_F(GaussSourceTest, ScaleZeroDrawsAsUsual)
{
    GaussState zero;
    DrawCounter counter{random};
    EXPECT_EQ(gauss_sample(random, zero, 0.0), 0.0);
    EXPECT_EQ(gauss_sample(random, zero, 0.0), 0.0);
    // Scale 0 does not change drawing. The first call draws one rejected pair and one accepted
    // pair, and the second is served from the spare, 4 draws in all.
    EXPECT_EQ(counter.draws(), 4);
}

// The acceptance test and the factor, worked from two draws as the source
// works them.
struct PairCase {
    int32_t r1;
    int32_t r2;
    bool accepted;
};

TEST(GaussPairs, AcceptanceAtTheEdges)
{
    // A pair is accepted only when s = a² + b² is strictly below 1. Raw value 0 maps to -1 in both
    // coordinates, which gives s = 2.
    const PairCase cases[] = {
        {0, 0, false},          // s = 2
        {32767, 16384, false},  // s just above 1
        {41, 18467, false},     // s about 1.0112
        {16383, 16384, true},   // the least s
        {6334, 26500, true},
    };
    for (const auto& c : cases) {
        const double a = signed_unit_value(c.r1);
        const double b = signed_unit_value(c.r2);
        // The sum is written b * b + a * a, in the source's order, so the rounded result matches
        // bit for bit at the edges.
        EXPECT_EQ(b * b + a * a < 1.0, c.accepted) << c.r1 << "," << c.r2;
    }
}

TEST(GaussPairs, LeastAndLargestDeviates)
{
    auto deviates = [](int32_t r1, int32_t r2) {
        const double a = signed_unit_value(r1);
        const double b = signed_unit_value(r2);
        const double s = b * b + a * a;
        // The polar factor grows as s shrinks. The least accepted s gives equal and opposite
        // deviates near ±4.48, while (16381, 16383) gives the largest first deviate, -5.8072.
        const double f = std::sqrt(-2.0 * natural_log(s) / s);
        return std::pair<double, double>(f * a, f * b);
    };
    const auto least = deviates(16383, 16384);
    EXPECT_NEAR(least.first, -4.483437, 1e-6);
    EXPECT_NEAR(least.second, 4.483437, 1e-6);
    const auto largest = deviates(16381, 16383);
    EXPECT_NEAR(largest.first, -5.807200080452074, 1e-12);
    EXPECT_NEAR(largest.second, -1.1614400160904148, 1e-12);
}

TEST_F(GaussSourceTest, CallsAlternateBetweenDrawingAndSpare)
{
    GaussState state;
    for (int call = 0; call < 200; ++call) {
        DrawCounter counter{random};
        gauss_sample(random, state, 1.0);
        const int64_t draws = counter.draws();
        // Even calls draw whole pairs, at least one, while odd calls draw nothing and return the
        // held spare.
        if (call % 2 == 0) {
            EXPECT_GE(draws, 2);
            EXPECT_EQ(draws % 2, 0);
        } else {
            EXPECT_EQ(draws, 0);
        }
    }
}

} // namespace
