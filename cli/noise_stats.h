// What the filter added to a frame, per component, in the filter's units:
// the records after func_proc minus the records before it.
#pragma once

#include <cstdint>

#include "core/filter_types.h"

namespace tavrik {

struct ComponentStats {
    int64_t count = 0;
    double sum = 0.0;
    double sum_squares = 0.0;
    int32_t min = 0;
    int32_t max = 0;

    void add(int32_t value);
    double mean() const;
    double sd() const;  // population standard deviation
};

struct NoiseStats {
    ComponentStats component[3];  // Y, Cb, Cr
    // Adds the differences of the visible part (w x h) of a frame.
    void add_frame(const PIXEL_YC* before, const PIXEL_YC* after, int32_t w, int32_t h,
                   int32_t stride);
};

}  // namespace tavrik
