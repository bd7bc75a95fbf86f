/*
 * Turns the host's raw item values into the filter's integer settings. Out-of-range modes are
 * clamped and the strength sliders are rounded.
 */
#include "exedit2/track_settings.h"

#include <cmath>

namespace {

int32_t slider_to_int(double value, int32_t maximum)
{
    if (!(value > 0.0))  // also NaN
        return 0;
    if (value >= maximum)
        return maximum;
    // Rounds halves up: 0.4 gives 0, 2.5 gives 3.
    return static_cast<int32_t>(std::floor(value + 0.5));
}

} // namespace

TrackValues track_values_from_items(int32_t mode, double strength_y, double strength_c)
{
    return TrackValues{mode < 0 ? 0 : mode > 7 ? 7 : mode, slider_to_int(strength_y, 256),
                       slider_to_int(strength_c, 256)};
}
