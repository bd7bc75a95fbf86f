// The three sliders as the filter reads them: the host stores doubles in
// the items, which become the filter's integer settings.
#pragma once

#include "filter/filter_record.h"

// Each value rounded to the nearest whole number (halves up) and clamped to
// its slider's range: mode 0 to 7, strengths 0 to 256. NaN counts as 0.
TrackValues track_values_from_sliders(double mode, double strength_y, double strength_c);
