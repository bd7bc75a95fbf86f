// The filter's kernels for one instruction-set level: the window addition,
// the dither pass and reseed, and the rebuild of every noise mode. Every
// table gives exactly the scalar reference's samples and random states;
// the levels differ only in speed.
#pragma once

#include <cstdint>

#include "core/cpu_level.h"
#include "core/filter_types.h"
#include "core/noise_window.h"
#include "dither/temporal_dither.h"
#include "generators/gauss_generators.h"
#include "generators/parallel_rebuild.h"

// The first mode with a noise generator, and how many there are (2 to 7).
constexpr int32_t kFirstGeneratorMode = 2;
constexpr int32_t kGeneratorCount = 6;

struct KernelTable {
    CpuLevel level;
    NoiseRowKernel add_noise_row;
    DitherRowKernel dither_row;
    DitherSeedKernel seed_dither_state;
    // Modes 2 to 7 in order.
    FieldRebuild rebuild[kGeneratorCount];
    // The kept candidate pairs of the Gaussian source, counted at this
    // level, for the rebuilds split into chunks.
    PolarPairCount count_polar_pairs;
};

// Generator `generator` (0 for mode 2) of the table, as rebuild_in_chunks
// takes it.
ChunkedRebuild chunked_rebuild(const KernelTable& kernels, int32_t generator);

// The table of exactly `level` (in a build without AVX-512 kernels,
// avx512 gives the avx2 table). Only call it for a level the processor
// supports (supported_cpu_level()); tests and benchmarks use it to force
// each path in turn.
const KernelTable& kernel_table_for(CpuLevel level);

// The table of usable_cpu_level(): the processor's best, capped by
// TAVRIK_CPU. Reads CPUID and the environment on every call, so a filter
// record calls it once and keeps the result.
const KernelTable& select_kernel_table();
