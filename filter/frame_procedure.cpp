/*
 * Runs one frame in place. Kernels are chosen on the first frame, and outside mode 0 a field of
 * twice the frame's rows at the padded width is ensured. A new allocation or a mode change forces
 * regeneration. Mode 0 frees the field; mode 1 reseeds when forced, then dithers; modes 2 to 7
 * rebuild when forced or when strengths changed, then add a noise window.
 */
#include "filter/frame_procedure.h"

#include "core/noise_field.h"
#include "core/noise_window.h"
#include "dither/parallel_reseed.h"
#include "dither/temporal_dither.h"
#include "filter/kernel_table.h"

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
    // A width of 5 gives (5 + 3) / 4 x 4 = 8; a width of 8 stays 8.
    return (width + 3) / 4 * 4;
}

int process_frame(FilterRecord& record, const TrackValues& track, const FrameBuffer& frame)
{
    const int32_t mode = track.mode;
    // The trackbar keeps the mode within 0 to 7; any other value leaves the
    // frame and every piece of the filter's state as they are.
    if (mode < kModeOff || mode >= kModeCount)
        return 1;

    if (record.kernels == nullptr)
        record.kernels = &select_kernel_table();
    const KernelTable& kernels = *record.kernels;

    const int32_t h = frame.h;
    const int64_t padded_w = padded_width(frame.w);
    const int64_t field_rows = 2 * static_cast<int64_t>(h);
    bool regenerate = false;
    if (mode != kModeOff) {
        const int result = ensure_field(record.field, field_rows, padded_w);
        // Returning here, before last_mode changes, leaves the frame and all state untouched.
        if (result == field_allocation_failed)
            return 0;
        regenerate = result == field_allocated;
    }
    // last_mode is updated even for mode 0, so switching back on later regenerates.
    if (mode != record.last_mode) {
        record.last_mode = mode;
        regenerate = true;
    }

    if (mode == kModeOff) {
        release_field(record.field);
        return 1;
    }
    // The field was granted, so both counts fit in 32 bits.
    const int32_t cols = static_cast<int32_t>(padded_w);
    const int32_t rows = static_cast<int32_t>(field_rows);
    PIXEL_YC* const field = record.field.records;
    if (mode == kModeDither) {
        if (regenerate)
            seed_dither_in_chunks(kernels.seed_dither_state, record.runner, 0, record.random, h, field, cols);
        dither_frame(cols, frame.max_w, h, frame.records, field, kernels.dither_row);
        return 1;
    }
    const int32_t generator = mode - kFirstGeneratorMode;
    GeneratorCache& cache = record.generator_caches[generator];
    // The strengths are remembered only when rebuild_in_chunks returns true, so an unfinished
    // rebuild is tried again next frame.
    if (regenerate || !cache.matches(track.strength_y, track.strength_c)) {
        if (rebuild_in_chunks(chunked_rebuild(kernels, generator), record.runner, 0, record.random, field, rows,
                              cols, track.strength_y, track.strength_c))
            cache.remember(track.strength_y, track.strength_c);
    }
    apply_noise_window(record.random, cols, field, rows, frame.records, h, frame.max_w, kernels.add_noise_row);
    return 1;
}

void release_filter_memory(FilterRecord& record) { release_field(record.field); }
