// What a mode added to a clip, measured on the files as written: the codes
// of its output minus the codes that mode 0 (plain conversion) wrote for the
// same frames, after chroma was averaged down to the file's layout and the
// samples rounded to its depth, converted to the filter's units. And what
// that measure must come to for noise of a known deviation and texture.
#pragma once

#include <cstdint>

#include "common/modes.h"
#include "media/y4m.h"

namespace tavrik {

struct ComponentStats {
    int64_t count = 0;
    double sum = 0.0;
    double sum_squares = 0.0;

    void add(double value);
    double mean() const;
    double sd() const;  // population standard deviation
};

struct WrittenNoise {
    ComponentStats component[3];  // Y, Cb, Cr (mono: Y only)
    // Adds the differences of one frame, both in `format`, in filter units.
    void add_frame(const Frame& filtered, const Frame& plain, const FrameFormat& format);
};

// Standard deviation of filtered minus plain codes (in filter units) in
// plane `plane` of files written in `format`, for a noise mode at a
// strength:
// - each noise value is truncated toward zero, which changes its variance
//   s^2 to about s^2 - E|x| + 1/3 (E|x| the mean absolute value);
// - chroma is averaged over the pixels one chroma sample covers, which
//   divides the deviation of white noise by 2 in 4:2:0 and by sqrt(2) in
//   4:2:2 (correlated noise loses less: sqrt(3/8) and sqrt(3)/2 remain of
//   pair noise, 3/4 and sqrt(3)/2 of box noise) and keeps it in 4:4:4;
// - rounding to the file's codes then adds the variance d(1 - d) of a
//   difference of two roundings, where d is the noise's fractional part in
//   codes: 1/6 code^2 once the noise spans a code or more, less below.
// Assumes the picture's own fractional parts are spread evenly, as in any
// picture that is not flat at exact codes. 0 for the modes without noise.
double expected_written_sd(const ModeInfo& mode, int32_t strength, int plane, const FrameFormat& format);

}  // namespace tavrik
