#include "filter/frame_procedure.h"

#include <algorithm>
#include <cstddef>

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
    return (width + 3) / 4 * 4;
}

FramePlan begin_frame(FilterRecord& record, const TrackValues& track, int32_t w, int32_t h)
{
    FramePlan plan;
    const int32_t mode = track.mode;
    // The trackbar keeps the mode within 0 to 7; any other value leaves the
    // frame and every piece of the filter's state as they are.
    if (mode < kModeOff || mode >= kModeCount)
        return plan;

    if (record.kernels == nullptr)
        record.kernels = &select_kernel_table();
    const KernelTable& kernels = *record.kernels;

    const int64_t padded_w = padded_width(w);
    const int64_t field_rows = 2 * static_cast<int64_t>(h);
    bool regenerate = false;
    if (mode != kModeOff) {
        const int result = ensure_field(record.field, field_rows, padded_w);
        if (result == field_allocation_failed) {
            plan.result = 0;
            return plan;
        }
        regenerate = result == field_allocated;
    }
    if (mode != record.last_mode) {
        record.last_mode = mode;
        regenerate = true;
    }

    if (mode == kModeOff) {
        release_field(record.field);
        return plan;
    }
    // The field was granted, so both counts fit in 32 bits.
    const int32_t cols = static_cast<int32_t>(padded_w);
    const int32_t rows = static_cast<int32_t>(field_rows);
    PIXEL_YC* const field = record.field.records;
    plan.padded_w = cols;
    plan.h = h;
    if (mode == kModeDither) {
        if (regenerate)
            seed_dither_in_chunks(kernels.seed_dither_state, record.runner, 0, record.random, h, field, cols);
        plan.work = FramePlan::Work::dither;
        plan.source = field;
        plan.dither_row = kernels.dither_row;
        return plan;
    }
    const int32_t generator = mode - kFirstGeneratorMode;
    GeneratorCache& cache = record.generator_caches[generator];
    if (regenerate || !cache.matches(track.strength_y, track.strength_c)) {
        if (rebuild_in_chunks(chunked_rebuild(kernels, generator), record.runner, 0, record.random, field, rows, cols,
                              track.strength_y, track.strength_c))
            cache.remember(track.strength_y, track.strength_c);
    }
    // The window is drawn even when the frame has no rows to add it to.
    const int64_t start = draw_window_start(record.random, cols, rows, h);
    plan.work = FramePlan::Work::add_window;
    plan.source = field + start;
    plan.add_row = kernels.add_noise_row;
    return plan;
}

void apply_rows(const FramePlan& plan, PIXEL_YC* rows, int32_t stride, int32_t first_row, int32_t end_row)
{
    first_row = std::max(first_row, 0);
    end_row = std::min(end_row, plan.h);
    if (plan.work == FramePlan::Work::none || first_row >= end_row)
        return;
    PIXEL_YC* const source = plan.source + static_cast<ptrdiff_t>(first_row) * plan.padded_w;
    const int32_t count = end_row - first_row;
    if (plan.work == FramePlan::Work::dither)
        dither_frame(plan.padded_w, stride, count, rows, source, plan.dither_row);
    else
        add_window_rows(source, plan.padded_w, rows, stride, count, plan.add_row);
}

int process_frame(FilterRecord& record, const TrackValues& track, const FrameBuffer& frame)
{
    const FramePlan plan = begin_frame(record, track, frame.w, frame.h);
    apply_rows(plan, frame.records, frame.max_w, 0, frame.h);
    return plan.result;
}

void release_filter_memory(FilterRecord& record) { release_field(record.field); }
