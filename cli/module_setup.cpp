#include "module_setup.h"

namespace tavrik {

std::unique_ptr<FilterModule> open_module(const std::string& path) {
    return std::make_unique<FilterModule>(path.empty() ? default_module_path() : path);
}

void apply_filter_options(FilterModule& module, const FilterOptions& options) {
    const std::optional<int32_t> given[3] = {options.mode, options.luma, options.chroma};
    std::array<int32_t, 3> values{};
    for (int i = 0; i < 3; ++i) values[i] = given[i] ? *given[i] : module.track_default(i);
    module.set_tracks(values);
}

}  // namespace tavrik
