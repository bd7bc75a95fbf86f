// natural_log: correctly rounded, equal to glibc's log wherever glibc rounds
// correctly, and right at the hard places (around 1, powers of two, table
// boundaries, inputs whose logarithm lies close to a midpoint between two
// doubles).
//
// Two references give the correctly rounded logarithm:
//  - __float128 logq from libquadmath (64- and 32-bit builds), good to about
//    2^-112: rounding it to double is the correct rounding unless it lies
//    within 2^-109 (relative) of a midpoint; such inputs count as undecided.
//  - the fixed-point logarithm of math/natural_log_reference.h (64-bit
//    builds only), good to about 2^-245.
#include "math/natural_log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "math/natural_log_reference.h"
#include "math/natural_log_table.h"

#if defined(__SIZEOF_FLOAT128__) && defined(TAVRIK_HAVE_QUADMATH)
#include "math/natural_log_quad.h"
#define NATURAL_LOG_TEST_LOGQ 1
#endif

namespace {

uint64_t to_bits(double x)
{
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

double from_bits(uint64_t u)
{
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

std::string hex(double x)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%a", x);
    return buffer;
}

// Same double, bit for bit (so +0 and -0 differ, and NaNs are compared as
// being NaN).
::testing::AssertionResult same_double(double expected, double actual)
{
    if (std::isnan(expected) && std::isnan(actual)) {
        return ::testing::AssertionSuccess();
    }
    if (to_bits(expected) == to_bits(actual)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "expected " << hex(expected) << ", got " << hex(actual);
}

struct Rounded {
    double value;
    bool decided;
};

#if defined(NATURAL_LOG_TEST_LOGQ)
Rounded logq_rounded(double x)
{
    const natural_log_quad::RoundedLog r = natural_log_quad::rounded_log(x);
    return {r.value, r.decided};
}
#endif

#if defined(__SIZEOF_INT128__)
Rounded fixed_point_rounded(double x)
{
    bool hard = false;
    const double value = natural_log_reference::rounded_log(x, &hard);
    return {value, !hard};
}
#endif

// The best reference this build has.
Rounded correctly_rounded(double x)
{
#if defined(__SIZEOF_INT128__)
    return fixed_point_rounded(x);
#elif defined(NATURAL_LOG_TEST_LOGQ)
    return logq_rounded(x);
#else
    (void)x;
    return {0.0, false};
#endif
}

bool have_reference()
{
#if defined(__SIZEOF_INT128__) || defined(NATURAL_LOG_TEST_LOGQ)
    return true;
#else
    return false;
#endif
}

// Checks natural_log(x) against the reference, counting undecided inputs.
struct ReferenceCheck {
    long checked = 0;
    long undecided = 0;
    long failures = 0;

    void check(double x)
    {
        const Rounded want = correctly_rounded(x);
        if (!want.decided) {
            ++undecided;
            return;
        }
        ++checked;
        const double got = natural_log(x);
        if (to_bits(got) != to_bits(want.value)) {
            if (++failures <= 10) {
                ADD_FAILURE() << "natural_log(" << hex(x) << ") = " << hex(got)
                              << ", correctly rounded " << hex(want.value);
            }
        }
    }
};

// Random inputs of the kinds the tests sweep.
class InputSource {
public:
    explicit InputSource(uint64_t seed) : engine_(seed) {}

    // Any double in [2^-30, 1): random exponent, random mantissa.
    double in_unit_binades()
    {
        const uint64_t biased = 1022 - engine_() % 30;
        return from_bits((biased << 52) | (engine_() & 0x000fffffffffffffu));
    }

    // Log-uniform in (1e-9, 1].
    double log_uniform()
    {
        const double u = std::uniform_real_distribution<double>(0.0, 1.0)(engine_);
        const double x = std::exp(std::log(1e-9) * u);
        return x > 1.0 ? 1.0 : x;
    }

    // Any positive finite double, subnormals included.
    double any_positive()
    {
        for (;;) {
            const uint64_t u = engine_() & 0x7fffffffffffffffu;
            if (u != 0 && u < 0x7ff0000000000000u) {
                return from_bits(u);
            }
        }
    }

    // s = b*b + a*a as the Gaussian source forms it, with s < 1.
    double gaussian_radius()
    {
        for (;;) {
            const double a = static_cast<double>(engine_() % 32768) * 6.103701895199438e-05 - 1.0;
            const double b = static_cast<double>(engine_() % 32768) * 6.103701895199438e-05 - 1.0;
            const double s = b * b + a * a;
            if (s < 1.0) {
                return s;
            }
        }
    }

private:
    std::mt19937_64 engine_;
};

// ------------------------------------------------------------ special values

struct SpecialCase {
    const char* name;
    double x;
    double expected;
};

TEST(NaturalLog, SpecialValues)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Expected values are the correctly rounded logarithms (checked against
    // the references in ExactValuesMatchReferences).
    const SpecialCase cases[] = {
        {"one", 1.0, 0.0},
        {"two", 2.0, 0x1.62e42fefa39efp-1},
        {"half", 0.5, -0x1.62e42fefa39efp-1},
        {"e", 0x1.5bf0a8b145769p+1, 0x1p+0},
        {"smallest normal", 0x1p-1022, -0x1.6232bdd7abcd2p+9},
        {"largest subnormal", 0x0.fffffffffffffp-1022, -0x1.6232bdd7abcd2p+9},
        {"smallest subnormal", 0x0.0000000000001p-1022, -0x1.74385446d71c3p+9},
        {"largest finite", 0x1.fffffffffffffp+1023, 0x1.62e42fefa39efp+9},
        {"positive zero", 0.0, -inf},
        {"negative zero", -0.0, -inf},
        {"positive infinity", inf, inf},
        {"negative infinity", -inf, nan},
        {"negative one", -1.0, nan},
        {"negative tiny", -0x1p-1074, nan},
        {"quiet NaN", nan, nan},
    };
    for (const SpecialCase& c : cases) {
        EXPECT_TRUE(same_double(c.expected, natural_log(c.x))) << c.name;
    }
    // log(1) is +0, not -0.
    EXPECT_FALSE(std::signbit(natural_log(1.0)));
}

// --------------------------------------------- agreement with glibc's log

// Where natural_log and std::log differ, glibc must be the one that is off:
// natural_log equals the correctly rounded value and glibc is one double
// away from it. (glibc 2.36's log is not correctly rounded: one input in
// 1400 to 6000 comes out one unit off, depending on the inputs and the
// build; its 64- and 32-bit versions differ.)
struct GlibcCheck {
    long compared = 0;
    long glibc_misrounded = 0;
    long failures = 0;

    void check(double x)
    {
        ++compared;
        const double ours = natural_log(x);
        const double glibc = std::log(x);
        if (to_bits(ours) == to_bits(glibc)) {
            return;
        }
        ++glibc_misrounded;
        const Rounded want = correctly_rounded(x);
        const bool ours_right = want.decided && to_bits(ours) == to_bits(want.value);
        const bool glibc_adjacent = std::nextafter(ours, glibc) == glibc;
        if (!(ours_right && glibc_adjacent)) {
            if (++failures <= 10) {
                ADD_FAILURE() << "x = " << hex(x) << ": natural_log " << hex(ours) << ", std::log "
                              << hex(glibc) << ", reference " << hex(want.value)
                              << (want.decided ? "" : " (undecided)");
            }
        }
    }
};

TEST(NaturalLog, AgreesWithGlibcOnRandomInputs)
{
    if (!have_reference()) {
        GTEST_SKIP() << "no reference logarithm in this build";
    }
    InputSource source(20240601);
    GlibcCheck check;
    for (int i = 0; i < 1000000; ++i) {
        check.check(source.in_unit_binades());
        check.check(source.log_uniform());
        check.check(source.gaussian_radius());
    }
    RecordProperty("glibc_misrounded", std::to_string(check.glibc_misrounded));
    std::printf("[          ] %ld inputs, glibc misrounds %ld\n", check.compared, check.glibc_misrounded);
    EXPECT_EQ(check.failures, 0);
}

// --------------------------------------------------- correct rounding

TEST(NaturalLog, CorrectlyRoundedOnRandomInputs)
{
    if (!have_reference()) {
        GTEST_SKIP() << "no reference logarithm in this build";
    }
    InputSource source(77);
    ReferenceCheck check;
    for (int i = 0; i < 100000; ++i) {
        check.check(source.in_unit_binades());
        check.check(source.log_uniform());
        check.check(source.gaussian_radius());
        check.check(source.any_positive());
    }
    EXPECT_EQ(check.failures, 0);
    // Random inputs are never this close to a midpoint in practice.
    EXPECT_LE(check.undecided, 2);
}

#if defined(NATURAL_LOG_TEST_LOGQ)
TEST(NaturalLog, MatchesRoundedLogq)
{
    InputSource source(4242);
    long undecided = 0;
    long failures = 0;
    for (int i = 0; i < 200000; ++i) {
        const double x = (i % 2 == 0) ? source.in_unit_binades() : source.gaussian_radius();
        const Rounded want = logq_rounded(x);
        if (!want.decided) {
            ++undecided;
            continue;
        }
        const double got = natural_log(x);
        if (to_bits(got) != to_bits(want.value) && ++failures <= 10) {
            ADD_FAILURE() << "natural_log(" << hex(x) << ") = " << hex(got) << ", logq rounds to "
                          << hex(want.value);
        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_LE(undecided, 2);
}
#endif

// Around 1 the result is tiny and everything rests on z = x - 1 being
// exact; the inputs 1 - j 2^-53 and 1 + j 2^-52 are also among the hardest
// to round, their logarithms lying within about (j 2^-53)^2 / 3 relative
// of a double or a midpoint.
TEST(NaturalLog, AroundOne)
{
    if (!have_reference()) {
        GTEST_SKIP() << "no reference logarithm in this build";
    }
    ReferenceCheck check;
    for (int j = 1; j <= 3000; ++j) {
        check.check(1.0 - j * 0x1p-53);
        check.check(1.0 + j * 0x1p-52);
    }
    // Further out, up to where the table stops using r = 1 and beyond.
    for (int k = 10; k <= 52; ++k) {
        for (int j = -40; j <= 40; ++j) {
            check.check(1.0 - std::ldexp(1.0, -k) + j * 0x1p-53);
            check.check(1.0 + std::ldexp(1.0, -k) + j * 0x1p-52);
        }
    }
    EXPECT_EQ(check.failures, 0);
#if defined(__SIZEOF_INT128__)
    EXPECT_EQ(check.undecided, 0);
#endif
}

// The same pattern just below and above powers of two, where the exponent
// changes and the reduction switches between its two halves.
TEST(NaturalLog, AroundPowersOfTwo)
{
    if (!have_reference()) {
        GTEST_SKIP() << "no reference logarithm in this build";
    }
    ReferenceCheck check;
    for (int k = -1074; k <= 1023; ++k) {
        const double p = std::ldexp(1.0, k);
        check.check(p);
        if (k >= -1000 && (k >= -40 || k % 17 == 0)) {
            for (int j = 1; j <= 64; ++j) {
                check.check(std::nextafter(p, 0.0) - (j - 1) * std::ldexp(1.0, k - 53));
                check.check(p + j * std::ldexp(1.0, k - 52));
            }
        }
    }
    EXPECT_EQ(check.failures, 0);
}

// Both sides of every boundary between table entries, in a few binades.
TEST(NaturalLog, AroundTableBoundaries)
{
    if (!have_reference()) {
        GTEST_SKIP() << "no reference logarithm in this build";
    }
    ReferenceCheck check;
    const uint64_t base = 0x3fe6a00000000000u;
    for (int e : {-30, -20, -9, -2, -1, 0, 1}) {
        for (uint64_t i = 0; i < 256; ++i) {
            const uint64_t boundary = base + (i << 44) + (static_cast<uint64_t>(e + 1024) << 52) -
                                      (uint64_t{1024} << 52);
            for (int j = -3; j <= 3; ++j) {
                check.check(from_bits(boundary + static_cast<uint64_t>(static_cast<int64_t>(j))));
            }
        }
    }
    EXPECT_EQ(check.failures, 0);
}

// Inputs whose logarithms lie unusually close to a midpoint between two
// doubles (found by a search over [2^-30, 1) with logq and by
// tools/check_natural_log_domain.cpp over the Gaussian source's inputs),
// with their correctly rounded logarithms.
struct HardCase {
    double x;
    double expected;
};

const HardCase kHardCases[] = {
    // From 2.4e9 random inputs in [2^-30, 1): the 20 whose logarithms came
    // closest to a midpoint, within 2^-35.5 to 2^-29 units in the last place.
    {0x1.2910737003fdbp-18, -0x1.8a7dfa71feb1ap+3},
    {0x1.ae545efc78309p-30, -0x1.446691e8e55cdp+4},
    {0x1.c96baecb1d894p-27, -0x1.22271bb92c402p+4},
    {0x1.11e80377ecba8p-30, -0x1.4ba10023ab315p+4},
    {0x1.d02a99641e15fp-6, -0x1.c82b2b420c793p+1},
    {0x1.d979ee9147042p-22, -0x1.d44c4bf676f9ap+3},
    {0x1.58adf68ee6dc1p-15, -0x1.433150e97474bp+3},
    {0x1.a031a13ca1ffbp-28, -0x1.2ec11d8d2fddcp+4},
    {0x1.a417147996f42p-16, -0x1.530ac188df6dep+3},
    {0x1.c3634927d127ap-25, -0x1.0c2f3a20989c4p+4},
    {0x1.98f738bc28447p-18, -0x1.804322f633c9fp+3},
    {0x1.384040b47eff1p-8, -0x1.562dd5e481b22p+2},
    {0x1.e2afddb4c6dcap-15, -0x1.386aa23044c0bp+3},
    {0x1.3a074d7b26d3p-28, -0x1.3342d32c33238p+4},
    {0x1.5b5b657349729p-22, -0x1.de35c2237720bp+3},
    {0x1.bc19fc196a768p-30, -0x1.43e589e65bc0ep+4},
    {0x1.fae108c1917a7p-3, -0x1.6576f85f103d6p+0},
    {0x1.6d6878e5d2664p-7, -0x1.1fc19fe9ed69ep+2},
    {0x1.f13076daac515p-20, -0x1.a65f7037dba59p+3},
    {0x1.f24ad52b29e4cp-11, -0x1.bd59dbdc0dafap+2},
    // The eight values of the Gaussian source (s = b*b + a*a < 1) whose
    // logarithms come closest to a midpoint, 2^-33.2 to 2^-24.6 units in the
    // last place (tools/check_natural_log_domain.cpp).
    {0x1.79bd596f7ec88p-4, -0x1.311886ab882f1p+1},
    {0x1.3bddb9b1f7511p-3, -0x1.de8a7b183d07bp+0},
    {0x1.9e33ef6944d53p-2, -0x1.cf6b5ab1bcac2p-1},
    {0x1.3c58daae79568p-1, -0x1.ed0a4f1adc17bp-2},
    {0x1.8c177577a580ep-2, -0x1.e64f9f32f8447p-1},
    {0x1.848639a2d4727p-1, -0x1.1a97950c67ed4p-2},
    {0x1.757694e47db7bp-1, -0x1.4313c6b2080e1p-2},
    {0x1.97c38f27dd915p-2, -0x1.d770ee3f0d194p-1},
    // Next to 1, where -u - u^2/2 (u = 1 - x) or t - t^2/2 (t = x - 1) is a
    // midpoint or a double and only the u^3/3 term decides: within about
    // 2^-50 units in the last place.
    {0x1.ffffffffffffap-1, -0x1.8000000000002p-51},
    {0x1.ffffffffffff4p-1, -0x1.8000000000005p-50},
    {0x1.0000000000003p+0, 0x1.7fffffffffffep-51},
    {0x1.0000000000006p+0, 0x1.7fffffffffffcp-50},
    {0x1.fffffffffffe8p-1, -0x1.8000000000009p-49},
};

// Values of the Gaussian source whose logarithm glibc 2.36 (x86-64) gets one
// unit off, with the correctly rounded logarithm. (93936 of its 129551935
// distinct values; tools/check_natural_log_domain.cpp lists them all.)
const HardCase kGlibcMisrounded[] = {
    {0x1.3c48f11ed35fbp-15, -0x1.45f198843a7dp+3},  // std::log: -0x1.45f198843a7cfp+3
    {0x1.2faa2243ca66cp-2, -0x1.372e2835d62eep+0},  // std::log: -0x1.372e2835d62efp+0
    {0x1.f5c67131edaep-2, -0x1.6d383c33f39d2p-1},  // std::log: -0x1.6d383c33f39d3p-1
    {0x1.3ec5089f27688p-1, -0x1.e53a7756d108dp-2},  // std::log: -0x1.e53a7756d108cp-2
    {0x1.66a47cdc58df6p-1, -0x1.6c8adceb280a1p-2},  // std::log: -0x1.6c8adceb280ap-2
    {0x1.902ee10543598p-1, -0x1.f8a1cfa11401bp-3},  // std::log: -0x1.f8a1cfa11401ap-3
    {0x1.a7c286137943cp-1, -0x1.83651d0272189p-3},  // std::log: -0x1.83651d027218ap-3
    {0x1.bfbe0481130c4p-1, -0x1.12a6a09f57c72p-3},  // std::log: -0x1.12a6a09f57c73p-3
    {0x1.ce0d347d99c1bp-1, -0x1.a47252f5abac2p-4},  // std::log: -0x1.a47252f5abac1p-4
    {0x1.db0c41b99ab56p-1, -0x1.32d3cfc56d008p-4},  // std::log: -0x1.32d3cfc56d007p-4
};

TEST(NaturalLog, WhereGlibcMisrounds)
{
    for (const HardCase& c : kGlibcMisrounded) {
        EXPECT_TRUE(same_double(c.expected, natural_log(c.x))) << "x = " << hex(c.x);
    }
}

TEST(NaturalLog, HardToRoundCases)
{
    for (const HardCase& c : kHardCases) {
        EXPECT_TRUE(same_double(c.expected, natural_log(c.x))) << "x = " << hex(c.x);
        EXPECT_TRUE(same_double(c.expected, natural_log_detail::accurate_log(c.x))) << "x = " << hex(c.x);
    }
}

#if defined(__SIZEOF_INT128__)
// The expected values written in this file are the correctly rounded ones.
TEST(NaturalLog, ExactValuesMatchReferences)
{
    auto check_table = [](const HardCase* begin, const HardCase* end) {
        for (const HardCase* c = begin; c != end; ++c) {
            const Rounded want = fixed_point_rounded(c->x);
            EXPECT_TRUE(want.decided) << hex(c->x);
            EXPECT_TRUE(same_double(want.value, c->expected)) << hex(c->x);
        }
    };
    check_table(std::begin(kHardCases), std::end(kHardCases));
    check_table(std::begin(kGlibcMisrounded), std::end(kGlibcMisrounded));
    for (double x : {2.0, 0.5, 0x1.5bf0a8b145769p+1, 0x1p-1022, 0x0.fffffffffffffp-1022,
                     0x0.0000000000001p-1022, 0x1.fffffffffffffp+1023}) {
        EXPECT_TRUE(same_double(fixed_point_rounded(x).value, natural_log(x))) << hex(x);
    }
}
#endif

// -------------------------------------------- the two paths on their own

#if defined(__SIZEOF_INT128__)
// Error bounds of the two paths, measured against the fixed-point
// reference on inputs of every kind: the fast path's double-double within
// 2^-66 relative (the rounding test assumes 2^-64), the exact sum of the
// accurate path's terms within 2^-118 (its analysis gives 2^-119).
namespace ref = natural_log_reference;

// log2 of an upper bound of |approx - exact| / |exact|, or -1000 if equal.
int relative_error_exponent(const ref::Real& approx, const ref::Real& exact)
{
    const ref::Real diff = ref::subtract(approx, exact);
    const int top_diff = ref::top_bit(diff.magnitude);
    if (top_diff < 0) {
        return -1000;
    }
    return top_diff + 1 - ref::top_bit(exact.magnitude);
}

std::vector<double> error_bound_inputs()
{
    std::vector<double> inputs;
    InputSource source(31337);
    for (int i = 0; i < 4000; ++i) {
        inputs.push_back(source.in_unit_binades());
        inputs.push_back(source.gaussian_radius());
        inputs.push_back(source.any_positive());
    }
    for (int k = 1; k <= 52; ++k) {
        for (int j = 1; j <= 8; ++j) {
            inputs.push_back(1.0 - j * std::ldexp(1.0, -k) / 8);
            inputs.push_back(1.0 + j * std::ldexp(1.0, -k) / 8);
        }
    }
    // Both ends of every table piece, in two binades.
    for (uint64_t i = 0; i < 256; ++i) {
        for (uint64_t exponent_bits : {uint64_t{0}, uint64_t{7} << 52}) {
            const uint64_t first = 0x3fe6a00000000000u + (i << 44) - exponent_bits;
            inputs.push_back(from_bits(first));
            inputs.push_back(from_bits(first + (uint64_t{1} << 44) - 1));
        }
    }
    return inputs;
}

TEST(NaturalLog, FastPathErrorBound)
{
    int worst = -1000;
    for (double x : error_bound_inputs()) {
        if (x == 1.0) {
            continue;
        }
        double hi;
        double lo;
        natural_log_detail::fast_log_sum(x, &hi, &lo);
        const ref::Real approx = ref::add(ref::from_double(hi), ref::from_double(lo));
        const int error = relative_error_exponent(approx, ref::log(x));
        worst = std::max(worst, error);
        EXPECT_LE(error, -66) << "x = " << hex(x);
    }
    std::printf("[          ] fast path: largest error below 2^%d\n", worst);
}

TEST(NaturalLog, AccuratePathErrorBound)
{
    int worst = -1000;
    for (double x : error_bound_inputs()) {
        if (x == 1.0) {
            continue;
        }
        double terms[natural_log_detail::kAccurateLogTerms];
        natural_log_detail::accurate_log_terms(x, terms);
        ref::Real sum;
        for (double t : terms) {
            sum = ref::add(sum, ref::from_double(t));
        }
        const int error = relative_error_exponent(sum, ref::log(x));
        worst = std::max(worst, error);
        EXPECT_LE(error, -118) << "x = " << hex(x);
    }
    std::printf("[          ] accurate path: largest error below 2^%d\n", worst);
}
#endif


TEST(NaturalLog, AccuratePathIsCorrectlyRounded)
{
    if (!have_reference()) {
        GTEST_SKIP() << "no reference logarithm in this build";
    }
    InputSource source(99);
    long failures = 0;
    for (int i = 0; i < 40000; ++i) {
        const double x = (i % 4 == 3) ? source.any_positive()
                        : (i % 4 == 2) ? 1.0 + (static_cast<double>(i) - 20000) * 0x1p-40
                                       : source.in_unit_binades();
        const Rounded want = correctly_rounded(x);
        if (!want.decided) {
            continue;
        }
        const double got = natural_log_detail::accurate_log(x);
        if (to_bits(got) != to_bits(want.value) && ++failures <= 10) {
            ADD_FAILURE() << "accurate_log(" << hex(x) << ") = " << hex(got) << ", expected "
                          << hex(want.value);
        }
    }
    EXPECT_EQ(failures, 0);
}

// The fast path's rounding test lets through only correct results, and
// leaves few inputs to the accurate path.
TEST(NaturalLog, FastPathAcceptsOnlyCorrectResults)
{
    if (!have_reference()) {
        GTEST_SKIP() << "no reference logarithm in this build";
    }
    InputSource source(5);
    long accepted = 0;
    long declined = 0;
    long failures = 0;
    for (int i = 0; i < 300000; ++i) {
        const double x = (i % 2 == 0) ? source.in_unit_binades() : source.gaussian_radius();
        double got;
        if (!natural_log_detail::fast_log(x, &got)) {
            ++declined;
            continue;
        }
        ++accepted;
        // It accepts only when the whole error interval of its
        // double-double (2^-66 relative, see FastPathErrorBound) rounds to
        // the same double.
        double hi;
        double lo;
        natural_log_detail::fast_log_sum(x, &hi, &lo);
        const double margin = std::fabs(hi) * 0x1p-66;
        if ((hi + (lo + margin) != got || hi + (lo - margin) != got) && ++failures <= 10) {
            ADD_FAILURE() << "fast_log(" << hex(x) << ") accepted " << hex(got) << " too close to a midpoint";
        }
        const Rounded want = correctly_rounded(x);
        if (want.decided && to_bits(got) != to_bits(want.value) && ++failures <= 10) {
            ADD_FAILURE() << "fast_log(" << hex(x) << ") = " << hex(got) << ", expected "
                          << hex(want.value);
        }
    }
    EXPECT_EQ(failures, 0);
    // The rounding test margin (2^-64) makes about one input in 2^11 to
    // 2^12 go to the accurate path; many more would mean a broken test.
    EXPECT_LT(declined, (accepted + declined) / 500);
}

// ------------------------------------------------------------ the table

// The reduction relies on properties of the table: each r has at most 10
// significant bits, and for every m of its piece z = m r - 1 is a double of
// magnitude at most 2^-8 (a multiple of 2^-61 that small has at most 53
// bits). Check them at both ends of every piece.
TEST(NaturalLogTable, ReductionIsExact)
{
    for (int i = 0; i < 256; ++i) {
        const double r = natural_log_table::kLogTable[i].r;
        // At most 10 significant bits: r 2^9 (or 2^8) is an integer < 1024.
        const double scaled = std::ldexp(r, i < 150 ? 8 : 9);
        EXPECT_EQ(scaled, std::floor(scaled)) << i;
        EXPECT_LT(scaled, 1024.0) << i;
        const double low = (i < 150) ? 0.5 + (106 + i) / 512.0 : 1.0 + (i - 150) / 256.0;
        const double high = low + ((i < 150) ? 0x1p-9 : 0x1p-8);
        // Both products are exact (few bits each).
        EXPECT_LE(std::fabs(low * r - 1.0), 0x1p-8) << i;
        EXPECT_LE(std::fabs(high * r - 1.0), 0x1p-8) << i;
        // The largest m of the piece (one unit below high) as well.
        const double top = std::nextafter(high, 0.0);
        const double top_high = from_bits(to_bits(top) & ~uint64_t{0x3ff});
        const double z = (top_high * r - 1.0) + (top - top_high) * r;
        EXPECT_LE(std::fabs(z), 0x1p-8) << i;
    }
    EXPECT_EQ(natural_log_table::kLogTable[149].r, 1.0);
    EXPECT_EQ(natural_log_table::kLogTable[150].r, 1.0);
    EXPECT_EQ(natural_log_table::kLogTable[149].log_hi, 0.0);
    EXPECT_EQ(natural_log_table::kLogTable[150].log_hi, 0.0);
}

#if defined(NATURAL_LOG_TEST_LOGQ)
// z = m r - 1 computed the way reduce() does equals the exact value (quad
// precision holds m r exactly) on random m in every piece.
TEST(NaturalLogTable, SplitProductGivesExactReducedArgument)
{
    std::mt19937_64 engine(3);
    for (int i = 0; i < 256; ++i) {
        const double r = natural_log_table::kLogTable[i].r;
        const uint64_t first = 0x3fe6a00000000000u + (static_cast<uint64_t>(i) << 44);
        for (int n = 0; n < 2000; ++n) {
            const uint64_t offset = (n == 0) ? 0 : (n == 1) ? (uint64_t{1} << 44) - 1
                                                            : engine() & ((uint64_t{1} << 44) - 1);
            const double m = from_bits(first + offset);
            const double m_high = from_bits(to_bits(m) & ~uint64_t{0x3ff});
            const double z = (m_high * r - 1.0) + (m - m_high) * r;
            const __float128 exact = static_cast<__float128>(m) * r - 1;
            ASSERT_TRUE(static_cast<__float128>(z) == exact) << "entry " << i << ", m = " << hex(m);
        }
    }
}

// The table's logarithms, ln 2 and the series coefficients agree with logq
// to 2^-110.
TEST(NaturalLogTable, ConstantsAgreeWithLogq)
{
    const __float128 tolerance = static_cast<__float128>(0x1p-110);
    for (int i = 0; i < 256; ++i) {
        const natural_log_table::Entry& entry = natural_log_table::kLogTable[i];
        const __float128 ours = static_cast<__float128>(entry.log_hi) + entry.log_lo + natural_log_table::kLogTail[i];
        const __float128 want = -logq(static_cast<__float128>(entry.r));
        EXPECT_TRUE(fabsq(ours - want) <= tolerance) << i;
        // The fast path's two-double part alone is good to 2^-104.
        const __float128 two = static_cast<__float128>(entry.log_hi) + entry.log_lo;
        EXPECT_TRUE(fabsq(two - want) <= static_cast<__float128>(0x1p-104) * fabsq(want)) << i;
    }
    const __float128 ln2 = logq(static_cast<__float128>(2));
    const double* a = natural_log_table::kLn2Accurate;
    EXPECT_TRUE(fabsq(static_cast<__float128>(a[0]) + a[1] + a[2] - ln2) <= tolerance);
    EXPECT_TRUE(fabsq(static_cast<__float128>(natural_log_table::kLn2Hi) + natural_log_table::kLn2Lo - ln2) <=
                static_cast<__float128>(0x1p-94));
    EXPECT_EQ(a[0], natural_log_table::kLn2Hi);
    // 42 significant bits at most: times 2^11 the products stay exact.
    EXPECT_EQ(std::ldexp(a[0], 42), std::floor(std::ldexp(a[0], 42)));
    EXPECT_EQ(std::ldexp(a[1], 84), std::floor(std::ldexp(a[1], 84)));
    EXPECT_LT(std::fabs(std::ldexp(a[1], 84)), 0x1p42);
    for (int k = 3; k <= 17; ++k) {
        const double* c = natural_log_table::kLog1pCoefficients[k - 3];
        const __float128 want = static_cast<__float128>((k % 2 == 0) ? -1 : 1) / k;
        EXPECT_TRUE(fabsq(static_cast<__float128>(c[0]) + c[1] - want) <= static_cast<__float128>(0x1p-106) * fabsq(want))
            << k;
    }
}
#endif

}  // namespace
