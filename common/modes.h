// What each of the filter's eight modes does, in the words `tavrik info`
// and `tavrik demo` show, and the standard deviation of the noise that each
// noise mode gives for a strength (in the filter's units).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tavrik {

// How the noise of neighbouring pixels is related: independent (white),
// summed over horizontal pairs (correlation 1/2 between horizontal
// neighbours) or over 2x2 blocks (1/2 between horizontal and vertical
// neighbours, 1/4 between diagonal ones). Averaging chroma down to a
// subsampled layout keeps more of correlated noise.
enum class NoiseTexture { none, white, pair, box };

struct ModeInfo {
    const char* short_name;   // for file names and the contact sheet
    const char* description;  // one line for `tavrik info`
    // Standard deviation of the added noise per unit of strength; 0 for the
    // modes that add no noise field (off, dither).
    double sd_per_strength;
    NoiseTexture texture;
    // Mean absolute value of the noise per unit of its deviation (sqrt(2/pi)
    // for Gaussian noise): how much truncating each value toward zero takes
    // off its variance, about that much times the deviation.
    double mean_abs_per_sd;
};

constexpr int kModeCount = 8;
const ModeInfo& mode_info(int mode);

// "MODE 5 gauss  Y 20  C 10": a caption for pictures made with these
// trackbar values (mode, luma strength, chroma strength); "MODE 1 dither"
// for the modes that use no strengths.
std::string settings_caption(const std::array<int32_t, 3>& tracks);

// Amount the temporal dither (mode 1) adds to a sample, in filter units.
constexpr int kDitherMin = 0;
constexpr int kDitherMax = 18;

}  // namespace tavrik
