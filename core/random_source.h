// The filter's pseudo-random source: a 32-bit linear congruential generator
// whose state lives in the filter record, drawn by every user in a fixed
// order, so the noise is fully determined by the settings and the frames
// processed since the record was made.
#pragma once

#include <cstdint>

constexpr uint32_t kRandomMultiplier = 214013u;
constexpr uint32_t kRandomIncrement = 2531011u;

struct RandomSource {
    // The state a newly made record starts from; nothing ever reseeds it.
    uint32_t state = 1;
};

// Advances the state and returns its bits 16 to 30 (0 to 32767).
inline int32_t random15(RandomSource& source)
{
    source.state = source.state * kRandomMultiplier + kRandomIncrement;
    return static_cast<int32_t>((source.state >> 16) & 32767u);
}
