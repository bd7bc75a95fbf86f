#include "generators/gauss_source.h"

#include <cmath>

#include "core/conversions.h"
#include "math/natural_log.h"

double gauss_sample(RandomSource& random, GaussState& state, double scale)
{
    if (state.has_spare) {
        state.has_spare = false;
        return scale * state.spare;
    }
    double a;
    double b;
    double s;
    // A coordinate is never exactly 0, so s is never 0 and the logarithm
    // below is always finite.
    do {
        a = signed_unit_value(random15(random));
        b = signed_unit_value(random15(random));
        s = b * b + a * a;
    } while (!(s < 1.0));
    // The library's logarithm differs between platforms in the last bit;
    // natural_log is correctly rounded and the same on every build.
    const double f = std::sqrt(-2.0 * natural_log(s) / s);
    state.spare = f * b;
    state.has_spare = true;
    return (f * a) * scale;
}
