#include "host/host_procedures.h"

#include <type_traits>

#include "filter/frame_procedure.h"

namespace {
// The module's filter. Its constructor is constexpr and it has no
// destructor, so it is laid out at build time: loading and unloading the
// module run no code for it, and nothing resets it while the module stays
// loaded.
static_assert(std::is_trivially_destructible_v<FilterRecord>);
FilterRecord module_record;
} // namespace

int filter_proc(FILTER_DLL* fp, FILTER_PROC_INFO* fpip)
{
    const TrackValues track{fp->track[0], fp->track[1], fp->track[2]};
    const FrameBuffer frame{fpip->ycp_edit, fpip->w, fpip->h, fpip->max_w};
    return process_frame(module_record, track, frame);
}

int filter_exit(FILTER_DLL* /*fp*/)
{
    release_filter_memory(module_record);
    return 1;
}

void seed_module_record(uint32_t seed)
{
    module_record.random.state = seed;
}
