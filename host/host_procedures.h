// The two procedures the host calls, bound to the module's one filter
// record: the host sees a single filter per loaded module, whose state
// lasts from load to unload.
#pragma once

#include <stdint.h>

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
