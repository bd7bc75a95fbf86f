// The film-grain table that reproduces the filter's grain, from the
// trackbar values and the stream the table goes with: the grain's
// deviations are the ones `tavrik info` states (grain_sd_in_codes), in
// codes of an 8-bit scale, and its texture is the mode's.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "grain_table/grain_params.h"
#include "media/y4m.h"

namespace tavrik {

// Refuses (UsageError) the modes a table cannot describe, 0 and 1.
// Returns the warning that modes 2 to 4 deserve (their histogram is not
// Gaussian), or an empty string.
std::string check_grain_mode(const std::array<int32_t, 3>& tracks);
// Refuses (UsageError) what AV1 cannot carry: 4:1:1, an alpha plane,
// depths other than 8, 10 and 12.
void check_grain_format(const FrameFormat& format);

// What the table must reproduce for these trackbar values on frames of
// `format`.
grain_table::GrainRequest grain_request(const std::array<int32_t, 3>& tracks, const FrameFormat& format);

// The table's text: one segment from `start` to `end` (1/10,000,000 s)
// whose decoder-side grain starts from `seed`.
std::string grain_table_text(const std::array<int32_t, 3>& tracks, const FrameFormat& format, int64_t start,
                             int64_t end, uint16_t seed);

// The largest seed a table takes.
constexpr uint32_t kMaxGrainSeed = 65535;

}  // namespace tavrik
