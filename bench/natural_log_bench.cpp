// natural_log against glibc's std::log: the time of one pass over a block of
// inputs, reported with the counter x_std_log, the ratio to std::log over
// the same block measured in the same run (1.0 = as fast as glibc).
//
// Two blocks: the values s = b*b + a*a < 1 that the Gaussian source takes
// the logarithm of (from random 15-bit pairs), and doubles spread
// log-uniformly over (1e-9, 1].
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "math/natural_log.h"
#include "yardstick.h"

namespace {

constexpr size_t kBlock = 1 << 14;

std::vector<double> gaussian_radii()
{
    std::mt19937 engine(12345);
    std::vector<double> values;
    while (values.size() < kBlock) {
        const double a = static_cast<double>(engine() % 32768) * 6.103701895199438e-05 - 1.0;
        const double b = static_cast<double>(engine() % 32768) * 6.103701895199438e-05 - 1.0;
        const double s = b * b + a * a;
        if (s < 1.0) {
            values.push_back(s);
        }
    }
    return values;
}

std::vector<double> log_uniform()
{
    std::mt19937 engine(678);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> values(kBlock);
    for (double& v : values) {
        v = std::exp(std::log(1e-9) * u(engine));
    }
    return values;
}

const std::vector<double>& block(int64_t which)
{
    static const std::vector<double> radii = gaussian_radii();
    static const std::vector<double> spread = log_uniform();
    return which == 0 ? radii : spread;
}

// The logarithms of the block are independent, as in the noise field; the
// sum only keeps the compiler from dropping them.
template <double (*Log)(double)>
double sum_of_logs(const std::vector<double>& values)
{
    double sum = 0.0;
    for (double v : values) {
        sum += Log(v);
    }
    return sum;
}

double glibc_log(double x) { return std::log(x); }

double std_log_seconds(const std::vector<double>& values)
{
    return yardstick_seconds([&] { benchmark::DoNotOptimize(sum_of_logs<glibc_log>(values)); }, 31);
}

void BM_natural_log(benchmark::State& state)
{
    const std::vector<double>& values = block(state.range(0));
    const double yardstick = std_log_seconds(values);
    RatioTimer timer(state, "x_std_log", yardstick);
    for (auto _ : state) {
        timer.time([&] { benchmark::DoNotOptimize(sum_of_logs<natural_log>(values)); });
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
    state.SetLabel(state.range(0) == 0 ? "gaussian radii" : "log-uniform (1e-9, 1]");
}
BENCHMARK(BM_natural_log)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// glibc's log alone, for the absolute figure.
void BM_std_log(benchmark::State& state)
{
    const std::vector<double>& values = block(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(sum_of_logs<glibc_log>(values));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
    state.SetLabel(state.range(0) == 0 ? "gaussian radii" : "log-uniform (1e-9, 1]");
}
BENCHMARK(BM_std_log)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
