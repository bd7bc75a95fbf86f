// What a 1080p frame costs in tavrik.auf2, run through the 64-bit PE
// loader as the 64-bit editor calls it, against a plain copy of the RGBA
// frame. The test host's part is counted too: it copies the image into the
// call's result before the call, and serves get_image_data and
// set_image_data with a copy each, as the editor's own copies would be.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "auf2_host.h"
#include "thread_stand_ins64.h"
#include "yardstick.h"

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr size_t kBytes = static_cast<size_t>(kWidth) * kHeight * 4;

auf2_test::Image test_picture()
{
    auf2_test::Image image;
    image.width = kWidth;
    image.height = kHeight;
    image.bytes.resize(kBytes);
    for (size_t i = 0; i < kBytes; ++i)
        image.bytes[i] = static_cast<uint8_t>(i * 7 / 13);
    return image;
}

double rgba_copy_seconds()
{
    const auf2_test::Image source = test_picture();
    std::vector<uint8_t> target(kBytes);
    return yardstick_seconds([&] {
        std::memcpy(target.data(), source.bytes.data(), kBytes);
        benchmark::DoNotOptimize(target.data());
    });
}

// A frame of one effect in the given mode through a freshly loaded module
// whose pool sees `processors` processors (0: this machine's): steady
// (strengths 20 and 10 every frame), or a dragged slider (the luma strength
// 20 and 21 in turn, so every frame rebuilds the field). Mode 0 is the
// module passing the frame untouched.
void auf2_frames(benchmark::State& state, bool dragged)
{
    const int32_t mode = static_cast<int32_t>(state.range(0));
    pe64::set_reported_processors(static_cast<int>(state.range(1)));
    const double yardstick = rgba_copy_seconds();
    std::string error;
    std::unique_ptr<auf2_test::Auf2Host> host = auf2_test::Auf2Host::load(&error);
    if (!host) {
        state.SkipWithError(error.c_str());
        return;
    }
    const auf2_test::Image in = test_picture();
    host->run(1, in, mode, 20.0, 10.0);
    {
        RatioTimer timer(state, "x_rgba_copy", yardstick);
        int frame = 0;
        for (auto _ : state) {
            const double strength = dragged && (++frame & 1) ? 21.0 : 20.0;
            timer.time([&] { benchmark::DoNotOptimize(host->run(1, in, mode, strength, 10.0).result); });
        }
    }
    host.reset();
    pe64::set_reported_processors(0);
}

// The same steady frame on a host that calls func_create, in 16-bit RGBA
// (twice the bytes of the 8-bit picture; the yardstick stays the 8-bit
// copy, so the ratio shows what the deeper image costs).
void BM_auf2_frame_16bit(benchmark::State& state)
{
    const int32_t mode = static_cast<int32_t>(state.range(0));
    pe64::set_reported_processors(static_cast<int>(state.range(1)));
    const double yardstick = rgba_copy_seconds();
    std::string error;
    std::unique_ptr<auf2_test::Auf2Host> host = auf2_test::Auf2Host::load(&error);
    if (!host) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::string faults;
    void* effect = host->create(1, &faults);
    auf2_test::Image in = test_picture();
    in.bits = 16;
    in.bytes.resize(2 * kBytes);
    for (size_t i = 0; i < in.bytes.size(); ++i)
        in.bytes[i] = static_cast<uint8_t>(i * 7 / 13);
    host->run(1, in, mode, 20.0, 10.0, effect);
    {
        RatioTimer timer(state, "x_rgba_copy", yardstick);
        for (auto _ : state)
            timer.time([&] { benchmark::DoNotOptimize(host->run(1, in, mode, 20.0, 10.0, effect).result); });
    }
    host->destroy(1, effect, false, &faults);
    host.reset();
    pe64::set_reported_processors(0);
}

void BM_auf2_frame(benchmark::State& state) { auf2_frames(state, false); }
void BM_auf2_dragged_slider(benchmark::State& state) { auf2_frames(state, true); }

BENCHMARK(BM_auf2_frame)
    ->ArgNames({"mode", "processors"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({5, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({5, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_auf2_frame_16bit)
    ->ArgNames({"mode", "processors"})
    ->Args({1, 0})
    ->Args({5, 0})
    ->Args({1, 1})
    ->Args({5, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_auf2_dragged_slider)
    ->ArgNames({"mode", "processors"})
    ->Args({2, 0})
    ->Args({5, 0})
    ->Args({2, 1})
    ->Args({5, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
