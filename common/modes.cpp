#include "common/modes.h"

namespace tavrik {

namespace {

// Uniform noise of strength s has a variance of (4/3) s^2 in all three
// textures, so its standard deviation is sqrt(4/3) s.
constexpr double kUniformSd = 1.1547005383792515;
constexpr double kGaussSd = 1.0;
// Mean absolute value per unit of deviation: uniform on +-2s, 2 sqrt(2) s
// times a sum of two uniforms less 1 (triangular), 2s times a sum of four
// less 2 (7/15 on average), and any Gaussian.
constexpr double kUniformAbs = 0.8660254037844386;      // sqrt(3)/2
constexpr double kUniformPairAbs = 0.816496580927726;   // sqrt(2/3)
constexpr double kUniformBoxAbs = 0.8082903768654761;   // 7 sqrt(3)/15
constexpr double kGaussAbs = 0.7978845608028654;        // sqrt(2/pi)

const ModeInfo kModes[kModeCount] = {
    {"off", "off: frames pass through untouched (and the filter frees its memory)", 0.0, NoiseTexture::none, 0.0},
    {"dither",
     "temporal dither: adds 0 to 18 to each sample, changing from frame to frame; "
     "strengths unused",
     0.0, NoiseTexture::none, 0.0},
    {"uniform", "uniform noise, white: sd = 1.155 x strength", kUniformSd, NoiseTexture::white, kUniformAbs},
    {"uniform-pair", "uniform noise, summed over horizontal neighbours: sd = 1.155 x strength",
     kUniformSd, NoiseTexture::pair, kUniformPairAbs},
    {"uniform-box", "uniform noise, summed over 2x2 blocks: sd = 1.155 x strength", kUniformSd,
     NoiseTexture::box, kUniformBoxAbs},
    {"gauss", "Gaussian noise, white: sd = strength", kGaussSd, NoiseTexture::white, kGaussAbs},
    {"gauss-pair", "Gaussian noise, summed over horizontal neighbours: sd = strength", kGaussSd,
     NoiseTexture::pair, kGaussAbs},
    {"gauss-box", "Gaussian noise, summed over 2x2 blocks: sd = strength", kGaussSd, NoiseTexture::box, kGaussAbs},
};

}  // namespace

const ModeInfo& mode_info(int mode) {
    static const ModeInfo kUnknown = {"unknown", "not a mode of this filter", 0.0, NoiseTexture::none, 0.0};
    return (mode >= 0 && mode < kModeCount) ? kModes[mode] : kUnknown;
}

std::string settings_caption(const std::array<int32_t, 3>& tracks) {
    const std::string mode = "MODE " + std::to_string(tracks[0]) + " " + mode_info(tracks[0]).short_name;
    // Off and the dither use no strengths: none are shown.
    if (mode_info(tracks[0]).texture == NoiseTexture::none) return mode;
    return mode + "  Y " + std::to_string(tracks[1]) + "  C " + std::to_string(tracks[2]);
}

}  // namespace tavrik
