// How random integers become fractions and how computed doubles become
// samples. Every operation here is one IEEE double operation, rounded once,
// in the order written: another grouping changes some samples.
#pragma once

#include <cstdint>

// The double nearest to 1/32767 (it lies just below it).
constexpr double kUnitScale = 3.051850947599719e-05;
// The double nearest to 2/32767, exactly twice kUnitScale.
constexpr double kSignedUnitScale = 6.103701895199438e-05;

// r / 32767 as a double: 0.0 for r = 0, exactly 1.0 for r = 32767.
inline double unit_value(int32_t r) { return static_cast<double>(r) * kUnitScale; }

// r * a / 32767 + b, multiplying by a first (exact, r * a is a small integer).
inline double scaled_unit_value(int32_t r, double a, double b)
{
    return static_cast<double>(r) * a * kUnitScale + b;
}

// 2r / 32767 - 1: exactly -1.0 for r = 0 and +1.0 for r = 32767, never 0.
inline double signed_unit_value(int32_t r) { return static_cast<double>(r) * kSignedUnitScale - 1.0; }

// Truncation toward zero, keeping the low 16 bits. Every value the filter
// converts lies within a few thousand of zero, so the 32-bit truncation
// gives the same sample as a 64-bit one would.
inline int16_t truncate_to_sample(double value)
{
    return static_cast<int16_t>(static_cast<int32_t>(value));
}

// floor(r * slide_groups / 32767), worked out as the window placement has
// always done it: the exact product times -1/32767, truncated and negated.
inline int32_t window_start_groups(int32_t r, int32_t slide_groups)
{
    const double product = static_cast<double>(r) * static_cast<double>(slide_groups);
    return -static_cast<int32_t>(product * -kUnitScale);
}
