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

#include "host/filter_dll.h"

struct TAVRIK_MODULE_EXTENSION {
    uint32_t size;  // bytes of this record: later fields are appended, and a host checks size before using one
    // Sets the random source's starting value: the noise of every frame
    // after this call follows from it. A module starts from 1.
    void (*set_seed)(uint32_t seed);
};

// True when a record of `size` bytes reaches to the end of `field`.
#define TAVRIK_EXTENSION_HAS(record, field)                                            \
    ((record)->size >= offsetof(struct TAVRIK_MODULE_EXTENSION, field) + sizeof((record)->field))

#if !defined(_WIN32)
extern "C" TAVRIK_EXPORT const TAVRIK_MODULE_EXTENSION* GetTavrikExtension(void);
#endif
