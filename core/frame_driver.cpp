/*
 * Handles each frame: reads the mode from the first trackbar, keeps a noise field of twice the
 * frame's rows at the padded width, then dithers the frame or lets the mode's generator refill the
 * field before a randomly placed window of it is added. The field and last_mode persist between
 * frames, and a new buffer or a changed mode asks for regeneration.
 */
#include "core/frame_driver.h"

#include <limits>

#include "core/noise_field.h"
#include "core/noise_window.h"
#include "dither/temporal_dither.h"
#include "generators/gauss_generators.h"
#include "generators/uniform_generators.h"
#include "host/filter_dll.h"

// Starts at -1, which no mode equals, so the first frame always regenerates.
int32_t last_mode = -1;

const NoiseGenerator generator_table[8] = {
    gen_uniform,      gen_uniform,      gen_uniform,    gen_uniform_pair,
    gen_uniform_box,  gen_gauss,        gen_gauss_pair, gen_gauss_box,
};

namespace {
constexpr int32_t kModeOff = 0;
constexpr int32_t kModeDither = 1;
constexpr int32_t kModeCount = 8;
} // namespace

int64_t padded_width(int32_t w)
{
    const int64_t width = w;
    if (width <= 0)
        return width;
    // Rounds up to whole groups of four records: 1918 becomes 1921 / 4 * 4 = 1920.
    return (width + 3) / 4 * 4;
}

int filter_proc(FILTER_DLL* fp, FILTER_PROC_INFO* fpip)
{
    const int32_t mode = fp->track[0];
    // The trackbar keeps the mode within 0 to 7; any other value leaves the
    // frame and every piece of the filter's state as they are.
    if (mode < kModeOff || mode >= kModeCount)
        return 1;

    const int32_t h = fpip->h;
    const int64_t padded_w = padded_width(fpip->w);
    const int64_t field_rows = 2 * static_cast<int64_t>(h);
    bool regenerate = false;
    if (mode != kModeOff) {
        const int result = ensure_field(field_rows, padded_w);
        if (result == field_allocation_failed)
            return 0;
        regenerate = result == field_allocated;
    }
    // Mode 0 records itself here too, so turning the filter off and on again regenerates.
    if (mode != last_mode) {
        last_mode = mode;
        regenerate = true;
    }

    if (mode == kModeOff) {
        release_field();
        return 1;
    }
    // The field was granted, so both counts fit in 32 bits.
    const int32_t cols = static_cast<int32_t>(padded_w);
    const int32_t rows = static_cast<int32_t>(field_rows);
    if (mode == kModeDither) {
        if (regenerate)
            seed_dither_state(h, noise_field, cols);
        dither_frame(cols, fpip->max_w, h, fpip->ycp_edit, noise_field);
        return 1;
    }
    generator_table[mode](noise_field, rows, cols, fp->track[1], fp->track[2], regenerate);
    apply_noise_window(cols, noise_field, rows, fpip->ycp_edit, h, fpip->max_w);
    return 1;
}
