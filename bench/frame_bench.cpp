// What the filter costs, per instruction-set level, at 1920x1080 and
// 3840x2160, each figure a ratio to a yardstick measured in the same run:
//   steady/<mode>/<level>/<size>  a frame whose field is kept (modes 2 to 7:
//                                 one window added; mode 1: one dither pass),
//                                 against a memcpy of one frame (x_frame_copy);
//   rebuild/<mode>/<level>/<size> one rebuild of the field (twice the frame's
//                                 height), against the scalar rebuild of the
//                                 same mode (x_scalar; below 1 is faster);
//   reseed/<level>/<size>         the dither's reseed, against the scalar one;
//   threaded_rebuild/<mode>/<level>/<size>/threads:<n>
//                                 the rebuild split into chunks on a pool of
//                                 n workers, at the best level, against the
//                                 one-thread rebuild of the same level
//                                 (x_one_thread; 0.2 is five times as fast);
//                                 the CPU column is the whole process's CPU
//                                 time, all threads together;
//   threaded_reseed/<level>/<size>/threads:<n>  the same for the reseed.
// Levels the processor lacks are left out. The machine may be shared: run
// with --benchmark_repetitions=N and read the medians.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_level.h"
#include "filter/frame_procedure.h"
#include "dither/parallel_reseed.h"
#include "filter/kernel_table.h"
#include "parallel/thread_pool.h"

using tavrik::ThreadPool;
using tavrik::create_thread_pool;
#include "yardstick.h"

namespace {

struct Size {
    const char* name;
    int32_t w;
    int32_t h;
};
constexpr Size kSizes[] = {{"1080p", 1920, 1080}, {"2160p", 3840, 2160}};

size_t frame_records(const Size& size) { return static_cast<size_t>(size.w) * size.h; }

// A record forced to one level and a frame of flat grey.
class Host {
public:
    Host(CpuLevel level, const Size& size)
        : size_(size), frame_(frame_records(size), PIXEL_YC{2048, 0, 0})
    {
        record_.kernels = &kernel_table_for(level);
    }
    ~Host() { release_filter_memory(record_); }
    int run(int32_t mode, int32_t strength_y, int32_t strength_c)
    {
        return process_frame(record_, TrackValues{mode, strength_y, strength_c},
                             FrameBuffer{frame_.data(), size_.w, size_.h, size_.w});
    }

private:
    Size size_;
    FilterRecord record_;
    std::vector<PIXEL_YC> frame_;
};

double frame_copy_seconds(const Size& size)
{
    std::vector<PIXEL_YC> source(frame_records(size), PIXEL_YC{1, 2, 3});
    std::vector<PIXEL_YC> target(source.size());
    return yardstick_seconds([&] {
        std::memcpy(target.data(), source.data(), source.size() * sizeof(PIXEL_YC));
        benchmark::DoNotOptimize(target.data());
    });
}

// A field of the size a frame of `size` needs.
struct Field {
    int32_t rows;
    int32_t cols;
    std::vector<PIXEL_YC> records;
    explicit Field(const Size& size)
        : rows(2 * size.h), cols(size.w), records(static_cast<size_t>(rows) * cols) {}
};

double rebuild_seconds(FieldRebuild rebuild, const Size& size, int repetitions)
{
    Field field(size);
    RandomSource random;
    return yardstick_seconds(
        [&] { rebuild(random, field.records.data(), field.rows, field.cols, 20, 10); }, repetitions);
}

double reseed_seconds(DitherSeedKernel seed, const Size& size, int repetitions)
{
    Field field(size);
    RandomSource random;
    return yardstick_seconds([&] { seed(random, size.h, field.records.data(), size.w); }, repetitions);
}

void steady_frame_benchmark(benchmark::State& state, int32_t mode, CpuLevel level, Size size)
{
    const double yardstick = frame_copy_seconds(size);
    Host host(level, size);
    host.run(mode, 20, 10);
    RatioTimer timer(state, "x_frame_copy", yardstick);
    for (auto _ : state)
        timer.time([&] { host.run(mode, 20, 10); });
}

void rebuild_benchmark(benchmark::State& state, int32_t mode, CpuLevel level, Size size)
{
    const int32_t generator = mode - kFirstGeneratorMode;
    const double yardstick = rebuild_seconds(kernel_table_for(CpuLevel::scalar).rebuild[generator], size, 3);
    const FieldRebuild kernel = kernel_table_for(level).rebuild[generator];
    Field field(size);
    RandomSource random;
    RatioTimer timer(state, "x_scalar", yardstick);
    for (auto _ : state)
        timer.time([&] { kernel(random, field.records.data(), field.rows, field.cols, 20, 10); });
}

void reseed_benchmark(benchmark::State& state, CpuLevel level, Size size)
{
    const double yardstick = reseed_seconds(kernel_table_for(CpuLevel::scalar).seed_dither_state, size, 3);
    const DitherSeedKernel kernel = kernel_table_for(level).seed_dither_state;
    Field field(size);
    RandomSource random;
    RatioTimer timer(state, "x_scalar", yardstick);
    for (auto _ : state)
        timer.time([&] { kernel(random, size.h, field.records.data(), size.w); });
}

// Pools of each worker count the threaded benchmarks use, made once.
ThreadPool& pool_of(int32_t workers)
{
    static ThreadPool* pools[65] = {};
    if (pools[workers] == nullptr)
        pools[workers] = create_thread_pool(workers);
    return *pools[workers];
}

void threaded_rebuild(benchmark::State& state, int32_t mode, CpuLevel level, Size size, int32_t workers)
{
    const int32_t generator = mode - kFirstGeneratorMode;
    const KernelTable& kernels = kernel_table_for(level);
    const double yardstick = rebuild_seconds(kernels.rebuild[generator], size, 5);
    const ChunkedRebuild kind = chunked_rebuild(kernels, generator);
    const ParallelRunner* runner = pool_of(workers).runner();
    state.counters["workers"] = pool_of(workers).workers();
    Field field(size);
    RandomSource random;
    RatioTimer timer(state, "x_one_thread", yardstick);
    for (auto _ : state)
        timer.time([&] {
            rebuild_in_chunks(kind, runner, 0, random, field.records.data(), field.rows, field.cols, 20, 10);
        });
}

void threaded_reseed(benchmark::State& state, CpuLevel level, Size size, int32_t workers)
{
    const DitherSeedKernel seed = kernel_table_for(level).seed_dither_state;
    const double yardstick = reseed_seconds(seed, size, 5);
    const ParallelRunner* runner = pool_of(workers).runner();
    Field field(size);
    RandomSource random;
    RatioTimer timer(state, "x_one_thread", yardstick);
    for (auto _ : state)
        timer.time([&] { seed_dither_in_chunks(seed, runner, 0, random, size.h, field.records.data(), size.w); });
}

void register_threaded()
{
    const CpuLevel level = supported_cpu_level();
    for (const Size& size : kSizes) {
        const std::string tail = std::string("/") + cpu_level_name(level) + "/" + size.name;
        for (int32_t workers : {1, 2, 4, 8}) {
            const std::string threads = "/threads:" + std::to_string(workers);
            for (int32_t mode = 2; mode <= 7; ++mode)
                benchmark::RegisterBenchmark(("threaded_rebuild/" + std::to_string(mode) + tail + threads).c_str(),
                                             threaded_rebuild, mode, level, size, workers)
                    ->UseManualTime()
                    ->MeasureProcessCPUTime()
                    ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("threaded_reseed" + tail + threads).c_str(), threaded_reseed, level, size,
                                         workers)
                ->UseManualTime()
                ->MeasureProcessCPUTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
}

void register_all()
{
    const int32_t top = static_cast<int32_t>(supported_cpu_level());
    for (const Size& size : kSizes) {
        for (int32_t l = 0; l <= top; ++l) {
            const CpuLevel level = static_cast<CpuLevel>(l);
            const std::string tail = std::string("/") + cpu_level_name(level) + "/" + size.name;
            for (int32_t mode = 1; mode <= 7; ++mode)
                benchmark::RegisterBenchmark(("steady/" + std::to_string(mode) + tail).c_str(), steady_frame_benchmark, mode,
                                             level, size)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            for (int32_t mode = 2; mode <= 7; ++mode)
                benchmark::RegisterBenchmark(("rebuild/" + std::to_string(mode) + tail).c_str(), rebuild_benchmark, mode, level,
                                             size)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("reseed" + tail).c_str(), reseed_benchmark, level, size)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::printf("instruction-set levels: up to %s\n", cpu_level_name(supported_cpu_level()));
    register_all();
    register_threaded();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
