// The parameters' mapping from a host's doubles to the filter's settings.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "frei0r/parameters.h"

namespace {

struct MappingCase {
    double value;
    double clamped;
    int32_t mode;
    int32_t strength;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Values chosen to be exact in binary, so each product is exact and the
// halves really are halves.
const MappingCase kMappingCases[] = {
    {0.0, 0.0, 0, 0},
    {1.0, 1.0, 7, 256},
    {0.5, 0.5, 4, 128},           // 3.5 rounds up to 4
    {0.125, 0.125, 1, 32},        // 0.875
    {0.0625, 0.0625, 0, 16},      // 0.4375
    {1.0 / 512, 1.0 / 512, 0, 1}, // 256 x v = 0.5 rounds up
    {3.0 / 512, 3.0 / 512, 0, 2}, // 256 x v = 1.5 rounds up
    {0.75, 0.75, 5, 192},         // 5.25
    {0.9375, 0.9375, 7, 240},     // 6.5625
    {-0.2, 0.0, 0, 0},
    {-0.0, 0.0, 0, 0},
    {1.5, 1.0, 7, 256},
    {kNaN, 0.0, 0, 0},
    {-kInf, 0.0, 0, 0},
    {kInf, 1.0, 7, 256},
};

TEST(Frei0rParameters, MapClampAndRound)
{
    for (const MappingCase& c : kMappingCases) {
        SCOPED_TRACE(::testing::Message() << "value " << c.value);
        EXPECT_EQ(clamp_parameter(c.value), c.clamped);
        EXPECT_EQ(mode_from_parameter(c.value), c.mode);
        EXPECT_EQ(strength_from_parameter(c.value), c.strength);
    }
}

// Every mode and every strength is reached by the value k/7 or k/256, as a
// host's spinner or keyframe would hold it, and values in between go to
// the nearest one.
TEST(Frei0rParameters, EverySettingIsReachable)
{
    for (int32_t k = 0; k <= 7; ++k) {
        EXPECT_EQ(mode_from_parameter(k / 7.0), k);
        EXPECT_EQ(mode_from_parameter(k / 7.0 + 0.07), k);
        EXPECT_EQ(mode_from_parameter(k / 7.0 - 0.07), k);
    }
    for (int32_t k = 0; k <= 256; ++k) {
        EXPECT_EQ(strength_from_parameter(k / 256.0), k);
        EXPECT_EQ(strength_from_parameter(k / 256.0 + 0.0019), k);
    }
}

TEST(Frei0rParameters, NamesInOrder)
{
    EXPECT_STREQ(parameter_texts[kParamMode].name, "mode");
    EXPECT_STREQ(parameter_texts[kParamLumaStrength].name, "luma strength");
    EXPECT_STREQ(parameter_texts[kParamChromaStrength].name, "chroma strength");
    EXPECT_NE(std::string(parameter_texts[kParamMode].explanation).find("round(7 x value)"), std::string::npos);
    EXPECT_NE(std::string(parameter_texts[kParamLumaStrength].explanation).find("round(256 x value)"),
              std::string::npos);
    EXPECT_NE(std::string(parameter_texts[kParamChromaStrength].explanation).find("round(256 x value)"),
              std::string::npos);
}

} // namespace
