// The per-frame and unload procedures: what the filter does with one frame,
// and what it gives back when the host is done with it.
#pragma once

#include <cstdint>

#include "filter/filter_record.h"

// w rounded up to a multiple of 4 (unchanged when w is not positive).
int64_t padded_width(int32_t w);

// A frame in two steps, so a host can filter it in bands of rows, on any
// threads, while each band is still in its cache:
//
//   const FramePlan plan = begin_frame(record, track, w, h);
//   apply_rows(plan, rows of band 1...); apply_rows(plan, rows of band 2...);
//
// begin_frame does everything that draws from the random source or changes
// the record (the field's allocation, a rebuild or the dither's reseed, the
// window's position); apply_rows then only adds the window to, or dithers,
// the rows it is given. Any split of the rows into bands, applied in any
// order or at once on disjoint bands, gives exactly the bytes and the
// random state of process_frame, which is these two steps over all rows.

// What begin_frame decided: the work on each row and what it reads. Valid
// until the next begin_frame or release_filter_memory on the same record.
struct FramePlan {
    enum class Work : int32_t { none, add_window, dither };
    Work work = Work::none;
    // What the frame gives the host: 1, or 0 when the field could not be
    // had (then the work is none).
    int32_t result = 1;
    int32_t padded_w = 0;
    int32_t h = 0;
    // Row 0's run of padded_w records: the window's first field record, or
    // the dither state's first record. Row y's run follows y x padded_w
    // records further on.
    PIXEL_YC* source = nullptr;
    NoiseRowKernel add_row = nullptr;
    DitherRowKernel dither_row = nullptr;
};

// Starts a frame of w x h pixels with the given trackbar values.
FramePlan begin_frame(FilterRecord& record, const TrackValues& track, int32_t w, int32_t h);

// Rows [first_row, end_row) of the frame begun by `plan` (clipped to
// 0 to h): `rows` is the first record of row first_row, the next rows follow
// `stride` records apart, and each row takes at most `stride` records. Reads
// and writes nothing of the record but the field rows of these frame rows,
// so calls on disjoint row ranges may run at the same time.
void apply_rows(const FramePlan& plan, PIXEL_YC* rows, int32_t stride, int32_t first_row, int32_t end_row);

// Processes one frame in place with the given trackbar values. Returns 1,
// or 0 when the noise field could not be had (the frame is then untouched
// and nothing is drawn from the random source).
int process_frame(FilterRecord& record, const TrackValues& track, const FrameBuffer& frame);

// Frees the noise field; the rest of the record (the random source, the
// last mode, the cached strengths, the field's capacity) is kept.
void release_filter_memory(FilterRecord& record);
