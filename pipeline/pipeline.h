// pipeline/: the filter module loaded (filter_module.h) and run over
// frames: one frame (this header), a stream of frames in bands on worker
// threads (stream_pipeline.h, worker_pool.h over parallel/), one frame as a
// whole run gives it (one_frame.h). It may include pictures/, pixels/,
// media/, files/, common/, the module's interface (host/) and parallel/.
//
// One frame through the filter: codes to records, the module's func_proc,
// records back to codes of the output depth. apply, preview and demo all
// filter through this.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "pixels/convert.h"
#include "pipeline/filter_module.h"
#include "media/y4m.h"

namespace tavrik {

// Runs the module's func_proc on one frame of records, as converted by
// `converter`; throws Error naming frame `index` (from 0) of `source_name`
// (a path, "standard input"; may be empty) when it fails.
void filter_records(FilterModule& module, const FrameConverter& converter, PIXEL_YC* records, int64_t index,
                    const std::string& source_name);

// Starts a run at frame `first`: brings `module` (its trackbars set, its
// state as a load or a seed leaves it) to where a whole run over frames of
// `format` stands when frame `first` comes, without the pictures before
// it. In modes 2 to 7 that is a rebuild and one jump of the random source,
// so the frames from `first` on come out byte for byte as in the whole
// run. False when it cannot (mode 1, whose state follows the pictures, or
// a module without the extension): nothing is changed, and the caller must
// filter frames 0 to first - 1 itself. Throws Error as filter_records does
// when the module cannot have its field.
bool pass_over_frames(FilterModule& module, const FrameFormat& format, int64_t first, const std::string& source_name);

// Frames in bands of rows, for a module that can filter them so. Where the
// module adds a window of its noise field (modes 2 to 7) and tells where it
// lies, and the converter has vector loops for it, each band's codes go
// straight to the output's codes with the window's samples added in
// registers (FrameConverter::add_window), and no records exist at all; in
// mode 0 the window is a row of zeros. Otherwise (the dither, a module that
// does not tell, layouts without those loops) each band is converted into
// records of its own, filtered and converted back while it is in the
// processor's cache. Both give the same bytes.
class BandedFilter {
public:
    // When bands go without records, where the module and the mode allow
    // it: where that is faster (FrameConverter::adds_window_in_vectors),
    // always, or never (tests compare them).
    enum class WindowPath { where_faster, always, never };
    // For bands filtered on up to `threads` threads at once.
    BandedFilter(FilterModule& module, const FrameConverter& converter, int threads,
                 WindowPath window_path = WindowPath::where_faster);
    // Whether a BandedFilter of `module` and `converter` would filter in
    // place (filters_in_place), before one is made.
    static bool would_filter_in_place(const FilterModule& module, const FrameConverter& converter,
                                      WindowPath window_path = WindowPath::where_faster);
    // Bands of a frame: rows [band_begin(i), band_begin(i + 1)), i from 0
    // to bands() - 1.
    int bands() const { return bands_; }
    // Starts frame `index` on the module (throws Error as filter_records
    // does when it fails); then every band of it must be filtered.
    void begin(int64_t index, const std::string& source_name) const;
    // Filters band `band` of `in` into `out` (allocated for the output
    // format). Bands of one frame may run at the same time on any threads:
    // each thread converts in records of its own.
    void filter_band(int band, const PackedFrame& in, PackedFrame& out) const;
    // Whether `out` may be `in` itself: the bands go without records and
    // the output's codes take the input's bytes (a depth of 8 bits both, or
    // deeper both). Each code is then read before its place is written, so
    // a frame needs one buffer, not two.
    bool filters_in_place() const { return in_place_; }

private:
    int32_t band_begin(int band) const;
    FilterModule& module_;
    const FrameConverter& converter_;
    int32_t band_rows_ = 1;
    int bands_ = 0;
    bool direct_allowed_ = false;
    bool in_place_ = false;
    // The frame begun last: its window when its bands go without records
    // (null otherwise), and the records from one window row to the next.
    mutable const PIXEL_YC* window_ = nullptr;
    mutable int32_t window_row_ = 0;
    // A row of zero records: mode 0's window.
    std::vector<PIXEL_YC> zero_row_;
    // Records for one band per thread, made when a frame first needs them;
    // a band takes one that no other band is using and gives it back.
    mutable std::vector<std::vector<PIXEL_YC>> records_;
    mutable std::mutex free_mutex_;
    mutable std::vector<size_t> free_;
};

class FilterPipeline {
public:
    FilterPipeline(FilterModule& module, const FrameFormat& input, int output_depth);
    const FrameConverter& converter() const { return converter_; }
    // How error messages name the frames' source (a path, "standard input").
    void set_source_name(std::string name) { source_name_ = std::move(name); }

    // Filters `in` into `out` (allocated here for the output format).
    // `index` counts frames from 0 for error messages; throws Error when the
    // module reports failure.
    void run(const Frame& in, Frame& out, int64_t index);
    // The records of the last frame, after filtering.
    const std::vector<PIXEL_YC>& records() const { return records_; }

private:
    FilterModule& module_;
    FrameConverter converter_;
    std::vector<PIXEL_YC> records_;
    std::string source_name_;
};

}  // namespace tavrik
