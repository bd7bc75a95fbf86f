// log(x) from libquadmath's __float128 logq, rounded to a double, with how
// far the quad value lies from the nearest rounding midpoint. A check of
// natural_log (tests and the domain checker), not part of the filter:
// include it only where libquadmath is linked.
#pragma once

#include <quadmath.h>

#include <cmath>
#include <limits>

namespace natural_log_quad {

struct RoundedLog {
    double value;           // logq(x) rounded to nearest double
    double midpoint_ulps;   // distance from the nearest midpoint, in units in the last place
    bool decided;           // logq's own error (about 2^-109 relative) cannot move it across
};

inline RoundedLog rounded_log(double x)
{
    const __float128 y = logq(static_cast<__float128>(x));
    const double d = static_cast<double>(y);
    if (static_cast<__float128>(d) == y)
        return {d, std::numeric_limits<double>::infinity(), true};
    const double neighbour = std::nextafter(d, y > d ? std::numeric_limits<double>::infinity()
                                                     : -std::numeric_limits<double>::infinity());
    const __float128 midpoint = (static_cast<__float128>(d) + neighbour) / 2;
    const __float128 distance = fabsq(y - midpoint);
    const double ulp = std::fabs(neighbour - d);
    return {d, static_cast<double>(distance / ulp), distance > fabsq(y) * static_cast<__float128>(0x1p-109)};
}

} // namespace natural_log_quad
