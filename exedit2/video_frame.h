// The 64-bit module's frame path: one frame of one effect, from the host's
// image to the filter and back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exedit2/effect_table.h"
#include "exedit2/host_interface.h"
#include "filter/filter_record.h"

// The image of a frame and the records of one band of its rows for each
// worker, kept from frame to frame (the largest size seen so far) so a
// frame costs no allocation. The frame is converted, filtered and
// converted back a band at a time, while the band is in the processor's
// cache, so a whole frame of records is never held. `free_bands` has a bit
// set for each band buffer no band is using.
struct FrameScratch {
    PIXEL_RGBA* pixels = nullptr;
    size_t pixel_capacity = 0;
    PIXEL_YC* records = nullptr;
    size_t record_capacity = 0;
    uint64_t free_bands = 0;
};

// Rows in a band of a frame whose rows are padded_w records: about 96 KiB
// of records, at least 1 row and at most 1024.
int32_t band_rows_for(int32_t padded_w);

void release_frame_scratch(FrameScratch& scratch);

// Filters the object's image of `video` with the effect's record and the
// slider values `track`. Mode 0 releases the record's field and leaves the
// image alone, without reading it. A frame whose memory cannot be had is
// left as it is. Any size works, 1 x 1 and odd widths included, and the
// size may change from frame to frame. The bands run on `runner` (null:
// on the calling thread), at most 64 at once.
void filter_video_frame(EffectRecord& effect, const TrackValues& track, const FILTER_PROC_VIDEO& video,
                        FrameScratch& scratch, const ParallelRunner* runner);
