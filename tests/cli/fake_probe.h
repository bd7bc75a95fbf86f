// What a stand-in module has seen: the well-formed fake module fills this
// in and exports it through fake_probe(), and the tests read it back.
#pragma once

#include <cstdint>

#include "host/filter_dll.h"

struct FakeModuleProbe {
    int32_t proc_calls;
    int32_t exit_calls;
    int32_t last_w, last_h, last_max_w;
    int32_t last_tracks[3];
    const FILTER_DLL* last_record;
    int32_t seed_calls;  // through the extension record, in the modules that have one
    uint32_t last_seed;
};
