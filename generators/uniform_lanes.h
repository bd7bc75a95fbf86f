// The uniform rebuilds (modes 2 to 4) written once for any vector width,
// with the reference's operations in the reference's order (see
// uniform_generators.cpp). Include only from the per-instruction-set
// files: everything here has internal linkage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/allocation.h"
#include "core/conversions.h"
#include "core/filter_types.h"
#include "core/random_fill.h"
#include "core/sample_lanes.h"

namespace {

// The double nearest to 2 * sqrt(2), as in the reference.
constexpr double kUniformPairScale = 2.8284271247461903;

// (4u - 2) s from the draw r, grouped as ((r * 4) / 32767 - 2) s.
struct WhiteFormula {
    template <class V>
    static typename V::D apply(typename V::D r, typename V::D scale)
    {
        const typename V::D u4 = V::mul(V::mul(r, V::broadcast(4.0)), V::broadcast(kUnitScale));
        return V::mul(V::sub(u4, V::broadcast(2.0)), scale);
    }
};

// (sum P - P) s, sum the unit values of this draw and the one before.
struct PairFormula {
    template <class V>
    static typename V::D apply(typename V::D current, typename V::D previous, typename V::D scale)
    {
        const typename V::D sum = V::add(current, previous);
        const typename V::D pair = V::broadcast(kUniformPairScale);
        return V::mul(V::sub(V::mul(sum, pair), pair), scale);
    }
};

template <class V>
bool uniform_rebuild(DrawFill fill, RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols,
                     int32_t strength_y, int32_t strength_c)
{
    const double pattern[3] = {static_cast<double>(strength_y), static_cast<double>(strength_c),
                               static_cast<double>(strength_c)};
    const ptrdiff_t records = static_cast<ptrdiff_t>(rows) * cols;
    if (records > 0)
        draw_samples<V, WhiteFormula>(fill, random, reinterpret_cast<int16_t*>(field), static_cast<size_t>(records) * 3,
                                      pattern);
    return true;
}

template <class V>
bool uniform_pair_rebuild(DrawFill fill, RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols,
                          int32_t strength_y, int32_t strength_c)
{
    const double pattern[3] = {static_cast<double>(strength_y), static_cast<double>(strength_c),
                               static_cast<double>(strength_c)};
    const ptrdiff_t records = static_cast<ptrdiff_t>(rows) * cols;
    paired_draw_samples<V, PairFormula>(fill, random, reinterpret_cast<int16_t*>(field),
                                        records > 0 ? static_cast<size_t>(records) * 3 : 0, pattern);
    return true;
}

// 2x2 sums: a priming row of pair sums, never stored, then each row's
// samples from its pair sums and those of the row above:
// t = ((sum - 2) + above) s, sample t + t.
template <class V>
bool uniform_box_rebuild(DrawFill fill, RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols,
                         int32_t strength_y, int32_t strength_c)
{
    // The same request as the reference's row of pair sums: three doubles
    // per column.
    if (cols < 0 || static_cast<uint64_t>(cols) > std::numeric_limits<size_t>::max() / (3 * sizeof(double)))
        return false;
    const size_t row_samples = static_cast<size_t>(cols) * 3;
    double* const above = static_cast<double*>(allocate_row_buffer(row_samples * sizeof(double)));
    if (above == nullptr)
        return false;
    const double pattern[3] = {static_cast<double>(strength_y), static_cast<double>(strength_c),
                               static_cast<double>(strength_c)};
    constexpr size_t run = 3 * V::kLanes;
    const ScaleRun<V> scale(pattern);
    using D = typename V::D;
    using S = ScalarLane;
    const D two = V::broadcast(2.0);

    int32_t draws[kDrawChunk];
    double u[3 + kDrawChunk];
    fill(random, draws, 3);
    unit_values<ScalarLane>(draws, u, 3);
    int16_t* out = reinterpret_cast<int16_t*>(field);
    // Row -1 is the priming row.
    for (int32_t row = -1; row < rows; ++row) {
        for (size_t pos = 0; pos < row_samples; pos += kDrawChunk) {
            const size_t n = row_samples - pos < kDrawChunk ? row_samples - pos : kDrawChunk;
            fill(random, draws, n);
            unit_values<V>(draws, u + 3, n);
            double* a = above + pos;
            int16_t* o = out + pos;
            size_t i = 0;
            if (row < 0) {
                for (; i + V::kLanes <= n; i += V::kLanes)
                    V::store(a + i, V::add(V::load(u + i + 3), V::load(u + i)));
                for (; i < n; ++i)
                    a[i] = u[i + 3] + u[i];
            } else {
                for (; i + run <= n; i += run)
                    for (int p = 0; p < 3; ++p) {
                        const size_t k = i + p * V::kLanes;
                        const D sum = V::add(V::load(u + k + 3), V::load(u + k));
                        const D t = V::mul(V::add(V::sub(sum, two), V::load(a + k)), scale.v[p]);
                        V::store_samples(o + k, V::add(t, t));
                        V::store(a + k, sum);
                    }
                for (; i < n; ++i) {
                    const double sum = u[i + 3] + u[i];
                    const double t = ((sum - 2.0) + a[i]) * pattern[i % 3];
                    S::store_samples(o + i, t + t);
                    a[i] = sum;
                }
            }
            for (int k = 0; k < 3; ++k)
                u[k] = u[n + k];
        }
        if (row >= 0)
            out += row_samples;
    }
    release_row_buffer(above);
    return true;
}

} // namespace
