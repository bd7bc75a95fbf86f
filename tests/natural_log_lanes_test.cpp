// natural_log in lanes (math/natural_log_lanes_*.cpp) against the scalar
// natural_log, bit for bit, for every vector level this processor has: on
// a random sample of the values the Gaussian source takes the logarithm of
// (tools/check_natural_log_lanes.cpp checks all of them), on inputs outside
// the fast path's reach, and on arrays of every length up to a few vectors;
// and the polar method's deviates f a, f b, f = sqrt(-2 log(s) / s), in
// lanes likewise.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/conversions.h"
#include "core/cpu_level.h"
#include "math/natural_log.h"
#include "math/natural_log_lanes.h"

namespace {

struct LanePath {
    CpuLevel level;
    void (*log)(const double*, double*, size_t);
    void (*polar_deviates)(const double*, const double*, const double*, double*, size_t);
};
const LanePath kPaths[] = {{CpuLevel::sse2, natural_log_lanes_sse2, polar_deviates_lanes_sse2},
                           {CpuLevel::avx2, natural_log_lanes_avx2, polar_deviates_lanes_avx2},
#if defined(TAVRIK_AVX512_KERNELS)
                           {CpuLevel::avx512, natural_log_lanes_avx512, polar_deviates_lanes_avx512},
#endif
};

// A kept candidate pair of the Gaussian source: its two coordinates.
struct KeptPair {
    double a;
    double b;
};

uint64_t bits_of(double x)
{
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

::testing::AssertionResult same_logs(const LanePath& path, const std::vector<double>& x)
{
    std::vector<double> out(x.size() + 1, 12345.0);
    path.log(x.data(), out.data(), x.size());
    if (out.back() != 12345.0)
        return ::testing::AssertionFailure() << cpu_level_name(path.level) << " wrote past the array";
    for (size_t i = 0; i < x.size(); ++i) {
        const double want = natural_log(x[i]);
        const bool both_nan = std::isnan(want) && std::isnan(out[i]);
        if (!both_nan && bits_of(out[i]) != bits_of(want))
            return ::testing::AssertionFailure() << cpu_level_name(path.level) << ": log(" << std::hexfloat << x[i]
                                                 << ") = " << out[i] << ", natural_log gives " << want;
    }
    return ::testing::AssertionSuccess();
}

// The polar method's deviates f a, f b as the Gaussian source computes
// them, f = sqrt(-2 log(s) / s).
::testing::AssertionResult same_deviates(const LanePath& path, const std::vector<KeptPair>& pairs)
{
    std::vector<double> a, b, s;
    for (const KeptPair& p : pairs) {
        a.push_back(p.a);
        b.push_back(p.b);
        s.push_back(p.b * p.b + p.a * p.a);
    }
    std::vector<double> out(2 * pairs.size() + 1, 12345.0);
    path.polar_deviates(a.data(), b.data(), s.data(), out.data(), pairs.size());
    if (out.back() != 12345.0)
        return ::testing::AssertionFailure() << cpu_level_name(path.level) << " wrote past the array";
    for (size_t i = 0; i < pairs.size(); ++i) {
        const double f = std::sqrt(-2.0 * natural_log(s[i]) / s[i]);
        if (bits_of(out[2 * i]) != bits_of(f * a[i]) || bits_of(out[2 * i + 1]) != bits_of(f * b[i]))
            return ::testing::AssertionFailure() << cpu_level_name(path.level) << ": deviates of (" << std::hexfloat
                                                 << a[i] << ", " << b[i] << ") = " << out[2 * i] << ", "
                                                 << out[2 * i + 1] << ", scalar form gives " << f * a[i] << ", "
                                                 << f * b[i];
    }
    return ::testing::AssertionSuccess();
}

// n kept pairs of random draws.
std::vector<KeptPair> kept_pairs(std::mt19937& rng, size_t n)
{
    std::vector<KeptPair> pairs;
    while (pairs.size() < n) {
        const double a = static_cast<double>(rng() % 32768) * kSignedUnitScale - 1.0;
        const double b = static_cast<double>(rng() % 32768) * kSignedUnitScale - 1.0;
        if (b * b + a * a < 1.0)
            pairs.push_back({a, b});
    }
    return pairs;
}

bool supported(const LanePath& path) { return path.level <= supported_cpu_level(); }

TEST(NaturalLogLanes, SampleOfTheGaussianSourcesInputs)
{
    std::mt19937 rng(8128);
    std::vector<KeptPair> pairs = kept_pairs(rng, 200000);
    // The smallest s there is (draws 16383 or 16384 for both), and pairs
    // with s just below 1.
    const double a0 = 16383 * kSignedUnitScale - 1.0;
    const double a1 = 16384 * kSignedUnitScale - 1.0;
    pairs.push_back({a0, a0});
    pairs.push_back({a1, a0});
    pairs.push_back({32767 * kSignedUnitScale - 1.0, a1});
    std::vector<double> values;
    for (const KeptPair& p : pairs)
        values.push_back(p.b * p.b + p.a * p.a);
    values.push_back(std::nextafter(1.0, 0.0));
    for (const LanePath& path : kPaths) {
        if (supported(path)) {
            EXPECT_TRUE(same_logs(path, values));
            EXPECT_TRUE(same_deviates(path, pairs));
        }
    }
}

// Draws whose s the deviate lanes' first tier cannot decide, at every
// level: their lane takes natural_log, by its fast path for the first three
// and by its accurate path for the others (the last eight were found by
// running the lanes over some three million random kept pairs, of which
// about one in 17,000 was left to natural_log, every one of those for its
// accurate path). Each pair sits at every lane position of a block of
// random pairs, so a fallback that wrote the wrong lane or slot of the
// pipeline would show.
TEST(NaturalLogLanes, DeviatesWhereTheFirstTierCannotDecide)
{
    struct Draws {
        int first;
        int second;
        bool scalar_fast_path_decides;
    };
    const Draws cases[] = {
        {25050, 30276, true},  {102, 18052, true},    {26323, 3429, true},   {25150, 2683, false},
        {5573, 20610, false},  {4522, 6261, false},   {20703, 23928, false}, {11150, 18777, false},
        {25821, 23141, false}, {16601, 17174, false}, {9798, 15507, false},  {19583, 7459, false},
        {1099, 17892, false},  {11340, 27256, false}, {4827, 13967, false},  {31687, 18192, false},
    };
    std::mt19937 rng(4181);
    for (const Draws& c : cases) {
        const KeptPair hard{c.first * kSignedUnitScale - 1.0, c.second * kSignedUnitScale - 1.0};
        const double s = hard.b * hard.b + hard.a * hard.a;
        double unused;
        EXPECT_EQ(natural_log_detail::fast_log(s, &unused), c.scalar_fast_path_decides) << c.first << ", " << c.second;
        for (size_t position = 0; position < 19; ++position) {
            std::vector<KeptPair> pairs = kept_pairs(rng, 37);
            pairs[position] = hard;
            for (const LanePath& path : kPaths) {
                if (supported(path)) {
                    EXPECT_TRUE(same_deviates(path, pairs)) << "draws " << c.first << ", " << c.second;
                }
            }
        }
    }
}

TEST(NaturalLogLanes, InputsOutsideTheFastPathTakeTheScalarOne)
{
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> values = {
        0.0, -0.0, -1.0, inf, -inf, std::numeric_limits<double>::quiet_NaN(), DBL_MIN, DBL_MIN / 2,
        std::numeric_limits<double>::denorm_min(), DBL_MAX, 1.0, 2.0, 0.5, 1e-300, 1e300, std::nextafter(1.0, 2.0),
        // Inputs whose logarithms lie near midpoints: the fast path's
        // rounding test sends some of these to the accurate path.
        1.0 - 0x1p-53, 1.0 - 3 * 0x1p-53, 1.0 + 0x1p-52, 1.0 + 5 * 0x1p-52, 0x1.6a09e667f3bcdp-1,
    };
    for (const LanePath& path : kPaths) {
        if (supported(path)) {
            EXPECT_TRUE(same_logs(path, values));
        }
    }
}

TEST(NaturalLogLanes, ArraysOfEveryLength)
{
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> unit(1e-9, 1.0);
    for (size_t n = 0; n <= 19; ++n) {
        std::vector<double> values(n);
        for (double& v : values)
            v = unit(rng);
        for (const LanePath& path : kPaths) {
            if (supported(path)) {
                EXPECT_TRUE(same_logs(path, values)) << n << " values";
                EXPECT_TRUE(same_deviates(path, kept_pairs(rng, n))) << n << " pairs";
            }
        }
    }
}

} // namespace
