/*
 * Drives the module over frames in two ways. FilterPipeline converts a whole frame to records,
 * runs func_proc through filter_records, and converts back. BandedFilter splits a frame into bands
 * of rows; begin calls begin_frame once per frame and decides for that frame whether bands add the
 * module's noise window straight onto the codes or go through records. filter_band may then run
 * concurrently: each band on the record path borrows one per-thread buffer from a free list
 * guarded by free_mutex_. pass_over_frames moves the module's state forward so a run can start at
 * a later frame.
 */
#include "pipeline/pipeline.h"

#include <algorithm>
#include <vector>

#include "common/error.h"

namespace tavrik {

FilterPipeline::FilterPipeline(FilterModule& module, const FrameFormat& input, int output_depth)
    : module_(module),
      converter_(input, output_depth, best_conversion_path(), rounding_for_mode(module.tracks()[0])),
      records_(converter_.record_count()) {}

Error filter_failure(int64_t index, const std::string& source_name) {
    return Error("the filter failed on frame " + std::to_string(index) +
                 (source_name.empty() ? "" : " of " + source_name) + " (it could not allocate its work buffer)");
}

void filter_records(FilterModule& module, const FrameConverter& converter, PIXEL_YC* records, int64_t index,
                    const std::string& source_name) {
    const FrameFormat& f = converter.input_format();
    // The stride is passed as max_w, and a return of 0 from func_proc becomes the error.
    if (module.process(records, f.width, f.height, converter.stride()) == 0) throw filter_failure(index, source_name);
}

bool pass_over_frames(FilterModule& module, const FrameFormat& format, int64_t first,
                      const std::string& source_name) {
    // Nothing comes before frame 0, so there is nothing to pass over.
    if (first <= 0) return true;
    if (!module.can_skip_frames()) return false;
    const int result = module.skip_frames(format.width, format.height, first);
    // A 0 means the module failed and is reported against frame 0; -1 means mode 1 and gives false
    // with nothing changed.
    if (result == 0) throw filter_failure(0, source_name);
    return result > 0;
}

namespace {
// About this much of records per band: a band's records and codes stay in
// the nearest caches of the thread that converts and filters it.
constexpr size_t kBandRecordBytes = size_t{128} << 10;

// Whether bands may go without records (see WindowPath).
bool bands_by_window(const FilterModule& module, const FrameConverter& converter, BandedFilter::WindowPath path) {
    // All of these must hold: band and window support in the module, nearest rounding (not the
    // dither), and a path that allows it.
    return module.can_filter_in_bands() && module.can_show_window() && converter.rounding() == CodeRounding::nearest &&
           (path == BandedFilter::WindowPath::always ||
            (path == BandedFilter::WindowPath::where_faster && converter.adds_window_in_vectors()));
}
}  // namespace

bool BandedFilter::would_filter_in_place(const FilterModule& module, const FrameConverter& converter,
                                         WindowPath window_path) {
    // In place also needs output frames of the same byte size as input frames.
    return bands_by_window(module, converter, window_path) &&
           converter.output_format().frame_bytes() == converter.input_format().frame_bytes();
}

BandedFilter::BandedFilter(FilterModule& module, const FrameConverter& converter, int threads, WindowPath window_path)
    : module_(module), converter_(converter), direct_allowed_(bands_by_window(module, converter, window_path)),
      in_place_(would_filter_in_place(module, converter, window_path)) {
    const int32_t step = converter_.row_step();
    const int32_t height = converter_.input_format().height;
    // At least 1 byte, so the division below cannot be by zero.
    const size_t row_bytes = std::max<size_t>(static_cast<size_t>(converter_.stride()) * sizeof(PIXEL_YC), 1);
    // Rounded down to a multiple of the row step. If a row of records takes 11520 bytes,
    // 131072/11520 = 11 rows, and a step of 2 gives 10.
    const int64_t rows = static_cast<int64_t>(kBandRecordBytes / row_bytes) / step * step;
    // At least one step. At most the height, unless the step is larger.
    band_rows_ = static_cast<int32_t>(std::clamp<int64_t>(rows, step, std::max(height, step)));
    // Ceiling division: height 1085 with 10-row bands gives 109 bands, the last one 5 rows.
    bands_ = static_cast<int>((static_cast<int64_t>(height) + band_rows_ - 1) / band_rows_);
    // One buffer per thread that can hold a band, at least 1. No more bands than this may be
    // filtered at once, or free_ would run out.
    const size_t count = std::max(1, std::min(threads, bands_));
    records_.resize(count);
    free_.reserve(count);
    for (size_t i = 0; i < count; ++i) free_.push_back(i);
    // Bands by window never need records (the converter's rounding says the
    // mode is not the dither); they are made only if a frame asks for them
    // after all.
    if (direct_allowed_)
        zero_row_.assign(std::max<size_t>(static_cast<size_t>(converter_.stride()), 1), PIXEL_YC{0, 0, 0});
    else
        for (std::vector<PIXEL_YC>& r : records_) r.resize(static_cast<size_t>(band_rows_) * converter_.stride());
}

int32_t BandedFilter::band_begin(int band) const {
    return static_cast<int32_t>(
        std::min<int64_t>(converter_.input_format().height, static_cast<int64_t>(band) * band_rows_));
}

void BandedFilter::begin(int64_t index, const std::string& source_name) const {
    const FrameFormat& f = converter_.input_format();
    if (module_.begin_frame(f.width, f.height) == 0) throw filter_failure(index, source_name);
    // Cleared first, so bands use records unless this frame sets a window.
    window_ = nullptr;
    if (!direct_allowed_) return;
    const PIXEL_YC* window = nullptr;
    int32_t window_row = 0;
    switch (module_.frame_window(window, window_row)) {
        case 1:
            window_ = window;
            window_row_ = window_row;
            break;
        // The module changes nothing here: a window_row of 0 makes every band row read the same
        // row of zeros.
        case 0:
            window_ = zero_row_.data();
            window_row_ = 0;
            break;
        default:
            break;
    }
}

void BandedFilter::filter_band(int band, const PackedFrame& in, PackedFrame& out) const {
    const int32_t first = band_begin(band), end = band_begin(band + 1);
    // Bands past the frame's end have no rows.
    if (first >= end) return;
    if (window_ != nullptr) {
        // The window is offset to the band's first row; each row's codes get their window samples
        // added, with no records.
        converter_.add_window(in, window_ + static_cast<ptrdiff_t>(first) * window_row_, window_row_, out, first, end);
        return;
    }
    size_t own;
    {
        std::lock_guard<std::mutex> lock(free_mutex_);
        // The mutex covers only the free list; the buffer itself is used by this band alone.
        own = free_.back();
        free_.pop_back();
    }
    // Given back however the band ends (a conversion may throw).
    struct GiveBack {
        const BandedFilter& filter;
        size_t own;
        ~GiveBack() {
            std::lock_guard<std::mutex> lock(filter.free_mutex_);
            filter.free_.push_back(own);
        }
    } give_back{*this, own};
    std::vector<PIXEL_YC>& own_records = records_[own];
    // Allocated on first use when the window path was allowed but this frame asked for records.
    if (own_records.empty()) own_records.resize(static_cast<size_t>(band_rows_) * converter_.stride());
    PIXEL_YC* records = own_records.data();
    // The records hold only this band, so apply_rows gets them as row first onward.
    converter_.to_records(in, records, first, end);
    module_.apply_rows(records, converter_.stride(), first, end);
    converter_.from_records(records, in, out, first, end);
}

void FilterPipeline::run(const Frame& in, Frame& out, int64_t index) {
    // A failing frame throws before out is allocated, so out is left untouched.
    converter_.to_records(in, records_.data());
    filter_records(module_, converter_, records_.data(), index, source_name_);
    out.allocate(converter_.output_format());
    converter_.from_records(records_.data(), in, out);
}

}  // namespace tavrik
