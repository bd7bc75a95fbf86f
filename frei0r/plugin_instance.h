// One instance of the frei0r plug-in: its own filter record, its three
// parameter values and the record rows it converts each frame into.
// Instances share nothing, so a host may run any number side by side (and
// on different threads).
#pragma once

#include <cstdint>

#include "filter/filter_record.h"
#include "rgba/colour_conversion.h"
#include "threads/band_pool.h"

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
    // the cache, on the pool's threads. Each thread has band_rows x
    // padded_width records of its own in `records`, allocated on the first
    // frame the filter changes and released in mode 0. Any band height
    // gives the same bytes (tests set small ones).
    int32_t band_rows = 1;
    PIXEL_YC* records = nullptr;
    // Started with the first frame the filter changes; null while none is
    // had (then the host's thread does every band).
    BandPool* pool = nullptr;
    // The threads the instance asks for; the pool may start fewer.
    int32_t threads = 1;
    // The build of the conversion loops this processor runs, chosen once.
    ColourPath colour_path = ColourPath::portable;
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
