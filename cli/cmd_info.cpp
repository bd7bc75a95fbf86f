// tavrik info: the filter record as a user reads it.
#include <cstdio>

#include "commands.h"
#include "modes.h"
#include "module_setup.h"
#include "text_encoding.h"

namespace tavrik {

void run_info(const std::string& module_path) {
    auto module = open_module(module_path);
    const FILTER_DLL& record = module->record();
    const bool has_information =
        (record.flag & FILTER_FLAG_EX_INFORMATION) != 0 && record.information != nullptr;
    std::printf("module       %s\n", module->path().c_str());
    std::printf("name         %s\n", record.name ? record.name : "(none)");
    std::printf("information  %s\n", has_information ? record.information : "(none)");
    std::printf("trackbars\n");
    static const char* const kOptions[3] = {"--mode", "--luma", "--chroma"};
    for (int i = 0; i < 3; ++i) {
        const std::string label = shift_jis_to_utf8(module->track_label(i));
        const size_t pad = display_width(label) < 8 ? 8 - display_width(label) : 0;
        std::printf("  %d  %s%*s %d to %d, default %d  (%s)\n", i, label.c_str(),
                    static_cast<int>(pad), "", module->track_min(i), module->track_max(i),
                    module->track_default(i), kOptions[i]);
    }
    std::printf("modes\n");
    for (int m = 0; m < kModeCount; ++m) std::printf("  %d  %s\n", m, mode_info(m).description);
    std::printf("strengths are in the filter's units: luma 0..4096 is black..white, chroma "
                "-2048..2048 is the full colour range\n");
}

}  // namespace tavrik
