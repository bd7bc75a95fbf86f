#include "host/host_procedures.h"

#include <type_traits>

#include "filter/frame_procedure.h"
#include "filter/frame_skip.h"

namespace {
// The module's filter. Its constructor is constexpr and it has no
// destructor, so it is laid out at build time: loading and unloading the
// module run no code for it, and nothing resets it while the module stays
// loaded.
static_assert(std::is_trivially_destructible_v<FilterRecord>);
FilterRecord module_record;
// What the last frame's first step decided; nothing to apply until then,
// and after the field is freed.
static_assert(std::is_trivially_destructible_v<FramePlan>);
FramePlan module_plan;
} // namespace

int filter_proc(FILTER_DLL* fp, FILTER_PROC_INFO* fpip)
{
    const TrackValues track{fp->track[0], fp->track[1], fp->track[2]};
    module_plan = begin_frame(module_record, track, fpip->w, fpip->h);
    apply_rows(module_plan, fpip->ycp_edit, fpip->max_w, 0, fpip->h);
    return module_plan.result;
}

int begin_module_frame(FILTER_DLL* fp, int32_t w, int32_t h)
{
    const TrackValues track{fp->track[0], fp->track[1], fp->track[2]};
    module_plan = begin_frame(module_record, track, w, h);
    return module_plan.result;
}

void apply_module_rows(PIXEL_YC* rows, int32_t max_w, int32_t first_row, int32_t end_row)
{
    apply_rows(module_plan, rows, max_w, first_row, end_row);
}

int module_frame_window(const PIXEL_YC** window, int32_t* window_row)
{
    switch (module_plan.work) {
    case FramePlan::Work::none:
        return 0;
    case FramePlan::Work::dither:
        return -1;
    case FramePlan::Work::add_window:
        break;
    }
    *window = module_plan.source;
    *window_row = module_plan.padded_w;
    return 1;
}

int skip_module_frames(FILTER_DLL* fp, int32_t w, int32_t h, uint64_t count)
{
    const TrackValues track{fp->track[0], fp->track[1], fp->track[2]};
    // No frame is begun after a skip: rows given now change nothing.
    module_plan = FramePlan{};
    switch (skip_frames(module_record, track, w, h, count)) {
    case SkipResult::done:
        return 1;
    case SkipResult::no_field:
        return 0;
    case SkipResult::needs_pictures:
        break;
    }
    return -1;
}

int filter_exit(FILTER_DLL* /*fp*/)
{
    release_filter_memory(module_record);
    module_plan = FramePlan{};
    module_record.runner = nullptr;
    return 1;
}

void set_module_runner(const ParallelRunner* runner) { module_record.runner = runner; }

void seed_module_record(uint32_t seed)
{
    module_record.random.state = seed;
}
