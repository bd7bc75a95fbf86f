#include "filter/frame_skip.h"

#include "core/random_jump.h"
#include "filter/frame_procedure.h"

namespace {
constexpr int32_t kModeDither = 1;
} // namespace

SkipResult skip_frames(FilterRecord& record, const TrackValues& track, int32_t w, int32_t h, uint64_t count)
{
    if (count == 0)
        return SkipResult::done;
    if (track.mode == kModeDither)
        return SkipResult::needs_pictures;
    // The first frame: what begin_frame decides (an allocation, a rebuild,
    // one window draw in modes 2 to 7; the field's release in mode 0).
    if (begin_frame(record, track, w, h).result == 0)
        return SkipResult::no_field;
    --count;
    if (track.mode < kFirstGeneratorMode || track.mode >= kFirstGeneratorMode + kGeneratorCount)
        return SkipResult::done; // mode 0 (and modes outside 0 to 7) do the same on every frame
    // A rebuild that could not have its temporary buffer is tried again on
    // each later frame, as a run does, until one completes.
    const GeneratorCache& cache = record.generator_caches[track.mode - kFirstGeneratorMode];
    while (count != 0 && !cache.matches(track.strength_y, track.strength_c)) {
        if (begin_frame(record, track, w, h).result == 0)
            return SkipResult::no_field;
        --count;
    }
    // From here every frame draws the window's one value and nothing else.
    record.random.state = advance_random_state(record.random.state, count);
    return SkipResult::done;
}
