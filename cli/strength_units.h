// Strengths in the units people think in. The filter's trackbars are in its
// own units (luma 0..4096 is black..white: one 8-bit code of limited range
// is 4096/219, about 18.7 units); these turn a grain size in 8-bit codes
// into the nearest strength for a mode, name the presets, say what chosen
// strengths mean in an output's codes, and find the settings that do
// nothing or less than a user may think.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/y4m.h"

namespace tavrik {

// Filter units in one 8-bit luma code of limited range.
constexpr double kUnitsPerLimitedLumaCode = 4096.0 / 219.0;

// The mode a grain size or preset chooses when no --mode is given:
// Gaussian noise, white.
constexpr int32_t kGrainDefaultMode = 5;

// A named grain size: the luma grain's standard deviation in 8-bit codes.
struct GrainPreset {
    const char* name;
    double luma_sd_codes;
};
const std::vector<GrainPreset>& grain_presets();
// The preset of that name, or UsageError listing the names.
const GrainPreset& find_grain_preset(const std::string& name);
// "light, medium or heavy".
std::string grain_preset_names();

// The nearest strength whose luma grain in `mode` has a standard deviation
// of `sd_codes` 8-bit codes of limited range (modes without a noise field
// count as Gaussian). May be above the filter's range: the caller checks.
int32_t strength_for_grain(int32_t mode, double sd_codes);
// The most grain --grain takes for `mode` with strengths up to
// `max_strength`, to one decimal (rounded down): 13.7 codes in the
// Gaussian modes and 15.8 in the uniform ones at 256.
double max_grain(int32_t mode, int32_t max_strength);
// The chroma strength that goes with a luma strength chosen by grain size
// or preset, when --chroma is not given: half of it, rounded.
int32_t chroma_for_luma(int32_t luma);

// Standard deviation in codes of `format` of the noise a strength gives in
// `mode` (0 for modes without a noise field), per pixel, for luma (plane 0)
// or chroma (plane 1).
double grain_sd_in_codes(int32_t mode, int32_t strength, int plane, const FrameFormat& format);

// One line on what the trackbar values (mode, luma, chroma) do to frames
// written as `output`, in its codes: "mode 5 gauss: luma grain sd 2.14
// codes (strength 40), chroma sd 1.09 codes (strength 20), per pixel, in
// codes of the 8-bit limited-range output".
std::string strengths_meaning(const std::array<int32_t, 3>& tracks, const FrameFormat& output);

// Whether mode 1 can change anything in frames of `input` written at
// `output_depth`: only when the output is shallower than the input (the
// dither works on the source's position within an output code).
bool dither_can_change(const FrameFormat& input, int output_depth);

// The warnings the settings deserve whatever the frames, each one line: a
// noise mode with both strengths 0, strengths given to mode 0 or 1.
std::vector<std::string> settings_warnings(const std::array<int32_t, 3>& tracks, bool strengths_given);
// The warning for mode 1 where it cannot change the output; empty if none.
std::string dither_warning(const std::array<int32_t, 3>& tracks, const FrameFormat& input, int output_depth);

}  // namespace tavrik
