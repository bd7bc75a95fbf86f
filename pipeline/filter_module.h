// Loads the filter module the way the video editor does and drives it: find
// GetFilterTable, check the record it returns, keep a copy of that record
// with our own trackbar values, call func_proc for every frame in order and
// func_exit at the end. The Linux module's extension record
// (GetTavrikExtension, host/module_extension.h) is used when the module has
// one: it takes a seed. Nothing of the filter is linked in: the module is
// reached only through dlopen and the record layout of host/filter_dll.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "host/filter_dll.h"
#include "host/module_extension.h"

namespace tavrik {

// The module next to the running executable: <dir of /proc/self/exe>/tavrik.so.
std::string default_module_path();

class FilterModule {
public:
    // Opens the module and checks its filter record; throws Error naming the
    // module when it cannot be opened or is not a usable three-trackbar filter.
    explicit FilterModule(const std::string& path);
    ~FilterModule();
    FilterModule(const FilterModule&) = delete;
    FilterModule& operator=(const FilterModule&) = delete;

    const std::string& path() const { return path_; }
    // The record as the module handed it over (our copy, `track` excepted).
    const FILTER_DLL& record() const { return record_; }
    int track_min(int i) const { return record_.track_s[i]; }
    int track_max(int i) const { return record_.track_e[i]; }
    int track_default(int i) const { return record_.track_default[i]; }
    // Trackbar label as raw bytes (Shift-JIS in this filter).
    std::string track_label(int i) const;

    // Throws UsageError when a value is outside the range the module
    // declares. `names` says how the user spelled each.
    void check_tracks(const std::array<int32_t, 3>& values,
                      const std::array<const char*, 3>& names = {"--mode", "--luma", "--chroma"}) const;
    // Sets the three trackbars, checked as above.
    void set_tracks(const std::array<int32_t, 3>& values,
                    const std::array<const char*, 3>& names = {"--mode", "--luma", "--chroma"});
    const std::array<int32_t, 3>& tracks() const { return tracks_; }

    // Whether the module can take a seed: it exports an extension record
    // long enough to hold set_seed.
    bool can_seed() const;
    // Sets the module's random source to start from `seed`; throws
    // UsageError when the module cannot take a seed.
    void set_seed(uint32_t seed);

    // Whether the module can filter a frame in bands of rows: its extension
    // record holds begin_frame and apply_rows.
    bool can_filter_in_bands() const;
    // The frame's first step (the rebuild, the window's position), with
    // the trackbar values set: returns 1, or 0 when the module failed.
    int begin_frame(int32_t w, int32_t h);
    // Filters rows [first_row, end_row) of the frame begun last, `rows`
    // pointing at row first_row's records, max_w records a row. Bands that
    // do not overlap may be filtered on several threads at once.
    void apply_rows(PIXEL_YC* rows, int32_t max_w, int32_t first_row, int32_t end_row) const;

    // Whether the module tells what a frame begun in bands adds to its rows
    // (frame_window in its extension record).
    bool can_show_window() const;
    // What apply_rows does to the frame begun last: 1 with the window of the
    // noise field it adds to the records (`window` is row 0's first record,
    // `window_row` the records from one row to the next), 0 when it changes
    // nothing, -1 when it does other work (the dither: apply_rows must run).
    int frame_window(const PIXEL_YC*& window, int32_t& window_row) const;

    // Whether the module can pass over frames without their pictures
    // (skip_frames in its extension record).
    bool can_skip_frames() const;
    // What `count` frames of w x h do to the module with the trackbar
    // values set, changing no sample: 1, 0 when the module failed, -1 when
    // the mode needs the pictures (mode 1; nothing changed).
    int skip_frames(int32_t w, int32_t h, int64_t count);

    // Whether the module takes a runner for its rebuilds (set_runner).
    bool can_take_runner() const;
    // Lends the module `runner` (null: none); a module that cannot take one
    // is left as it is. The runner must stay usable until replaced or
    // until finish().
    void set_runner(const ParallelRunner* runner);

    // Runs func_proc on one frame of records (h rows, max_w records apart),
    // changed in place. Returns what func_proc returned (0 means failure).
    int process(PIXEL_YC* records, int32_t w, int32_t h, int32_t max_w);
    // Calls func_exit, as a host does when it is done with the filter; at
    // most once after the last frame, and also when no frame was processed.
    void finish();

private:
    std::string path_;
    void* handle_ = nullptr;
    FILTER_DLL record_{};
    const TAVRIK_MODULE_EXTENSION* extension_ = nullptr;  // null when the module has none
    std::array<int32_t, 3> tracks_{};
    bool exit_pending_ = true;
};

}  // namespace tavrik
