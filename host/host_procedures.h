// The two procedures the host calls, bound to the module's one filter
// record: the host sees a single filter per loaded module, whose state
// lasts from load to unload.
#pragma once

#include <stdint.h>

#include "core/parallel_runner.h"
#include "host/filter_dll.h"

// Per frame: reads the trackbar values through fp->track and the frame from
// fpip (ycp_edit, w, h, max_w), and processes it with the module's record.
// Returns 1, or 0 when the noise field could not be allocated.
int filter_proc(FILTER_DLL* fp, FILTER_PROC_INFO* fpip);

// Called by the host when it is done with the filter: frees the noise
// field and keeps the rest of the record. Always returns 1.
int filter_exit(FILTER_DLL* fp);

// Sets the module's random source to start from `seed`: the noise of every
// later frame follows from it, as it follows from 1 in a freshly loaded module.
void seed_module_record(uint32_t seed);

// A frame in two steps on the module's record: begin_module_frame decides
// the rebuild, reseeds and draws the window, as filter_proc does, and
// returns what it returns; apply_module_rows then adds the window to, or
// dithers, rows [first_row, end_row) of that frame, `rows` pointing at row
// first_row (see host/module_extension.h).
int begin_module_frame(FILTER_DLL* fp, int32_t w, int32_t h);
void apply_module_rows(PIXEL_YC* rows, int32_t max_w, int32_t first_row, int32_t end_row);

// What `count` frames of w x h with the trackbar values of fp->track do to
// the module's record, without their pictures: 1 done, 0 the noise field
// could not be had, -1 mode 1, whose frames the host must filter itself
// (nothing changed). See host/module_extension.h.
int skip_module_frames(FILTER_DLL* fp, int32_t w, int32_t h, uint64_t count);

// What apply_module_rows would do to the frame begun last: 1 with the
// window of the noise field it adds (row 0's first record, and the records
// from one row to the next), 0 nothing, -1 other work (the dither). See
// host/module_extension.h.
int module_frame_window(const PIXEL_YC** window, int32_t* window_row);

// Lends the module's record a host's runner for its rebuilds and reseeds
// (null: none).
void set_module_runner(const ParallelRunner* runner);
