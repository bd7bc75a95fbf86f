// Opening the module for a command and setting its trackbars from options.
#pragma once

#include <array>
#include <memory>

#include "cli/commands.h"
#include "pipeline/filter_module.h"

namespace tavrik {

std::unique_ptr<FilterModule> open_module(const std::string& path);

// The trackbar values the options choose: module defaults for unset values;
// a grain size (--grain or --preset) gives the luma strength for the mode
// (mode 5 when none is given) and half of it to chroma unless --chroma is
// given. Throws UsageError for conflicting options and values outside the
// module's ranges.
std::array<int32_t, 3> resolve_tracks(const FilterModule& module, const FilterOptions& options);
// Whether the options set a strength (--luma, --chroma, --grain, --preset).
bool strengths_given(const FilterOptions& options);

// Sets the trackbars (resolve_tracks) and the seed, if one is given.
void apply_filter_options(FilterModule& module, const FilterOptions& options);

// Writes `tavrik: warning: ...` on standard error for each of the
// settings' warnings (settings_warnings).
void warn_about_settings(const FilterModule& module, const FilterOptions& options);

}  // namespace tavrik
