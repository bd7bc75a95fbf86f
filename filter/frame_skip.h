// Frames passed over: what a run of frames does to a record without their
// pictures, so a host can start a run at any frame and get the very bytes
// the whole run gives there.
#pragma once

#include <cstdint>

#include "filter/filter_record.h"

enum class SkipResult : int32_t {
    // The record stands where `count` frames would have left it.
    done,
    // The noise field could not be had: a run would have failed on the first
    // of these frames. The record is as that failed frame leaves it.
    no_field,
    // Mode 1 with frames to pass over: the dither's state follows the
    // pictures, so the host must filter those frames itself. Nothing changed.
    needs_pictures,
};

// Does to `record` what `count` frames of w x h pixels with these trackbar
// values would do (the field's allocation, a rebuild, the windows' draws),
// changing no sample. Modes 2 to 7 draw once a frame after the rebuild, so
// the frames after the first cost one jump of the random source, whatever
// their count.
SkipResult skip_frames(FilterRecord& record, const TrackValues& track, int32_t w, int32_t h, uint64_t count);
