/*
 * Sums each sample's source codes, and its output codes lifted to the source depth, across frames.
 * Call add() once per frame, then result(), which gives the mean and root mean square of each
 * sample's average difference.
 */
#include "pictures/frame_average.h"

#include <cmath>

#include "common/error.h"

namespace tavrik {

FrameAverage::FrameAverage(size_t samples, int source_depth, int output_depth)
    : source_sum_(samples, 0), output_sum_(samples, 0), shift_(source_depth - output_depth) {
    if (shift_ < 0) throw Error("internal error: output deeper than the source");
}

void FrameAverage::add(const std::vector<uint16_t>& source, const std::vector<uint16_t>& output) {
    if (source.size() != source_sum_.size() || output.size() != output_sum_.size())
        throw Error("internal error: plane size changed while averaging");
    for (size_t i = 0; i < source.size(); ++i) {
        source_sum_[i] += source[i];
        // Lifts output codes to the source depth: an 8-bit 200 against a 10-bit source (shift 2)
        // counts as 800.
        output_sum_[i] += int64_t{output[i]} << shift_;
    }
    ++frames_;
}

FrameAverage::Result FrameAverage::result() const {
    // No frames or an empty plane gives zeros instead of dividing by zero.
    if (frames_ == 0 || source_sum_.empty()) return {0.0, 0.0};
    double sum = 0.0, sum_squares = 0.0;
    for (size_t i = 0; i < source_sum_.size(); ++i) {
        const double e = static_cast<double>(output_sum_[i] - source_sum_[i]) / frames_;
        sum += e;
        sum_squares += e * e;
    }
    const double n = static_cast<double>(source_sum_.size());
    return {sum / n, std::sqrt(sum_squares / n)};
}

}  // namespace tavrik
