// The 64-bit module's frame path: one frame of one effect (or of one part
// of a split object), from the host's image to the filter and back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exedit2/effect_table.h"
#include "exedit2/host_interface.h"
#include "filter/filter_record.h"

// Frames whose buffer needs are remembered when deciding to shrink.
constexpr int kRecentFrames = 16;
// Buffers up to this size are kept whatever the recent frames needed.
constexpr size_t kAlwaysKeptBytes = size_t{64} << 20;
// Buffers larger than this are given back after every frame.
constexpr size_t kNeverKeptBytes = size_t{1} << 30;

// The image of a frame and the records of one band of its rows for each
// worker, kept from frame to frame so a frame costs no allocation. The
// frame is converted, filtered and converted back a band at a time, while
// the band is in the processor's cache, so a whole frame of records is
// never held. `free_bands` has a bit set for each band buffer no band is
// using. After a frame far larger than the others (more than twice what
// any of the last kRecentFrames needed, and more than kAlwaysKeptBytes),
// and after any frame whose buffer passes kNeverKeptBytes, the buffers are
// given back: one huge object does not hold its memory until unload.
struct FrameScratch {
    uint8_t* image = nullptr;
    size_t image_capacity = 0;  // bytes
    PIXEL_YC* records = nullptr;
    size_t record_capacity = 0;  // records
    uint64_t free_bands = 0;
    size_t recent_image_bytes[kRecentFrames] = {};
    size_t recent_record_count[kRecentFrames] = {};
    int recent_at = 0;
};

// Rows in a band of a frame whose rows are padded_w records: about 96 KiB
// of records, at least 1 row and at most 1024.
int32_t band_rows_for(int32_t padded_w);

void release_frame_scratch(FrameScratch& scratch);

// After every frame: gives the buffers back when they are far larger than
// the recent frames needed, as above.
void bound_frame_scratch(FrameScratch& scratch);

// Filters the object's image of `video` with `effect`'s record and the
// slider values `track`. Mode 0 releases the record's field and leaves the
// image alone, without reading it. A frame whose memory cannot be had, or
// whose host gives no way to read and write the image, is left as it is,
// and the record does not move on. Any size works, 1 x 1 and odd widths
// included, and the size may change from frame to frame. The bands run on
// `runner` (null: on the calling thread), at most 64 at once.
//
// `newer_host`: the host has called func_create, so the video record is
// its full size; the image is then read and written in 16-bit RGBA through
// the resource calls, or in 8-bit RGBA when those refuse.
void filter_video_frame(EffectRecord& effect, const TrackValues& track, const FILTER_PROC_VIDEO& video,
                        bool newer_host, FrameScratch& scratch, const ParallelRunner* runner);
