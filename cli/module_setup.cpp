/*
 * Turns the parsed options into the module's three trackbar values and its seed. resolve_tracks
 * fills unset values from the module's defaults, derives luma and chroma from a grain size, and
 * lets the module check the result. apply_filter_options sets them. warn_about_settings reads the
 * module's current trackbars, so it reflects the options only when called after
 * apply_filter_options.
 */
#include "cli/module_setup.h"

#include <cstdio>

#include "common/error.h"
#include "cli/strength_units.h"
#include "common/warning.h"

namespace tavrik {

std::unique_ptr<FilterModule> open_module(const std::string& path) {
    return std::make_unique<FilterModule>(path.empty() ? default_module_path() : path);
}

bool strengths_given(const FilterOptions& options) {
    return options.luma || options.chroma || options.grain || options.preset;
}

std::array<int32_t, 3> resolve_tracks(const FilterModule& module, const FilterOptions& options) {
    // A preset only names a grain size, so giving both is rejected before either is used.
    if (options.grain && options.preset) throw UsageError("--grain and --preset both choose the grain; give one");
    std::optional<double> grain = options.grain;
    if (options.preset) grain = find_grain_preset(*options.preset).luma_sd_codes;
    // The preset is folded into the grain first, so the message names whichever of the two was
    // given.
    if (grain && options.luma)
        throw UsageError(std::string(options.preset ? "--preset" : "--grain") +
                         " and --luma both set the luma strength; give one");
    std::array<int32_t, 3> values{};
    const std::optional<int32_t> given[3] = {options.mode, options.luma, options.chroma};
    // Index 0 is the mode, 1 luma and 2 chroma; each unset one takes the module's default.
    for (int i = 0; i < 3; ++i) values[i] = given[i] ? *given[i] : module.track_default(i);
    if (grain) {
        // Luma depends on the mode, so the mode is settled first; an explicit --mode is kept.
        if (!options.mode) values[0] = kGrainDefaultMode;
        values[1] = strength_for_grain(values[0], *grain);
        // Only the upper bound is checked here, so the message can speak in grain codes;
        // check_tracks does the other checks.
        if (values[1] > module.track_max(1)) {
            // In the words of --grain's help: the most grain the mode makes.
            char most[32];
            std::snprintf(most, sizeof most, "%.1f", max_grain(values[0], module.track_max(1)));
            char asked[32];
            std::snprintf(asked, sizeof asked, "%g", *grain);
            throw UsageError((options.preset ? "--preset " + *options.preset : "--grain " + std::string(asked)) +
                             " is more grain than mode " + std::to_string(values[0]) + " makes: at most " + most +
                             " codes (luma strength " + std::to_string(module.track_max(1)) + ")");
        }
        // An explicit --chroma wins over the derived one.
        if (!options.chroma) values[2] = chroma_for_luma(values[1]);
    }
    module.check_tracks(values);
    return values;
}

void apply_filter_options(FilterModule& module, const FilterOptions& options) {
    module.set_tracks(resolve_tracks(module, options));
    if (options.seed) module.set_seed(*options.seed);
}

void warn_about_settings(const FilterModule& module, const FilterOptions& options) {
    for (const std::string& w : settings_warnings(module.tracks(), strengths_given(options)))
        warn(w);
}

}  // namespace tavrik
