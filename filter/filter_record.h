// Everything the filter keeps between frames, in one record: the noise
// field, the mode of the last frame, every generator's cached strengths,
// the random source and the selected kernels. A host makes one record per filter instance and hands
// it to every call; records never share anything. A record holds no
// destructor, so the module's one record needs no code at load or unload:
// its owner gives the field back with release_filter_memory.
#pragma once

#include <cstdint>

#include "core/filter_types.h"
#include "core/noise_field.h"
#include "core/parallel_runner.h"
#include "core/random_source.h"
#include "filter/kernel_table.h"

struct FilterRecord {
    NoiseField field;
    // The mode of the last frame processed; -1 before the first.
    int32_t last_mode = -1;
    // The strengths of each generator's last rebuild, modes 2 to 7 in order.
    GeneratorCache generator_caches[kGeneratorCount];
    RandomSource random;
    // The kernels this record's frames go through; null until its first
    // frame, which selects them (select_kernel_table). Tests may set it
    // beforehand to force a level.
    const KernelTable* kernels = nullptr;
    // Where the rebuilds and the dither's reseed run their chunks: set by
    // a host that allows threads (the runner must outlive its use here);
    // null, as in the 32-bit module, keeps all work on the calling thread.
    // The output is the same either way.
    const ParallelRunner* runner = nullptr;

    constexpr FilterRecord() = default;
    // The record owns its field: a copy would free it twice.
    FilterRecord(const FilterRecord&) = delete;
    FilterRecord& operator=(const FilterRecord&) = delete;
};

// The three trackbar values of one frame.
struct TrackValues {
    int32_t mode;
    int32_t strength_y;
    int32_t strength_c;
};

// A frame as the host hands it over: h rows of pixel records, row y
// starting at record y x max_w, of which the first w are visible.
struct FrameBuffer {
    PIXEL_YC* records;
    int32_t w;
    int32_t h;
    int32_t max_w;
};
