// Saturating arithmetic on signed 16-bit samples.
#pragma once

#include <cstdint>

// Clamps to -32768..32767: 40000 gives 32767, -40000 gives -32768.
inline int16_t saturate_to_sample(int32_t value)
{
    if (value > INT16_MAX)
        return INT16_MAX;
    if (value < INT16_MIN)
        return INT16_MIN;
    return static_cast<int16_t>(value);
}

inline int16_t add_saturated(int16_t a, int16_t b)
{
    // Summed in 32 bits, so 30000 + 30000 clamps to 32767 instead of wrapping.
    return saturate_to_sample(static_cast<int32_t>(a) + static_cast<int32_t>(b));
}
