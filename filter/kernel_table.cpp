#include "filter/kernel_table.h"

#include "generators/gauss_generators.h"
#include "generators/uniform_generators.h"

namespace {

// Built at compile time: choosing a table runs no initialiser.
constexpr KernelTable kScalar{
    CpuLevel::scalar,
    add_noise_row,
    dither_row,
    seed_dither_state,
    {rebuild_uniform, rebuild_uniform_pair, rebuild_uniform_box, rebuild_gauss, rebuild_gauss_pair,
     rebuild_gauss_box},
    count_polar_pairs,
};

constexpr KernelTable kSse2{
    CpuLevel::sse2,
    add_noise_row_sse2,
    dither_row_sse2,
    seed_dither_state_sse2,
    {rebuild_uniform_sse2, rebuild_uniform_pair_sse2, rebuild_uniform_box_sse2, rebuild_gauss_sse2,
     rebuild_gauss_pair_sse2, rebuild_gauss_box_sse2},
    count_polar_pairs_sse2,
};

constexpr KernelTable kAvx2{
    CpuLevel::avx2,
    add_noise_row_avx2,
    dither_row_avx2,
    seed_dither_state_avx2,
    {rebuild_uniform_avx2, rebuild_uniform_pair_avx2, rebuild_uniform_box_avx2, rebuild_gauss_avx2,
     rebuild_gauss_pair_avx2, rebuild_gauss_box_avx2},
    count_polar_pairs_avx2,
};

#if defined(TAVRIK_AVX512_KERNELS)
// 512-bit vectors where they pay: the rebuilds and the reseed. The window
// and dither passes are bound by memory and stay as at avx2.
constexpr KernelTable kAvx512{
    CpuLevel::avx512,
    add_noise_row_avx2,
    dither_row_avx2,
    seed_dither_state_avx512,
    {rebuild_uniform_avx512, rebuild_uniform_pair_avx512, rebuild_uniform_box_avx512, rebuild_gauss_avx512,
     rebuild_gauss_pair_avx512, rebuild_gauss_box_avx512},
    count_polar_pairs_avx512,
};
#else
// A build without AVX-512 kernels (the 32-bit ones) gives AVX-512
// processors its AVX2 table.
constexpr const KernelTable& kAvx512 = kAvx2;
#endif

} // namespace

const KernelTable& kernel_table_for(CpuLevel level)
{
    switch (level) {
    case CpuLevel::sse2: return kSse2;
    case CpuLevel::avx2: return kAvx2;
    case CpuLevel::avx512: return kAvx512;
    case CpuLevel::scalar: break;
    }
    return kScalar;
}

ChunkedRebuild chunked_rebuild(const KernelTable& kernels, int32_t generator)
{
    return ChunkedRebuild{kernels.rebuild[generator], generator_layout(generator),
                          generator_is_gaussian(generator) ? kernels.count_polar_pairs : nullptr};
}

const KernelTable& select_kernel_table() { return kernel_table_for(usable_cpu_level()); }
