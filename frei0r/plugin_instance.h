// One instance of the frei0r plug-in: its own filter record, its three
// parameter values and the record rows it converts each frame into.
// Instances share nothing, so a host may run any number side by side (and
// on different threads).
#pragma once

#include <atomic>
#include <cstdint>

#include "filter/filter_record.h"
#include "rgba/colour_conversion.h"

namespace tavrik {
class ThreadPool;
}

struct PluginInstance {
    FilterRecord record;
    // The parameters as last set, clamped to [0, 1]; all start at 0 (off).
    double parameters[3] = {0.0, 0.0, 0.0};
    // The frame size the host constructed the instance for.
    int32_t width = 0;
    int32_t height = 0;
    // width rounded up to a multiple of 4: the filter works on whole groups
    // of four records, so every row gets the records it needs.
    int32_t padded_width = 0;
    // Frames go through the filter in bands of band_rows rows: each band is
    // converted into records, filtered and converted back while it is in
    // the cache, on the pool's workers. `records` holds band_rows x
    // padded_width records for each worker, allocated on the first frame
    // the filter changes and released in mode 0; bit i of free_bands is
    // set while the i-th of them is free. Any band height gives the same
    // bytes (tests set small ones).
    int32_t band_rows = 1;
    PIXEL_YC* records = nullptr;
    std::atomic<uint64_t> free_bands{0};
    // The build of the conversion loops this processor runs, chosen once.
    ColourPath colour_path = ColourPath::portable;
    // Worker threads for the filter's rebuilds and the frame's bands,
    // started on the first frame that may need them; null before, or if
    // the system grants none (the filter then works on the host's thread
    // alone, with the same output).
    tavrik::ThreadPool* pool = nullptr;
    // The workers the instance asks for (0: one per processor); the pool
    // may start fewer.
    int32_t threads = 0;
};

// A new instance for frames of width x height pixels, or null when the
// size is beyond what the filter can address or memory is short.
PluginInstance* create_instance(uint64_t width, uint64_t height);
void destroy_instance(PluginInstance* instance);

// Stores a parameter (clamped to [0, 1], NaN as 0); out-of-range indices
// are ignored. Reading one gives the stored value, or 0 for a bad index.
void set_parameter(PluginInstance& instance, int index, double value);
double get_parameter(const PluginInstance& instance, int index);

// Rows per band for frames of `padded_width` records a row: about 96 KiB
// of records, so a band's records, and its RGBA rows, stay in the
// processor's nearest caches between the three steps.
int32_t band_rows_for(int32_t padded_width);

// Filters one frame of width x height RGBA pixels (rows width pixels apart)
// from `in` into `out`, which may be the same buffer. In mode 0, or when the
// filter cannot get its memory, `out` receives `in` unchanged.
void process_rgba_frame(PluginInstance& instance, const uint8_t* in, uint8_t* out);
