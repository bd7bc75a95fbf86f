// The items as the filter reads them: the host stores the chosen mode's
// value in the MODE list and doubles in the strength sliders, which become
// the filter's integer settings.
#pragma once

#include "filter/filter_record.h"

// The mode clamped to 0 to 7; each strength rounded to the nearest whole
// number (halves up) and clamped to 0 to 256, NaN counting as 0.
TrackValues track_values_from_items(int32_t mode, double strength_y, double strength_c);
