/*
 * Accumulates per-component statistics of the filter's per-pixel change, after minus before, over
 * the visible part of each frame added.
 */
#include "noise_stats.h"

#include <cmath>

namespace tavrik {

void ComponentStats::add(int32_t value) {
    // The first value sets both min and max, so their initial zeros are never compared.
    if (count == 0 || value < min) min = value;
    if (count == 0 || value > max) max = value;
    ++count;
    sum += value;
    sum_squares += static_cast<double>(value) * value;
}

double ComponentStats::mean() const { return count ? sum / count : 0.0; }

double ComponentStats::sd() const {
    if (count == 0) return 0.0;
    const double m = mean();
    // Variance is the mean of squares minus the squared mean; rounding can leave it slightly
    // negative, which gives 0.
    const double variance = sum_squares / count - m * m;
    return variance > 0 ? std::sqrt(variance) : 0.0;
}

void NoiseStats::add_frame(const PIXEL_YC* before, const PIXEL_YC* after, int32_t w, int32_t h,
                           int32_t stride) {
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * stride + x;
            component[0].add(after[i].y - before[i].y);
            component[1].add(after[i].cb - before[i].cb);
            component[2].add(after[i].cr - before[i].cr);
        }
    }
}

}  // namespace tavrik
