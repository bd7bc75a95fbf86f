// Opening the module for a command and setting its trackbars from options.
#pragma once

#include <memory>

#include "commands.h"
#include "filter_module.h"

namespace tavrik {

std::unique_ptr<FilterModule> open_module(const std::string& path);
// Sets the trackbars (module defaults for unset values); throws Error when
// one is outside the module's range.
void apply_filter_options(FilterModule& module, const FilterOptions& options);

}  // namespace tavrik
