// The film-grain parameters of an AV1 stream that make a decoder synthesise
// grain with a chosen standard deviation and neighbour correlation, found
// by closed forms from how the decoder builds its grain (no fitting):
//
// - it draws Gaussian values of deviation kTemplateSd (in 8-bit codes at
//   any depth) into a template and runs a causal autoregressive filter
//   over it; the separable filter x = a left + b up - ab upleft + e has
//   correlation a^|dx| b^|dy| and multiplies the variance by
//   1 / ((1 - a^2)(1 - b^2));
// - it scales each value by a piecewise-linear function of the pixel's
//   intensity and shifts right by scaling_shift: a flat function of value y
//   gives a deviation of sd_template * y / 2^scaling_shift, the same at
//   every intensity, as painted grain has.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrik::grain_table {

// Deviation of the decoder's Gaussian values, in 8-bit codes (the
// sequence it draws from has 31.96 at 8 bits, four times that at 10).
constexpr double kTemplateSd = 31.96;

// How the painted noise of neighbouring pixels is related: independent,
// summed over horizontal pairs (correlation 1/2 horizontally), or over
// 2x2 blocks (1/2 horizontally and vertically, 1/4 diagonally).
enum class Texture { white, pair, box };

// A plane's noise at the plane's own resolution.
struct PlaneNoise {
    double sd = 0.0;      // in 8-bit codes
    double corr_h = 0.0;  // lag-1 correlation between horizontal neighbours
    double corr_v = 0.0;  // lag-1 correlation between vertical neighbours
};

// Noise of `texture` with deviation `sd` per pixel, averaged over blocks of
// 2^shift_x by 2^shift_y pixels (chroma of a subsampled layout): white
// noise keeps 1/2 of its variance per halved direction and stays white; a
// direction summed over pairs keeps 3/4 and its correlation falls from 1/2
// to 1/6. Directions are independent, so box noise stays separable.
PlaneNoise averaged_noise(Texture texture, double sd, int shift_x, int shift_y);

// What the table is asked to reproduce.
struct GrainRequest {
    Texture texture = Texture::white;
    double luma_sd = 0.0;    // per pixel, in codes of an 8-bit scale
    double chroma_sd = 0.0;  // per pixel before averaging to the layout, 8-bit scale
    int shift_x = 1, shift_y = 1;  // chroma subsampling (log2): 4:2:0 is 1, 1; 4:4:4 is 0, 0
    bool mono = false;             // no chroma planes
    int depth = 8;                 // of the stream: the decoder rounds its grain to its codes
};

// Variance, in 8-bit codes squared, that the decoder's last step adds to
// its grain at `depth` bits: each scaled value is rounded to a code, an
// error spread evenly over one code (1/12 code^2). The parameters aim at
// the deviation asked for less this, so that the grain as decoded has it.
double decoder_rounding_variance(int depth);

using ScalingPoint = std::array<int, 2>;  // intensity 0-255, scaling value 0-255

// libaom's film-grain parameter set, each field as the bitstream stores it
// (multipliers plus 128, offsets plus 256).
struct FilmGrainParams {
    int ar_coeff_lag = 0;
    int ar_coeff_shift = 7;
    int grain_scale_shift = 0;
    int scaling_shift = 8;
    int chroma_scaling_from_luma = 0;
    int overlap_flag = 1;
    int cb_mult = 192, cb_luma_mult = 128, cb_offset = 256;  // chroma indexes its own scaling by its own value
    int cr_mult = 192, cr_luma_mult = 128, cr_offset = 256;
    std::vector<ScalingPoint> y_points, cb_points, cr_points;
    std::vector<int> ar_y, ar_cb, ar_cr;  // 2L(L+1), and one more each for chroma (the luma weight)
};

// The parameters for a request. White grain gets lag 0; correlated grain
// lag 1 with the separable coefficients; the largest ar_coeff_shift and
// scaling_shift that keep every coefficient in -128..127 and every scaling
// value in 0..255, so that the values keep the finest steps.
FilmGrainParams film_grain_params(const GrainRequest& request);

// The grain the decoder synthesises from `params` for plane 0 (Y), 1 (Cb)
// or 2 (Cr), by the same closed forms: what the parameters mean, in 8-bit
// codes, before the decoder's final rounding (decoder_rounding_variance).
PlaneNoise synthesized_noise(const FilmGrainParams& params, int plane);

// One time segment of a table: start <= t < end in 1/10,000,000 s.
struct GrainSegment {
    int64_t start = 0;
    int64_t end = 0;
    uint16_t seed = 0;
    FilmGrainParams params;
};

constexpr int64_t kTicksPerSecond = 10000000;

}  // namespace tavrik::grain_table
