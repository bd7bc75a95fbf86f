// What a frame costs the host: the steady state of each mode (a field that
// is kept, one window per frame, or one dither pass) against a plain copy
// of the frame, and a rebuild of the field against drawing its random
// values alone.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/random_source.h"
#include "filter/frame_procedure.h"
#include "yardstick.h"

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

// One filter record of its own and a 1080p frame of flat grey.
class Host {
public:
    Host() : frame_(static_cast<size_t>(kWidth) * kHeight, PIXEL_YC{2048, 0, 0}) {}
    ~Host() { release_filter_memory(record_); }

    int run(int32_t mode, int32_t strength_y, int32_t strength_c)
    {
        return process_frame(record_, TrackValues{mode, strength_y, strength_c},
                             FrameBuffer{frame_.data(), kWidth, kHeight, kWidth});
    }
    std::vector<PIXEL_YC>& frame() { return frame_; }

private:
    FilterRecord record_;
    std::vector<PIXEL_YC> frame_;
};

double frame_copy_seconds()
{
    std::vector<PIXEL_YC> source(static_cast<size_t>(kWidth) * kHeight, PIXEL_YC{1, 2, 3});
    std::vector<PIXEL_YC> target(source.size());
    return yardstick_seconds([&] {
        std::memcpy(target.data(), source.data(), source.size() * sizeof(PIXEL_YC));
        benchmark::DoNotOptimize(target.data());
    });
}

// Drawing three values for every record of a 1080p field, nothing else.
double field_draws_seconds()
{
    std::vector<int32_t> sink(3);
    const int64_t draws = 3LL * 2 * kHeight * kWidth;
    return yardstick_seconds(
        [&] {
            RandomSource random;
            int32_t sum = 0;
            for (int64_t i = 0; i < draws; ++i)
                sum += random15(random);
            benchmark::DoNotOptimize(sum);
        },
        5);
}

// A frame whose mode, strengths and size are unchanged.
void BM_steady_frame(benchmark::State& state)
{
    const int32_t mode = static_cast<int32_t>(state.range(0));
    const double yardstick = frame_copy_seconds();
    Host host;
    host.run(mode, 20, 10);
    {
        RatioTimer timer(state, "x_frame_copy", yardstick);
        for (auto _ : state)
            timer.time([&] { host.run(mode, 20, 10); });
    }
    benchmark::DoNotOptimize(host.frame().data());
}
BENCHMARK(BM_steady_frame)->DenseRange(1, 7)->UseManualTime()->Unit(benchmark::kMillisecond);

// A frame that rebuilds the field: the strengths change every frame.
void BM_rebuild_frame(benchmark::State& state)
{
    const int32_t mode = static_cast<int32_t>(state.range(0));
    const double yardstick = field_draws_seconds();
    Host host;
    int32_t strength = 20;
    RatioTimer timer(state, "x_field_draws", yardstick);
    for (auto _ : state) {
        strength = strength == 20 ? 21 : 20;
        timer.time([&] { host.run(mode, strength, 10); });
    }
}
BENCHMARK(BM_rebuild_frame)->DenseRange(2, 7)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
