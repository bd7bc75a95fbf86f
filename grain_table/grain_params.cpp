#include "grain_table/grain_params.h"

#include <algorithm>
#include <cmath>

namespace tavrik::grain_table {

namespace {

// Variance kept and lag-1 correlation of one direction of the noise, when
// n = 2^shift neighbours along it are averaged into one sample. Summed
// noise is a moving sum of two (correlation 1/2 to the next, 0 beyond):
// the mean of n has variance (2n - 1) / n^2 and shares one pair with the
// next block's mean, a covariance of (1/2) / n^2.
struct Direction {
    double variance;
    double correlation;
};

Direction averaged_direction(bool summed, int shift) {
    const double n = static_cast<double>(1 << shift);
    if (!summed) return {1.0 / n, 0.0};
    return {(2.0 * n - 1.0) / (n * n), 0.5 / (2.0 * n - 1.0)};
}

int clamp_int(long value, int low, int high) { return static_cast<int>(std::min<long>(high, std::max<long>(low, value))); }

// Variance the autoregressive filter x = a left + b up - ab upleft + e
// gives per unit of the innovation's variance.
double ar_gain(double a, double b) { return 1.0 / ((1.0 - a * a) * (1.0 - b * b)); }

// Lag-1 coefficients in the format's order: the row above from left to
// right, then the pixel to the left.
std::vector<int> lag1_coefficients(int left, int up, int up_left) { return {up_left, up, 0, left}; }

}  // namespace

double decoder_rounding_variance(int depth) {
    const double code = std::ldexp(1.0, 8 - depth);  // one code of the stream in 8-bit codes
    return code * code / 12.0;
}

// The deviation to synthesise so that the decoded grain, rounded, has `sd`.
double before_rounding(double sd, int depth) {
    const double v = sd * sd - decoder_rounding_variance(depth);
    return v > 0.0 ? std::sqrt(v) : 0.0;
}

PlaneNoise averaged_noise(Texture texture, double sd, int shift_x, int shift_y) {
    const Direction h = averaged_direction(texture != Texture::white, shift_x);
    const Direction v = averaged_direction(texture == Texture::box, shift_y);
    return {sd * std::sqrt(h.variance * v.variance), h.correlation, v.correlation};
}

FilmGrainParams film_grain_params(const GrainRequest& request) {
    FilmGrainParams p;
    PlaneNoise luma = averaged_noise(request.texture, request.luma_sd, 0, 0);
    PlaneNoise chroma = averaged_noise(request.texture, request.chroma_sd, request.shift_x, request.shift_y);
    luma.sd = before_rounding(luma.sd, request.depth);
    chroma.sd = before_rounding(chroma.sd, request.depth);
    const bool has_chroma = !request.mono && chroma.sd > 0.0;

    // Coefficients: white grain needs none (lag 0, 4 bytes fewer per
    // coefficient row); otherwise the largest shift at which every
    // coefficient fits a signed byte keeps them finest.
    p.ar_coeff_lag = request.texture == Texture::white ? 0 : 1;
    double gain_y = 1.0, gain_c = 1.0;
    if (p.ar_coeff_lag == 1) {
        const double wanted[] = {luma.corr_h, luma.corr_v, luma.corr_h * luma.corr_v,
                                 chroma.corr_h, chroma.corr_v, chroma.corr_h * chroma.corr_v};
        p.ar_coeff_shift = 6;
        for (int shift = 9; shift >= 6; --shift) {
            bool fits = true;
            for (double c : wanted) fits = fits && std::lround(c * (1 << shift)) <= 127;
            if (fits) {
                p.ar_coeff_shift = shift;
                break;
            }
        }
        const double unit = 1 << p.ar_coeff_shift;
        auto coefficients = [&](const PlaneNoise& n, double& gain) {
            const int left = clamp_int(std::lround(n.corr_h * unit), -128, 127);
            const int up = clamp_int(std::lround(n.corr_v * unit), -128, 127);
            const int up_left = clamp_int(-std::lround(n.corr_h * n.corr_v * unit), -128, 127);
            gain = ar_gain(left / unit, up / unit);
            return lag1_coefficients(left, up, up_left);
        };
        p.ar_y = coefficients(luma, gain_y);
        p.ar_cb = coefficients(chroma, gain_c);
        p.ar_cb.push_back(0);  // no share of the luma grain
        p.ar_cr = p.ar_cb;
    } else {
        p.ar_cb = {0};
        p.ar_cr = {0};
    }

    // Scaling values per unit of 2^scaling_shift: the target deviation over
    // the filter's output deviation before scaling.
    const double per_unit_y = luma.sd / (kTemplateSd * std::sqrt(gain_y));
    const double per_unit_c = has_chroma ? chroma.sd / (kTemplateSd * std::sqrt(gain_c)) : 0.0;
    p.scaling_shift = 8;
    for (int shift = 11; shift >= 8; --shift)
        if (std::lround(per_unit_y * (1 << shift)) <= 255 && std::lround(per_unit_c * (1 << shift)) <= 255) {
            p.scaling_shift = shift;
            break;
        }
    const int value_y = clamp_int(std::lround(per_unit_y * (1 << p.scaling_shift)), 0, 255);
    const int value_c = clamp_int(std::lround(per_unit_c * (1 << p.scaling_shift)), 0, 255);
    // Flat over intensity: the same value at both ends. Subsampled chroma
    // can be signalled only with luma points, so luma gets a zero scaling
    // function then rather than none.
    const bool chroma_points = has_chroma && value_c > 0;
    if (value_y > 0 || chroma_points) p.y_points = {{0, value_y}, {255, value_y}};
    if (chroma_points) p.cb_points = p.cr_points = {{0, value_c}, {255, value_c}};
    return p;
}

PlaneNoise synthesized_noise(const FilmGrainParams& params, int plane) {
    const std::vector<ScalingPoint>& points = plane == 0 ? params.y_points : plane == 1 ? params.cb_points : params.cr_points;
    const std::vector<int>& ar = plane == 0 ? params.ar_y : plane == 1 ? params.ar_cb : params.ar_cr;
    if (points.empty()) return {};
    double a = 0.0, b = 0.0;
    if (params.ar_coeff_lag == 1 && ar.size() >= 4) {
        const double unit = 1 << params.ar_coeff_shift;
        a = ar[3] / unit;
        b = ar[1] / unit;
    }
    const double template_sd = kTemplateSd / (1 << params.grain_scale_shift);
    const double sd = template_sd * std::sqrt(ar_gain(a, b)) * points[0][1] / (1 << params.scaling_shift);
    return {sd, a, b};
}

}  // namespace tavrik::grain_table
