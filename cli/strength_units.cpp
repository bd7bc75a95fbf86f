#include "cli/strength_units.h"

#include <cmath>
#include <cstdio>

#include "pixels/convert.h"
#include "common/error.h"
#include "common/modes.h"

namespace tavrik {

namespace {

std::string fixed(double v, int decimals) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    return buffer;
}

double sd_per_strength(int32_t mode) {
    const double sd = mode_info(mode).sd_per_strength;
    return sd > 0 ? sd : 1.0;
}

std::string range_name(const FrameFormat& f) { return f.full_range ? "full-range" : "limited-range"; }

}  // namespace

const std::vector<GrainPreset>& grain_presets() {
    // Chosen from pictures of the built-in test picture and the demo clip
    // (tavrik preview --strengths): light shows as a fine texture on flat
    // areas only, medium as clear grain everywhere, heavy as a strong,
    // film-like grain that still keeps fine detail readable.
    static const std::vector<GrainPreset> presets = {
        {"light", 1.0},
        {"medium", 2.0},
        {"heavy", 4.0},
    };
    return presets;
}

std::string grain_preset_names() {
    std::string list;
    const auto& presets = grain_presets();
    for (size_t i = 0; i < presets.size(); ++i)
        list += (i == 0 ? "" : i + 1 == presets.size() ? " or " : ", ") + std::string(presets[i].name);
    return list;
}

const GrainPreset& find_grain_preset(const std::string& name) {
    for (const GrainPreset& p : grain_presets())
        if (name == p.name) return p;
    throw UsageError("--preset takes " + grain_preset_names() + " (not '" + name + "')");
}

int32_t strength_for_grain(int32_t mode, double sd_codes) {
    return static_cast<int32_t>(std::lround(sd_codes * kUnitsPerLimitedLumaCode / sd_per_strength(mode)));
}

double max_grain(int32_t mode, int32_t max_strength) {
    // strength_for_grain rounds to the nearest: up to half a strength more.
    const double most = (max_strength + 0.5) * sd_per_strength(mode) / kUnitsPerLimitedLumaCode;
    return std::floor(most * 10) / 10;
}

int32_t chroma_for_luma(int32_t luma) { return (luma + 1) / 2; }

double grain_sd_in_codes(int32_t mode, int32_t strength, int plane, const FrameFormat& format) {
    const SampleScale scale = sample_scale(plane, format);
    return mode_info(mode).sd_per_strength * strength * static_cast<double>(scale.range) /
           static_cast<double>(scale.units);
}

std::string strengths_meaning(const std::array<int32_t, 3>& tracks, const FrameFormat& output) {
    const int32_t mode = tracks[0];
    const std::string head = "mode " + std::to_string(mode) + " " + mode_info(mode).short_name + ": ";
    const std::string codes = "codes of the " + std::to_string(output.depth) + "-bit " + range_name(output) + " output";
    if (mode == 0) return head + "frames pass through unchanged, converted to the output";
    if (mode == 1) {
        const SampleScale y = sample_scale(0, output);
        const double most = kDitherMax * static_cast<double>(y.range) / static_cast<double>(y.units);
        return head + "adds 0 to " + std::to_string(kDitherMax) + " filter units (0 to " + fixed(most, 2) +
               " luma " + codes + ") to every sample, anew each frame; strengths unused";
    }
    std::string line = head + "luma grain sd " + fixed(grain_sd_in_codes(mode, tracks[1], 0, output), 2) +
                       " codes (strength " + std::to_string(tracks[1]) + ")";
    if (output.colour_plane_count() > 1)
        line += ", chroma sd " + fixed(grain_sd_in_codes(mode, tracks[2], 1, output), 2) + " codes (strength " +
                std::to_string(tracks[2]) + ")";
    return line + ", per pixel, in " + codes;
}

bool dither_can_change(const FrameFormat& input, int output_depth) {
    // The dither moves a sample by the source's own position within an
    // output code; at the input's depth or a deeper one every source code
    // is an output code exactly, with nothing to dither.
    return output_depth < input.depth;
}

std::string dither_warning(const std::array<int32_t, 3>& tracks, const FrameFormat& input, int output_depth) {
    if (tracks[0] != 1 || dither_can_change(input, output_depth)) return "";
    return "mode 1 cannot change this output: it dithers to an output depth below the input's (give --depth; "
           "the input has " + std::to_string(input.depth) + " bits)";
}

std::vector<std::string> settings_warnings(const std::array<int32_t, 3>& tracks, bool strengths_given) {
    std::vector<std::string> warnings;
    const int32_t mode = tracks[0];
    if (mode >= 2 && tracks[1] == 0 && tracks[2] == 0)
        warnings.push_back("mode " + std::to_string(mode) +
                           " with both strengths 0 adds no noise (give --luma and --chroma, --grain or --preset)");
    if ((mode == 0 || mode == 1) && strengths_given)
        warnings.push_back("mode " + std::to_string(mode) +
                           " uses no strengths: --luma, --chroma, --grain and --preset change nothing");
    return warnings;
}

}  // namespace tavrik
