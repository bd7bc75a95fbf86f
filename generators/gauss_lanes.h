// The Gaussian rebuilds (modes 5 to 7) written once for any vector width,
// with the reference's draws, rejections, pairing and operations (see
// gauss_source.cpp and gauss_generators.cpp). Include only from the
// per-instruction-set files: everything here has internal linkage.
//
// The polar method draws candidate pairs (a, b) two draws at a time, keeps
// those with s = b*b + a*a < 1 and turns each kept pair into two deviates
// f a, f b with f = sqrt(-2 log(s) / s). Here the candidates are drawn and
// tested in lanes, the kept ones gathered in order, and the logarithm,
// division, square root and products done in lanes; the random source is
// then set to just after the last pair used, so the draws consumed are
// exactly the reference's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/allocation.h"
#include "core/conversions.h"
#include "core/filter_types.h"
#include "core/random_fill.h"
#include "core/random_jump.h"
#include "core/sample_lanes.h"

namespace {

// The deviates f a[i], f b[i] of kept pairs, interleaved
// (math/natural_log_lanes.h).
using PolarDeviates = void (*)(const double* a, const double* b, const double* s, double* out, size_t count);

// Kept pairs per batch, and deviates per chunk of a rebuild: large enough
// that the deviate pass runs long stretches at full overlap, small enough
// for any host thread's stack (about 45 KiB with the candidates).
constexpr size_t kPairBatch = 768;
constexpr size_t kDeviateChunk = 1536;  // a multiple of 3 x every lane count

// The random source n candidate pairs (2n draws) on, for n up to
// 32 x 128 - 1, from two small tables rather than a square-and-multiply.
struct CandidateJumps {
    RandomJump low[32];   // 2n draws, n = 0 .. 31
    RandomJump high[128];  // 64n draws, n = 0 .. 127
    constexpr CandidateJumps() : low{}, high{}
    {
        for (int n = 0; n < 32; ++n)
            low[n] = random_jump(2 * static_cast<uint64_t>(n));
        for (int n = 0; n < 128; ++n)
            high[n] = random_jump(64 * static_cast<uint64_t>(n));
    }
    uint32_t after(uint32_t state, size_t candidates) const
    {
        const RandomJump& h = high[candidates / 32];
        const RandomJump& l = low[candidates % 32];
        return (state * h.multiplier + h.increment) * l.multiplier + l.increment;
    }
};
constexpr CandidateJumps kCandidateJumps{};

// The first element of `room` on a 64-byte boundary (room has 64 bytes to
// spare).
template <class T>
T* aligned_64(T* room)
{
    const uintptr_t at = reinterpret_cast<uintptr_t>(room);
    return room + ((64 - at % 64) % 64) / sizeof(T);
}

template <class V>
class DeviateStream {
public:
    using D = typename V::D;

    DeviateStream(DrawFill fill, PolarDeviates factor, RandomSource& random) : fill_(fill), factor_(factor), random_(random) {}

    // The next `count` deviates, unscaled, in the reference's order; the
    // random source ends just after the draws of the last pair they use.
    void next(double* out, size_t count)
    {
        if (count == 0)
            return;
        if (has_spare_) {
            *out++ = spare_;
            --count;
            has_spare_ = false;
        }
        // Whole pairs straight into the output.
        while (count >= 2) {
            size_t pairs = count / 2;
            if (pairs > kPairBatch)
                pairs = kPairBatch;
            keep_pairs(pairs);
            factor_(a_, b_, s_, out, pairs);
            out += 2 * pairs;
            count -= 2 * pairs;
        }
        if (count == 1) {
            // An odd count: the last pair's second deviate waits.
            double last[2];
            keep_pairs(1);
            factor_(a_, b_, s_, last, 1);
            *out = last[0];
            spare_ = last[1];
            has_spare_ = true;
        }
    }

private:
    // The next `wanted` pairs with s < 1, in order, into a_, b_, s_.
    void keep_pairs(size_t wanted)
    {
        size_t kept = 0;
        while (kept < wanted) {
            const uint32_t start = random_.state;
            // About 4/pi candidates per kept pair and a vector more; a
            // shortfall takes another round, candidates drawn beyond the
            // last kept pair are drawn again by the next batch.
            const size_t missing = wanted - kept;
            size_t candidates = missing + missing * 2733 / 10000 + V::kLanes;
            candidates = (candidates + V::kLanes - 1) / V::kLanes * V::kLanes;
            if (candidates > kCandidates)
                candidates = kCandidates;
            fill_(random_, draws_, 2 * candidates);
            const D scale = V::broadcast(kSignedUnitScale);
            const D one = V::broadcast(1.0);
            for (size_t c = 0; c < candidates; c += V::kLanes) {
                D a;
                D b;
                V::from_draw_pairs(draws_ + 2 * c, &a, &b);
                a = V::sub(V::mul(a, scale), one);
                b = V::sub(V::mul(b, scale), one);
                const D s = V::add(V::mul(b, b), V::mul(a, a));
                const int inside = V::less_mask(s, one);
                const int found = V::count(inside);
                if (kept + found < wanted) {
                    // Not the last: the kept lanes go to the front, the
                    // whole vector is stored and the count moves on.
                    V::store(a_ + kept, V::compress(a, inside));
                    V::store(b_ + kept, V::compress(b, inside));
                    V::store(s_ + kept, V::compress(s, inside));
                    kept += found;
                    continue;
                }
                double la[V::kLanes];
                double lb[V::kLanes];
                double ls[V::kLanes];
                V::store(la, a);
                V::store(lb, b);
                V::store(ls, s);
                for (int k = 0; k < V::kLanes; ++k) {
                    if (!(inside & (1 << k)))
                        continue;
                    a_[kept] = la[k];
                    b_[kept] = lb[k];
                    s_[kept] = ls[k];
                    if (++kept == wanted) {
                        random_.state = kCandidateJumps.after(start, c + k + 1);
                        return;
                    }
                }
            }
        }
    }

    static constexpr size_t kCandidates = 2 * kPairBatch;
    static_assert(kCandidates < 32 * 128, "the jump tables reach 4095 candidates");

    DrawFill fill_;
    PolarDeviates factor_;
    RandomSource& random_;
    bool has_spare_ = false;
    double spare_ = 0.0;
    // The draws start on a 64-byte boundary inside room_ (a vector store
    // across two cache lines costs two); rounded by hand, as not every
    // compiler for Windows honours alignas beyond 16 bytes on the stack.
    int32_t room_[2 * kCandidates + 16];
    int32_t* const draws_ = aligned_64(room_);
    // Room for one whole vector stored at the last kept position.
    double a_[kPairBatch + V::kLanes];
    double b_[kPairBatch + V::kLanes];
    double s_[kPairBatch + V::kLanes];
};

// Deviates times the scale of their component, in place: g[i] is sample i
// of a run that starts on a luma sample.
template <class V>
void scale_deviates(double* g, size_t count, const ScaleRun<V>& scale, const double pattern[3])
{
    constexpr size_t run = 3 * V::kLanes;
    size_t i = 0;
    for (; i + run <= count; i += run)
        for (int p = 0; p < 3; ++p)
            V::store(g + i + p * V::kLanes, V::mul(V::load(g + i + p * V::kLanes), scale.v[p]));
    for (; i < count; ++i)
        g[i] = g[i] * pattern[i % 3];
}

struct GaussRebuildSetup {
    double pattern[3];
    GaussRebuildSetup(int32_t strength_y, int32_t strength_c)
        : pattern{static_cast<double>(strength_y), static_cast<double>(strength_c), static_cast<double>(strength_c)}
    {
    }
};

// One chunk of scaled deviates as samples (g[0] a luma deviate).
template <class V>
void store_deviate_samples(int16_t* out, const double* g, size_t n, const ScaleRun<V>& scale, const double pattern[3])
{
    constexpr size_t run = 3 * V::kLanes;
    size_t i = 0;
    for (; i + run <= n; i += run)
        for (int p = 0; p < 3; ++p)
            V::store_samples(out + i + p * V::kLanes, V::mul(V::load(g + i + p * V::kLanes), scale.v[p]));
    for (; i < n; ++i)
        ScalarLane::store_samples(out + i, g[i] * pattern[i % 3]);
}

// The same with stores that bypass the caches, 16 bytes (V::kStreamVectors
// vectors) at a time; out 16-byte aligned. A run of 24 samples is three
// such stores, and vector p of it takes the scale of p % 3.
template <class V>
void stream_deviate_samples(int16_t* out, const double* g, size_t n, const ScaleRun<V>& scale, const double pattern[3])
{
    constexpr int group = V::kStreamVectors;
    constexpr size_t run = 3 * group * V::kLanes;
    static_assert(group * V::kLanes == 8, "a store takes eight samples");
    size_t i = 0;
    for (; i + run <= n; i += run)
        for (int k = 0; k < 3; ++k) {
            typename V::D v[group];
            for (int j = 0; j < group; ++j) {
                const int p = k * group + j;
                v[j] = V::mul(V::load(g + i + p * V::kLanes), scale.v[p % 3]);
            }
            V::stream_samples(out + i + k * 8, v);
        }
    for (; i < n; ++i)
        ScalarLane::store_samples(out + i, g[i] * pattern[i % 3]);
}

template <class V>
bool gauss_rebuild(DrawFill fill, PolarDeviates factor, RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols,
                   int32_t strength_y, int32_t strength_c)
{
    const ptrdiff_t records = static_cast<ptrdiff_t>(rows) * cols;
    if (records <= 0)
        return true;
    const GaussRebuildSetup setup(strength_y, strength_c);
    const ScaleRun<V> scale(setup.pattern);
    DeviateStream<V> stream(fill, factor, random);
    double room[kDeviateChunk + 8];
    double* const g = aligned_64(room);
    int16_t* out = reinterpret_cast<int16_t*>(field);
    // Every store of eight samples starts 16 bytes after the last (a chunk
    // is a whole number of them), so one test of the start suffices.
    const bool streaming = V::kStreamingStores && reinterpret_cast<uintptr_t>(out) % 16 == 0;
    const size_t count = static_cast<size_t>(records) * 3;
    for (size_t pos = 0; pos < count; pos += kDeviateChunk) {
        const size_t n = count - pos < kDeviateChunk ? count - pos : kDeviateChunk;
        stream.next(g, n);
        if (streaming)
            stream_deviate_samples<V>(out + pos, g, n, scale, setup.pattern);
        else
            store_deviate_samples<V>(out + pos, g, n, scale, setup.pattern);
    }
    if (streaming)
        V::fence();
    return true;
}

// The double nearest to sqrt(1/2), as in the reference.
constexpr double kGaussPairScale = 0.7071067811865476;

template <class V>
bool gauss_pair_rebuild(DrawFill fill, PolarDeviates factor, RandomSource& random, PIXEL_YC* field, int32_t rows,
                        int32_t cols, int32_t strength_y, int32_t strength_c)
{
    const GaussRebuildSetup setup(strength_y, strength_c);
    const ScaleRun<V> scale(setup.pattern);
    DeviateStream<V> stream(fill, factor, random);
    double g[3 + kDeviateChunk];
    stream.next(g, 3);
    scale_deviates<ScalarLane>(g, 3, ScaleRun<ScalarLane>(setup.pattern), setup.pattern);
    const ptrdiff_t records = static_cast<ptrdiff_t>(rows) * cols;
    const size_t count = records > 0 ? static_cast<size_t>(records) * 3 : 0;
    int16_t* out = reinterpret_cast<int16_t*>(field);
    const typename V::D pair_scale = V::broadcast(kGaussPairScale);
    for (size_t pos = 0; pos < count; pos += kDeviateChunk) {
        const size_t n = count - pos < kDeviateChunk ? count - pos : kDeviateChunk;
        stream.next(g + 3, n);
        scale_deviates<V>(g + 3, n, scale, setup.pattern);
        size_t i = 0;
        for (; i + V::kLanes <= n; i += V::kLanes)
            V::store_samples(out + pos + i, V::mul(V::add(V::load(g + i + 3), V::load(g + i)), pair_scale));
        for (; i < n; ++i)
            ScalarLane::store_samples(out + pos + i, (g[i + 3] + g[i]) * kGaussPairScale);
        for (int k = 0; k < 3; ++k)
            g[k] = g[n + k];
    }
    return true;
}

template <class V>
bool gauss_box_rebuild(DrawFill fill, PolarDeviates factor, RandomSource& random, PIXEL_YC* field, int32_t rows,
                       int32_t cols, int32_t strength_y, int32_t strength_c)
{
    if (cols < 0 || static_cast<uint64_t>(cols) > std::numeric_limits<size_t>::max() / (3 * sizeof(double)))
        return false;
    const size_t row_samples = static_cast<size_t>(cols) * 3;
    double* const above = static_cast<double*>(allocate_row_buffer(row_samples * sizeof(double)));
    if (above == nullptr)
        return false;
    const GaussRebuildSetup setup(strength_y, strength_c);
    const ScaleRun<V> scale(setup.pattern);
    DeviateStream<V> stream(fill, factor, random);
    double g[3 + kDeviateChunk];
    stream.next(g, 3);
    scale_deviates<ScalarLane>(g, 3, ScaleRun<ScalarLane>(setup.pattern), setup.pattern);
    const typename V::D half = V::broadcast(0.5);
    int16_t* out = reinterpret_cast<int16_t*>(field);
    // Row -1 is the priming row.
    for (int32_t row = -1; row < rows; ++row) {
        for (size_t pos = 0; pos < row_samples; pos += kDeviateChunk) {
            const size_t n = row_samples - pos < kDeviateChunk ? row_samples - pos : kDeviateChunk;
            stream.next(g + 3, n);
            scale_deviates<V>(g + 3, n, scale, setup.pattern);
            double* a = above + pos;
            int16_t* o = out + pos;
            size_t i = 0;
            if (row < 0) {
                for (; i + V::kLanes <= n; i += V::kLanes)
                    V::store(a + i, V::add(V::load(g + i + 3), V::load(g + i)));
                for (; i < n; ++i)
                    a[i] = g[i + 3] + g[i];
            } else {
                for (; i + V::kLanes <= n; i += V::kLanes) {
                    const typename V::D sum = V::add(V::load(g + i + 3), V::load(g + i));
                    V::store_samples(o + i, V::mul(V::add(sum, V::load(a + i)), half));
                    V::store(a + i, sum);
                }
                for (; i < n; ++i) {
                    const double sum = g[i + 3] + g[i];
                    ScalarLane::store_samples(o + i, (sum + a[i]) * 0.5);
                    a[i] = sum;
                }
            }
            for (int k = 0; k < 3; ++k)
                g[k] = g[n + k];
        }
        if (row >= 0)
            out += row_samples;
    }
    release_row_buffer(above);
    return true;
}

} // namespace
