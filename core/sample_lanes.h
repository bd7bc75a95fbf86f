// Sample kernels over a stream of draws, written once for any vector width.
// The samples of a field (or of the dither's state) run y, cb, cr, y, ...,
// one draw each, so sample k takes the scale of component k % 3; a run of
// 3 x lanes samples starts on a luma sample again, and the kernels work in
// such runs, with plain doubles for what is left.
//
// `V` is a lane type (double_lanes_sse2.h, double_lanes_avx2.h, or
// ScalarLane below for the tails). A formula works on V::D values with V's
// operations, one IEEE operation each, in the order of the reference, so
// every lane type gives the reference's doubles.
//
// Include only from the per-instruction-set files: everything here has
// internal linkage and is compiled with that file's flags.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/conversions.h"
#include "core/random_fill.h"
#include "core/random_source.h"

namespace {

// One double: the lane type of the tails.
struct ScalarLane {
    static constexpr int kLanes = 1;
    using D = double;
    static D broadcast(double x) { return x; }
    static D load(const double* p) { return *p; }
    static void store(double* p, D v) { *p = v; }
    static D from_draws(const int32_t* p) { return static_cast<double>(*p); }
    static D add(D a, D b) { return a + b; }
    static D sub(D a, D b) { return a - b; }
    static D mul(D a, D b) { return a * b; }
    static D div(D a, D b) { return a / b; }
    static D sqrt(D a) { return __builtin_sqrt(a); }
    static D compress(D v, int) { return v; }
    static void store_interleaved(double* out, D a, D b)
    {
        out[0] = a;
        out[1] = b;
    }
    static void store_samples(int16_t* out, D v) { *out = static_cast<int16_t>(static_cast<int32_t>(v)); }
};

// Draws per chunk: a multiple of 3 x every lane count, small enough for the
// stack of any host.
constexpr size_t kDrawChunk = 1536;

// The three scale vectors of a run: vector p holds the scales of samples
// p x lanes to p x lanes + lanes - 1.
template <class V>
struct ScaleRun {
    typename V::D v[3];
    explicit ScaleRun(const double pattern[3])
    {
        double lanes[3 * V::kLanes];
        for (int j = 0; j < 3 * V::kLanes; ++j)
            lanes[j] = pattern[j % 3];
        for (int p = 0; p < 3; ++p)
            v[p] = V::load(lanes + p * V::kLanes);
    }
};

// count samples, sample k = Formula(draw k, scale of k % 3).
template <class V, class Formula>
void draw_samples(DrawFill fill, RandomSource& random, int16_t* out, size_t count, const double pattern[3])
{
    constexpr size_t run = 3 * V::kLanes;
    const ScaleRun<V> scale(pattern);
    int32_t draws[kDrawChunk];
    for (size_t pos = 0; pos < count; pos += kDrawChunk) {
        const size_t n = count - pos < kDrawChunk ? count - pos : kDrawChunk;
        fill(random, draws, n);
        int16_t* o = out + pos;
        size_t i = 0;
        for (; i + run <= n; i += run)
            for (int p = 0; p < 3; ++p)
                V::store_samples(o + i + p * V::kLanes,
                                 Formula::template apply<V>(V::from_draws(draws + i + p * V::kLanes), scale.v[p]));
        for (; i < n; ++i)
            ScalarLane::store_samples(
                o + i, Formula::template apply<ScalarLane>(ScalarLane::from_draws(draws + i), pattern[i % 3]));
    }
}

// Unit values r / 32767 (r times the double nearest 1/32767) of n draws.
template <class V>
void unit_values(const int32_t* draws, double* u, size_t n)
{
    const typename V::D unit = V::broadcast(kUnitScale);
    size_t i = 0;
    for (; i + V::kLanes <= n; i += V::kLanes)
        V::store(u + i, V::mul(V::from_draws(draws + i), unit));
    for (; i < n; ++i)
        u[i] = static_cast<double>(draws[i]) * kUnitScale;
}

// count samples after three priming draws, sample k = Formula(u k + 3,
// u k, scale of k % 3), u the unit value of a draw: each sample pairs a
// draw with the one three before it, the same component of the previous
// record. Each draw is converted once.
template <class V, class Formula>
void paired_draw_samples(DrawFill fill, RandomSource& random, int16_t* out, size_t count, const double pattern[3])
{
    constexpr size_t run = 3 * V::kLanes;
    const ScaleRun<V> scale(pattern);
    int32_t draws[kDrawChunk];
    double u[3 + kDrawChunk];
    fill(random, draws, 3);
    unit_values<ScalarLane>(draws, u, 3);
    for (size_t pos = 0; pos < count; pos += kDrawChunk) {
        const size_t n = count - pos < kDrawChunk ? count - pos : kDrawChunk;
        fill(random, draws, n);
        unit_values<V>(draws, u + 3, n);
        int16_t* o = out + pos;
        size_t i = 0;
        for (; i + run <= n; i += run)
            for (int p = 0; p < 3; ++p) {
                const double* d = u + i + p * V::kLanes;
                V::store_samples(o + i + p * V::kLanes,
                                 Formula::template apply<V>(V::load(d + 3), V::load(d), scale.v[p]));
            }
        for (; i < n; ++i)
            ScalarLane::store_samples(
                o + i, Formula::template apply<ScalarLane>(u[i + 3], u[i], pattern[i % 3]));
        for (int k = 0; k < 3; ++k)
            u[k] = u[n + k];
    }
}

} // namespace
