// The window addition written once for any vector width L (an Int16Lanes
// type): two vectors of samples per step, then one, then single samples.
// Include only from a per-instruction-set file; everything here has
// internal linkage, so no copy built for one instruction set can stand in
// for another's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/filter_types.h"

namespace {

int16_t add_sample(int16_t a, int16_t b)
{
    const int32_t sum = static_cast<int32_t>(a) + static_cast<int32_t>(b);
    return static_cast<int16_t>(sum > INT16_MAX ? INT16_MAX : sum < INT16_MIN ? INT16_MIN : sum);
}

template <class L>
void add_noise_row_lanes(PIXEL_YC* frame_row, const PIXEL_YC* field, int32_t records)
{
    if (records <= 0)
        return;
    // A row of records is a row of samples: three 16-bit samples each.
    int16_t* out = reinterpret_cast<int16_t*>(frame_row);
    const int16_t* noise = reinterpret_cast<const int16_t*>(field);
    const size_t samples = static_cast<size_t>(records) * 3;
    constexpr size_t n = L::kLanes;
    size_t i = 0;
    for (; i + 2 * n <= samples; i += 2 * n) {
        const typename L::V a0 = L::load(out + i);
        const typename L::V a1 = L::load(out + i + n);
        const typename L::V b0 = L::load(noise + i);
        const typename L::V b1 = L::load(noise + i + n);
        L::store(out + i, L::add_saturated(a0, b0));
        L::store(out + i + n, L::add_saturated(a1, b1));
    }
    for (; i + n <= samples; i += n)
        L::store(out + i, L::add_saturated(L::load(out + i), L::load(noise + i)));
    for (; i < samples; ++i)
        out[i] = add_sample(out[i], noise[i]);
}

} // namespace
