// What a 1080p frame costs in the frei0r plug-in: RGBA to the filter's
// records, the filter, and back, against a plain copy of the RGBA frame;
// and the filter alone on records, to show what the conversions add.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include "filter/frame_procedure.h"
#include "frei0r/plugin_instance.h"
#include "parallel/thread_pool.h"
#include "yardstick.h"

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr size_t kBytes = static_cast<size_t>(kWidth) * kHeight * 4;

std::vector<uint8_t> test_picture()
{
    std::vector<uint8_t> rgba(kBytes);
    for (size_t i = 0; i < kBytes; ++i)
        rgba[i] = static_cast<uint8_t>(i * 7 / 13);
    return rgba;
}

double rgba_copy_seconds()
{
    const std::vector<uint8_t> source = test_picture();
    std::vector<uint8_t> target(kBytes);
    return yardstick_seconds([&] {
        std::memcpy(target.data(), source.data(), kBytes);
        benchmark::DoNotOptimize(target.data());
    });
}

double process_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A steady frame (parameters unchanged) through the plug-in's instance,
// with its default threads (second argument 0) or the number given. Beside
// the wall-time ratio, cpu_x_rgba_copy is the CPU time of all the
// process's threads per frame against the same yardstick.
void BM_frei0r_frame(benchmark::State& state)
{
    const double mode = static_cast<double>(state.range(0)) / 7.0;
    const double yardstick = rgba_copy_seconds();
    PluginInstance* instance = create_instance(kWidth, kHeight);
    if (state.range(1) > 0)
        instance->threads = static_cast<int32_t>(state.range(1));
    set_parameter(*instance, 0, mode);
    set_parameter(*instance, 1, 20.0 / 256);
    set_parameter(*instance, 2, 10.0 / 256);
    const std::vector<uint8_t> in = test_picture();
    std::vector<uint8_t> out(kBytes);
    process_rgba_frame(*instance, in.data(), out.data());
    const double cpu_start = process_cpu_seconds();
    {
        RatioTimer timer(state, "x_rgba_copy", yardstick);
        for (auto _ : state)
            timer.time([&] { process_rgba_frame(*instance, in.data(), out.data()); });
    }
    if (state.iterations() > 0)
        state.counters["cpu_x_rgba_copy"] =
            (process_cpu_seconds() - cpu_start) / static_cast<double>(state.iterations()) / yardstick;
    state.counters["threads"] = instance->pool != nullptr ? instance->pool->workers() : 1;
    benchmark::DoNotOptimize(out.data());
    destroy_instance(instance);
}
BENCHMARK(BM_frei0r_frame)
    ->ArgNames({"mode", "threads"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({5, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({5, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The filter alone on the same frame's records, against the same yardstick.
void BM_filter_alone(benchmark::State& state)
{
    const int32_t mode = static_cast<int32_t>(state.range(0));
    const double yardstick = rgba_copy_seconds();
    FilterRecord record;
    std::vector<PIXEL_YC> records(static_cast<size_t>(kWidth) * kHeight, PIXEL_YC{2048, 0, 0});
    const FrameBuffer frame{records.data(), kWidth, kHeight, kWidth};
    process_frame(record, TrackValues{mode, 20, 10}, frame);
    {
        RatioTimer timer(state, "x_rgba_copy", yardstick);
        for (auto _ : state)
            timer.time([&] { process_frame(record, TrackValues{mode, 20, 10}, frame); });
    }
    benchmark::DoNotOptimize(records.data());
    release_filter_memory(record);
}
BENCHMARK(BM_filter_alone)->Arg(1)->Arg(2)->Arg(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
