// Which instruction sets the filter's kernels may use on this processor.
// The levels are ordered: each one includes everything below it.
#pragma once

#include <cstdint>

enum class CpuLevel : int32_t {
    scalar = 0,  // the reference kernels, plain C++
    sse2 = 1,    // 128-bit integer and double vectors
    avx2 = 2,    // 256-bit vectors (AVX and AVX2, with the system's support)
    avx512 = 3,  // 512-bit vectors (AVX-512 F, DQ, BW and VL, with the system's support)
};

constexpr int32_t kCpuLevelCount = 4;

// The highest level this build has kernels for: AVX-512 in 64-bit builds,
// AVX2 in 32-bit ones (whose AVX-512 code could not be run by any test).
#if defined(TAVRIK_AVX512_KERNELS)
constexpr CpuLevel kHighestBuiltLevel = CpuLevel::avx512;
#else
constexpr CpuLevel kHighestBuiltLevel = CpuLevel::avx2;
#endif

// The highest level this processor and operating system support, from
// CPUID and, for AVX and wider, XGETBV.
CpuLevel supported_cpu_level();

// The level a value of TAVRIK_CPU names ("scalar", "sse2", "avx2",
// "avx512"); for null or any other text, avx512 (no cap).
CpuLevel cpu_level_cap(const char* text);

// The level the filter's kernels are taken from: the supported level,
// capped by the environment variable TAVRIK_CPU when it is set and by the
// highest level this build has kernels for.
CpuLevel usable_cpu_level();

// "scalar", "sse2", "avx2" or "avx512".
const char* cpu_level_name(CpuLevel level);
