// The per-frame and unload procedures: what the filter does with one frame,
// and what it gives back when the host is done with it.
#pragma once

#include <cstdint>

#include "filter/filter_record.h"

// w rounded up to a multiple of 4 (unchanged when w is not positive).
int64_t padded_width(int32_t w);

// Processes one frame in place with the given trackbar values. Returns 1,
// or 0 when the noise field could not be had (the frame is then untouched
// and nothing is drawn from the random source).
int process_frame(FilterRecord& record, const TrackValues& track, const FrameBuffer& frame);

// Frees the noise field; the rest of the record (the random source, the
// last mode, the cached strengths, the field's capacity) is kept.
void release_filter_memory(FilterRecord& record);
