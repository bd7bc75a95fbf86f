// The Linux module's second export, beside GetFilterTable: a record of
// functions a host outside the video editor may call. The Windows module
// has no such export (the editor knows only GetFilterTable).
//
// The record's layout is append-only C: later versions add fields at its
// end and never move, remove or retype one. `size` is the record's length
// in bytes; a host checks that it covers a field before using it, so a
// newer host works with an older module and the other way round.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/parallel_runner.h"
#include "host/filter_dll.h"

struct TAVRIK_MODULE_EXTENSION {
    uint32_t size;  // bytes of this record: later fields are appended, and a host checks size before using one
    // Sets the random source's starting value: the noise of every frame
    // after this call follows from it. A module starts from 1.
    void (*set_seed)(uint32_t seed);

    // A frame in bands of rows, so a host can convert a band into records,
    // filter it and convert it back while it is in its cache, with bands on
    // several threads.
    //
    // begin_frame does to the module's state what func_proc does for a
    // frame of w x h pixels with the trackbar values of fp->track (the
    // field's allocation, a rebuild or the dither's reseed, the window's
    // position) but changes no sample. It returns what func_proc would: 1,
    // or 0 when the noise field could not be had; the frame's rows are then
    // left as they are.
    int (*begin_frame)(FILTER_DLL* fp, int32_t w, int32_t h);
    // Rows [first_row, end_row) of the frame begun last (clipped to 0 to
    // h): `rows` is the first record of row first_row, the next rows follow
    // max_w records apart. Calls on disjoint row ranges may run at the same
    // time on any threads, until the next begin_frame, func_proc or
    // func_exit. Every split of the rows into bands gives the bytes and the
    // random state of func_proc on the whole frame.
    void (*apply_rows)(PIXEL_YC* rows, int32_t max_w, int32_t first_row, int32_t end_row);

    // Lends the module a host's way of running tasks on its threads
    // (core/parallel_runner.h): the rebuilds of the noise field and the
    // dither's reseed then run on it, with exactly the one-thread samples
    // and random state. Null gives the work back to the calling thread. The
    // runner must stay usable until it is replaced, or until func_exit.
    void (*set_runner)(const ParallelRunner* runner);

    // Passes over frames, so a host can start at any frame of a run: does
    // to the module's state what `count` calls of func_proc on frames of
    // w x h pixels with the trackbar values of fp->track would do, and
    // changes no sample. The frame the host filters next then gets exactly
    // what it gets in the whole run. Modes 2 to 7 cost one rebuild (if the
    // run's first frame makes one) and one jump of the random source
    // however many the frames; mode 0 frees the field. Returns 1; 0 when
    // the noise field could not be had (as func_proc would on the first of
    // them); -1 in mode 1 with count > 0, whose state follows the pictures:
    // nothing is changed and the host must filter those frames itself.
    int (*skip_frames)(FILTER_DLL* fp, int32_t w, int32_t h, uint64_t count);

    // What apply_rows does to the frame begun last, so a host can add the
    // noise while it converts its own samples, without records of the
    // frame. Returns 1 when the frame adds a window of the noise field
    // (modes 2 to 7): the record added to pixel x of row y is
    // (*window)[y * *window_row + x], for x below w rounded up to a
    // multiple of 4 and y below h, each sample added with saturation to the
    // signed 16-bit range, exactly as apply_rows adds it. Returns 0 when
    // apply_rows changes no sample (mode 0, or no frame begun), and -1 when
    // it does other work (the dither, whose state follows the frame): the
    // host must call apply_rows then. Neither pointer is written unless 1 is
    // returned. The window stays as it is, and may be read on any threads,
    // until the next begin_frame, func_proc, skip_frames or func_exit.
    int (*frame_window)(const PIXEL_YC** window, int32_t* window_row);
};

// True when a record of `size` bytes reaches to the end of `field`.
#define TAVRIK_EXTENSION_HAS(record, field)                                            \
    ((record)->size >= offsetof(struct TAVRIK_MODULE_EXTENSION, field) + sizeof((record)->field))

#if !defined(_WIN32)
extern "C" TAVRIK_EXPORT const TAVRIK_MODULE_EXTENSION* GetTavrikExtension(void);
#endif
