// How closely the per-sample average of many output frames follows the
// per-sample average of their source frames: the measure of how well a
// temporal dither keeps precision that a lower output depth cannot hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrik {

class FrameAverage {
public:
    // One plane of `samples` codes; the source at `source_depth` bits, the
    // output at `output_depth` bits (not more than the source's). Limited
    // range codes of two depths differ by a power of two, so output codes
    // are compared in source codes exactly.
    FrameAverage(size_t samples, int source_depth, int output_depth);
    void add(const std::vector<uint16_t>& source, const std::vector<uint16_t>& output);

    struct Result {
        double mean_error;  // mean over samples of (output average - source average)
        double rms_error;   // root mean square of the same, in source codes
    };
    Result result() const;

private:
    std::vector<int64_t> source_sum_;
    std::vector<int64_t> output_sum_;
    int shift_;
    int64_t frames_ = 0;
};

}  // namespace tavrik
