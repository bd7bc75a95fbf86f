// The dither's vector kernels written once for any width: the per-frame
// pass over an Int16Lanes type L and the reseed over a DoubleLanes type V.
// Every step of a sample in the pass is a 16-bit operation with an exact
// vector form: the amount is the high half of the signed product, the
// addition saturates, the next state is the low half of a product, masked.
// Luma and chroma samples alternate y, cb, cr, so the constants repeat
// every 3 x L::kLanes samples (L::kLanes records): three vectors.
// Include only from a per-instruction-set file; everything here has
// internal linkage.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/conversions.h"
#include "core/random_fill.h"
#include "core/sample_lanes.h"
#include "dither/temporal_dither.h"

namespace {

template <class L>
struct DitherLaneConstants {
    typename L::V amount[3];
    typename L::V factor[3];
    typename L::V mask[3];

    DitherLaneConstants()
    {
        constexpr int n = 3 * L::kLanes;
        int16_t amounts[n];
        int16_t factors[n];
        int16_t masks[n];
        for (int i = 0; i < n; ++i) {
            const DitherConstants& k = i % 3 == 0 ? kLumaDither : kChromaDither;
            amounts[i] = static_cast<int16_t>(k.amount_factor);
            factors[i] = static_cast<int16_t>(k.state_factor);
            masks[i] = static_cast<int16_t>(k.state_mask);
        }
        for (int v = 0; v < 3; ++v) {
            amount[v] = L::load(amounts + L::kLanes * v);
            factor[v] = L::load(factors + L::kLanes * v);
            mask[v] = L::load(masks + L::kLanes * v);
        }
    }
};

// Whole groups of L::kLanes records in vectors; the records left over go
// through the reference kernel.
template <class L>
void dither_row_lanes(PIXEL_YC* frame_row, PIXEL_YC* state, int32_t records)
{
    if (records <= 0)
        return;
    int16_t* samples = reinterpret_cast<int16_t*>(frame_row);
    int16_t* states = reinterpret_cast<int16_t*>(state);
    const DitherLaneConstants<L> c;
    int32_t done = 0;
    for (; done + L::kLanes <= records; done += L::kLanes) {
        for (int v = 0; v < 3; ++v) {
            int16_t* sample = samples + 3 * static_cast<size_t>(done) + L::kLanes * v;
            int16_t* word = states + 3 * static_cast<size_t>(done) + L::kLanes * v;
            const typename L::V dithered =
                L::add_saturated(L::load(sample), L::multiply_high(L::load(word), c.amount[v]));
            L::store(sample, dithered);
            L::store(word, L::bit_and(L::multiply_low(dithered, c.factor[v]), c.mask[v]));
        }
    }
    dither_row(frame_row + done, state + done, records - done);
}

// A state word from the draw r: r a / 32767 + 0.5, truncated; a is 4095
// for luma and 127 for chroma.
struct SeedFormula {
    template <class V>
    static typename V::D apply(typename V::D r, typename V::D a)
    {
        return V::add(V::mul(V::mul(r, a), V::broadcast(kUnitScale)), V::broadcast(0.5));
    }
};

template <class V>
void seed_dither_state_lanes(DrawFill fill, RandomSource& random, int32_t rows, PIXEL_YC* state, int32_t cols)
{
    if (rows <= 0 || cols <= 0)
        return;
    const double range[3] = {4095.0, 127.0, 127.0};
    const size_t records = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    draw_samples<V, SeedFormula>(fill, random, reinterpret_cast<int16_t*>(state), records * 3, range);
}

} // namespace
