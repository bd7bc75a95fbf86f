#include "pictures/noise_stats.h"

#include <cmath>

#include "pixels/convert.h"

namespace tavrik {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Correlation between the noise of two pixels dx, dy apart.
double correlation(NoiseTexture texture, int dx, int dy) {
    dx = std::abs(dx);
    dy = std::abs(dy);
    if (dx == 0 && dy == 0) return 1.0;
    switch (texture) {
        case NoiseTexture::pair: return (dx == 1 && dy == 0) ? 0.5 : 0.0;
        case NoiseTexture::box:
            if (dx > 1 || dy > 1) return 0.0;
            return (dx == 1 && dy == 1) ? 0.25 : 0.5;
        default: return 0.0;
    }
}

// Variance left after averaging a block of sx x sy pixels, per unit of the
// pixels' variance: the mean correlation over all pairs of the block.
double block_average_factor(NoiseTexture texture, int sx, int sy) {
    double sum = 0.0;
    for (int y1 = 0; y1 < sy; ++y1)
        for (int x1 = 0; x1 < sx; ++x1)
            for (int y2 = 0; y2 < sy; ++y2)
                for (int x2 = 0; x2 < sx; ++x2) sum += correlation(texture, x1 - x2, y1 - y2);
    const double n = static_cast<double>(sx) * sy;
    return sum / (n * n);
}

// E[d(1 - d)], d the fractional part of Gaussian noise of deviation `sd`
// codes. Wide noise: from the Fourier series of d(1 - d), 1/6 minus the sum
// of cos(2 pi k d) / (pi k)^2, whose terms vanish fast. Narrow noise: by
// integrating over the noise's density, which lies within a code or two.
double rounding_variance(double sd) {
    if (sd <= 0.0) return 0.0;
    if (sd >= 0.25) {
        double v = 1.0 / 6.0;
        for (int k = 1; k <= 16; ++k)
            v -= std::exp(-2.0 * kPi * kPi * k * k * sd * sd) / (kPi * kPi * k * k);
        return v;
    }
    const int steps = 4000;
    const double half_width = 8.0 * sd, step = 2.0 * half_width / steps;
    double v = 0.0;
    for (int i = 0; i < steps; ++i) {
        const double x = -half_width + (i + 0.5) * step;
        const double d = x - std::floor(x);
        v += d * (1.0 - d) * std::exp(-0.5 * x * x / (sd * sd));
    }
    return v * step / (sd * std::sqrt(2.0 * kPi));
}

}  // namespace

void ComponentStats::add(double value) {
    ++count;
    sum += value;
    sum_squares += value * value;
}

double ComponentStats::mean() const { return count ? sum / count : 0.0; }

double ComponentStats::sd() const {
    if (count == 0) return 0.0;
    const double m = mean();
    const double variance = sum_squares / count - m * m;
    return variance > 0 ? std::sqrt(variance) : 0.0;
}

void WrittenNoise::add_frame(const Frame& filtered, const Frame& plain, const FrameFormat& format) {
    const int planes = format.plane_count() < 3 ? format.plane_count() : 3;
    for (int p = 0; p < planes; ++p) {
        const SampleScale s = sample_scale(p, format);
        const double units_per_code = static_cast<double>(s.units) / static_cast<double>(s.range);
        const size_t n = format.plane_samples(p);
        for (size_t i = 0; i < n; ++i)
            component[p].add((int32_t{filtered.planes[p][i]} - int32_t{plain.planes[p][i]}) * units_per_code);
    }
}

double expected_written_sd(const ModeInfo& mode, int32_t strength, int plane, const FrameFormat& format) {
    const double sd = mode.sd_per_strength * strength;
    if (sd <= 0.0) return 0.0;
    const int sx = plane > 0 ? format.chroma_step_x() : 1;
    const int sy = plane > 0 ? format.chroma_step_y() : 1;
    // Truncation errors of neighbouring values are nearly independent, so
    // their 1/3 shrinks with the number of pixels averaged.
    const double kept = block_average_factor(mode.texture, sx, sy);
    const double variance = kept * (sd * sd - mode.mean_abs_per_sd * sd) + 1.0 / (3.0 * sx * sy);
    const SampleScale s = sample_scale(plane, format);
    const double units_per_code = static_cast<double>(s.units) / static_cast<double>(s.range);
    const double in_codes = std::sqrt(variance > 0.0 ? variance : 0.0) / units_per_code;
    return std::sqrt(in_codes * in_codes + rounding_variance(in_codes)) * units_per_code;
}

}  // namespace tavrik
