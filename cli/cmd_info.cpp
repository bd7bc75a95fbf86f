// tavrik info: the filter record as a user reads it, and what strengths
// mean in codes.
#include <cstdio>

#include "cli/commands.h"
#include "common/modes.h"
#include "cli/module_setup.h"
#include "cli/strength_units.h"
#include "common/text_encoding.h"

namespace tavrik {

namespace {

// The output the strengths are stated for: 8-bit limited range, the most
// common video.
FrameFormat common_output() {
    FrameFormat f;
    f.width = 2;
    f.height = 2;
    f.layout = ChromaLayout::k420;
    f.depth = 8;
    return f;
}

}  // namespace

// Prints what the loaded module declares and how its strengths translate into 8-bit codes; only
// the module is opened, and its tracks change only when a mode or strength was given.
void run_info(const FilterOptions& filter) {
    auto module = open_module(filter.module);
    const FILTER_DLL& record = module->record();
    // The information text is printed only when the flag announces it and the pointer is set, so a
    // module that sets just one of the two shows "(none)".
    const bool has_information =
        (record.flag & FILTER_FLAG_EX_INFORMATION) != 0 && record.information != nullptr;
    std::printf("module       %s\n", module->path().c_str());
    std::printf("name         %s\n", record.name ? record.name : "(none)");
    std::printf("information  %s\n", has_information ? record.information : "(none)");
    std::printf("seed         %s\n", module->can_seed() ? "--seed takes one (default: the filter's own start, 1)"
                                                        : "this module cannot take one (no GetTavrikExtension)");
    std::printf("trackbars\n");
    static const char* const kOptions[3] = {"--mode", "--luma", "--chroma"};
    for (int i = 0; i < 3; ++i) {
        // The label is converted from Shift_JIS first, so the padding below is counted on the text
        // as shown, not on its bytes.
        const std::string label = shift_jis_to_utf8(module->track_label(i));
        // Pads the label to 8 columns: a 5-column label gets 3 spaces, while one of 8 or more gets
        // none instead of an underflowed size_t.
        const size_t pad = display_width(label) < 8 ? 8 - display_width(label) : 0;
        std::printf("  %d  %s%*s %d to %d, default %d  (%s)\n", i, label.c_str(),
                    static_cast<int>(pad), "", module->track_min(i), module->track_max(i),
                    module->track_default(i), kOptions[i]);
    }
    std::printf("modes\n");
    for (int m = 0; m < kModeCount; ++m) std::printf("  %d  %s\n", m, mode_info(m).description);

    const FrameFormat output = common_output();
    // Limited-range chroma spans 112 codes on each side of the centre, so one code is 2048 / 112 =
    // 18.3 units.
    std::printf("strengths are in the filter's units: luma 0..4096 is black..white (one 8-bit code of limited\n"
                "range is %.1f units), chroma -2048..2048 is the full colour range (one code: %.1f units)\n",
                kUnitsPerLimitedLumaCode, 2048.0 / 112.0);
    std::printf("luma grain sd in 8-bit codes of limited range, per pixel:\n");
    std::printf("  strength  ");
    const int32_t ladder[] = {10, 20, 40, 80, 160, 256};
    for (int32_t s : ladder) std::printf("%7d", s);
    std::printf("\n  uniform   ");
    // Mode 2 stands for all the uniform modes and mode 5 below for the Gaussian ones; component 0
    // is luma, measured for the 8-bit output.
    for (int32_t s : ladder) std::printf("%7.2f", grain_sd_in_codes(2, s, 0, output));
    std::printf("   (modes 2 to 4)\n  Gaussian  ");
    for (int32_t s : ladder) std::printf("%7.2f", grain_sd_in_codes(5, s, 0, output));
    std::printf("   (modes 5 to 7)\n");
    std::printf("presets (--preset), and --grain SD: the luma strength nearest to that sd for the mode (mode 5\n"
                "unless --mode is given); chroma gets half the luma strength unless --chroma is given\n");
    // Each preset's target sd is turned back into the nearest strength, once for uniform and once
    // for Gaussian noise.
    for (const GrainPreset& p : grain_presets())
        std::printf("  %-7s luma sd %.1f codes: strength %d uniform, %d Gaussian\n", p.name, p.luma_sd_codes,
                    strength_for_grain(2, p.luma_sd_codes), strength_for_grain(5, p.luma_sd_codes));
    std::printf("AV1 can carry modes 2 to 7 as a film-grain table that the decoder turns into grain, for almost no\n"
                "bits: tavrik grain-table writes one, tavrik apply --grain-by-decoder encodes with it (libaom-av1)\n");
    // Without a mode or strength the module keeps its defaults and nothing is resolved or warned
    // about.
    if (filter.mode || strengths_given(filter)) {
        module->set_tracks(resolve_tracks(*module, filter));
        std::printf("these settings, %s\n", strengths_meaning(module->tracks(), output).c_str());
        warn_about_settings(*module, filter);
    }
}

}  // namespace tavrik
