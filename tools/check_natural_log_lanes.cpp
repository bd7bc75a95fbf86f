// Checks natural_log in lanes against the scalar natural_log on every value
// the Gaussian source takes the logarithm of: s = b*b + a*a < 1 with
// a = r1 * 6.103701895199438e-05 - 1.0, b likewise from r2, r1 and r2 in
// 0..32767. As in check_natural_log_domain.cpp, s depends only on |a| and
// |b| and not on their order, so the program forms the distinct |a|, all
// their unordered pairs and the distinct s among them (129,551,935 values),
// and compares, for every vector level this processor has, the lanes'
// result with natural_log's, bit for bit; and the polar method's factor
// sqrt(-2 log(s) / s) of the deviate lanes (polar_deviates_lanes_*, with
// a = b = 1 so that both deviates are the factor) with the scalar form's.
//
// Not part of ctest (it takes about a minute and 2 GB of memory); the test
// command checks a random sample. Build and run it from the repository root:
//
//   cmake -S . -B build && cmake --build build --target check_natural_log_lanes
//   build/tools/check_natural_log_lanes
//
// It exits with status 1 if any lane result differs.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/conversions.h"
#include "core/cpu_level.h"
#include "math/natural_log.h"
#include "math/natural_log_lanes.h"

namespace {

uint64_t to_bits(double x)
{
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

std::vector<double> gaussian_source_inputs()
{
    std::vector<double> magnitudes;
    for (int r = 0; r < 32768; ++r)
        magnitudes.push_back(std::fabs(static_cast<double>(r) * kSignedUnitScale - 1.0));
    std::sort(magnitudes.begin(), magnitudes.end());
    magnitudes.erase(std::unique(magnitudes.begin(), magnitudes.end()), magnitudes.end());
    std::vector<double> squares(magnitudes.size());
    for (size_t i = 0; i < magnitudes.size(); ++i)
        squares[i] = magnitudes[i] * magnitudes[i];
    std::vector<double> values;
    for (size_t i = 0; i < squares.size(); ++i) {
        for (size_t j = i; j < squares.size(); ++j) {
            const double s = squares[j] + squares[i];
            if (!(s < 1.0))
                break;  // squares ascend
            values.push_back(s);
        }
    }
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

} // namespace

int main()
{
    const std::vector<double> values = gaussian_source_inputs();
    std::printf("distinct s: %zu, from %a to %a\n", values.size(), values.front(), values.back());
    std::vector<double> scalar(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        scalar[i] = natural_log(values[i]);

    struct Path {
        CpuLevel level;
        void (*log)(const double*, double*, size_t);
        void (*deviates)(const double*, const double*, const double*, double*, size_t);
    };
    const Path paths[] = {{CpuLevel::sse2, natural_log_lanes_sse2, polar_deviates_lanes_sse2},
                          {CpuLevel::avx2, natural_log_lanes_avx2, polar_deviates_lanes_avx2},
#if defined(TAVRIK_AVX512_KERNELS)
                          {CpuLevel::avx512, natural_log_lanes_avx512, polar_deviates_lanes_avx512},
#endif
    };
    int status = 0;
    std::vector<double> lanes(values.size());
    for (const Path& path : paths) {
        if (path.level > supported_cpu_level()) {
            std::printf("%s: not supported by this processor, not checked\n", cpu_level_name(path.level));
            continue;
        }
        path.log(values.data(), lanes.data(), values.size());
        uint64_t differ = 0;
        for (size_t i = 0; i < values.size(); ++i) {
            if (to_bits(lanes[i]) != to_bits(scalar[i])) {
                if (differ < 10)
                    std::printf("  %s differs at s = %a: %a, natural_log %a\n", cpu_level_name(path.level), values[i],
                                lanes[i], scalar[i]);
                ++differ;
            }
        }
        std::printf("%s: %" PRIu64 " of %zu values differ\n", cpu_level_name(path.level), differ, values.size());
        if (differ != 0)
            status = 1;

        // The factor, a slice at a time.
        constexpr size_t kSlice = 1 << 20;
        const std::vector<double> ones(kSlice, 1.0);
        std::vector<double> factors(2 * kSlice);
        uint64_t factors_differ = 0;
        for (size_t start = 0; start < values.size(); start += kSlice) {
            const size_t n = std::min(kSlice, values.size() - start);
            path.deviates(ones.data(), ones.data(), values.data() + start, factors.data(), n);
            for (size_t i = 0; i < n; ++i) {
                const double want = std::sqrt(-2.0 * scalar[start + i] / values[start + i]);
                if (to_bits(factors[2 * i]) != to_bits(want) || to_bits(factors[2 * i + 1]) != to_bits(want)) {
                    if (factors_differ < 10)
                        std::printf("  %s factor differs at s = %a: %a, scalar form %a\n", cpu_level_name(path.level),
                                    values[start + i], factors[2 * i], want);
                    ++factors_differ;
                }
            }
        }
        std::printf("%s: %" PRIu64 " of %zu factors differ\n", cpu_level_name(path.level), factors_differ,
                    values.size());
        if (factors_differ != 0)
            status = 1;
    }
    return status;
}
