// Counting the candidate pairs the polar method keeps, in integers. A
// candidate of draws r1, r2 is kept when s = b*b + a*a < 1 in doubles, with
// a = r1 * k - 1 and b = r2 * k - 1, k the double nearest 2/32767. With the
// odd integers A = 2 r1 - 32767 and B = 2 r2 - 32767, a and b differ from
// A / 32767 and B / 32767 by less than 6e-16, so s differs from
// (A^2 + B^2) / 32767^2 by less than 3e-15; and A^2 + B^2, a sum of two odd
// squares (2 modulo 8), is never 32767^2 (1 modulo 8), so it is at least
// one away from it, and s at least 1 / 32767^2 (about 9e-10) away from 1.
// So the pair is kept exactly when A^2 + B^2 < 32767^2: an integer test
// that fits 32-bit lanes (at most 2 x 32767^2 < 2^31) and, with A and B in
// 16-bit lanes, one multiply-add instruction for both squares.
// tests/parallel_rebuild_test.cpp checks the claim at every r1.
//
// Include only from the per-instruction-set files: everything here has
// internal linkage.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/random_fill.h"
#include "core/random_source.h"

namespace {

constexpr int32_t kCandidateCentre = 32767;
constexpr int32_t kCandidateLimit = 32767 * 32767;

inline bool kept_in_integers(int32_t r1, int32_t r2)
{
    const int32_t a = 2 * r1 - kCandidateCentre;
    const int32_t b = 2 * r2 - kCandidateCentre;
    return a * a + b * b < kCandidateLimit;
}

// `Lanes` counts the kept pairs among Lanes::kCandidates candidates of
// interleaved draws (r1, r2, r1, r2, ...); the rest go one at a time.
template <class Lanes>
uint64_t count_kept_in_integers(DrawFill fill, uint32_t state, uint64_t candidates)
{
    constexpr size_t kChunk = 512;
    static_assert(kChunk % Lanes::kCandidates == 0, "whole vectors per chunk");
    RandomSource random{state};
    alignas(64) int32_t draws[2 * kChunk];
    uint64_t kept = 0;
    while (candidates > 0) {
        const size_t n = candidates < kChunk ? static_cast<size_t>(candidates) : kChunk;
        fill(random, draws, 2 * n);
        size_t c = 0;
        for (; c + Lanes::kCandidates <= n; c += Lanes::kCandidates)
            kept += static_cast<uint64_t>(Lanes::count(draws + 2 * c));
        for (; c < n; ++c)
            kept += kept_in_integers(draws[2 * c], draws[2 * c + 1]) ? 1 : 0;
        candidates -= n;
    }
    return kept;
}

} // namespace
