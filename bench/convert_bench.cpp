// What the command-line host's conversions cost on a 1920x1080 4:2:0 frame:
// codes to records and records back to codes, 8-bit and 10-bit sources
// (the 10-bit one written at 8 bits, as a dither to 8 bits is), and codes
// to codes with a window of noise added on the way (the noise modes' path,
// at the source's depth), against a plain copy of the frame's records.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "pixels/convert.h"
#include "media/y4m.h"
#include "yardstick.h"

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

tavrik::FrameFormat format_of(int depth) {
    tavrik::FrameFormat f;
    f.width = kWidth;
    f.height = kHeight;
    f.layout = tavrik::ChromaLayout::k420;
    f.depth = depth;
    return f;
}

// A stored frame of random codes in the depth's range.
tavrik::PackedFrame random_frame(const tavrik::FrameFormat& format) {
    tavrik::Frame frame;
    frame.allocate(format);
    std::mt19937 rng(1);
    for (int p = 0; p < format.plane_count(); ++p)
        for (uint16_t& c : frame.planes[p]) c = static_cast<uint16_t>(rng() & format.max_code());
    tavrik::PackedFrame packed;
    tavrik::pack_frame(frame, format, packed);
    return packed;
}

double records_copy_seconds() {
    std::vector<PIXEL_YC> source(static_cast<size_t>(kWidth) * kHeight, PIXEL_YC{1, 2, 3});
    std::vector<PIXEL_YC> target(source.size());
    return yardstick_seconds([&] {
        std::memcpy(target.data(), source.data(), source.size() * sizeof(PIXEL_YC));
        benchmark::DoNotOptimize(target.data());
    });
}

void BM_to_records(benchmark::State& state) {
    const tavrik::FrameFormat format = format_of(static_cast<int>(state.range(0)));
    const tavrik::FrameConverter converter(format, 8);
    const tavrik::PackedFrame frame = random_frame(format);
    std::vector<PIXEL_YC> records(converter.record_count());
    RatioTimer timer(state, "x_records_copy", records_copy_seconds());
    for (auto _ : state) timer.time([&] { converter.to_records(frame, records.data()); });
    benchmark::DoNotOptimize(records.data());
}

void BM_from_records(benchmark::State& state) {
    const tavrik::FrameFormat format = format_of(static_cast<int>(state.range(0)));
    const tavrik::FrameConverter converter(format, 8);
    const tavrik::PackedFrame frame = random_frame(format);
    std::vector<PIXEL_YC> records(converter.record_count());
    converter.to_records(frame, records.data());
    std::mt19937 rng(2);
    for (PIXEL_YC& r : records) r.y = static_cast<int16_t>(r.y + static_cast<int>(rng() % 41) - 20);
    tavrik::PackedFrame out;
    out.allocate(converter.output_format());
    RatioTimer timer(state, "x_records_copy", records_copy_seconds());
    for (auto _ : state) timer.time([&] { converter.from_records(records.data(), frame, out); });
    benchmark::DoNotOptimize(out.bytes());
}

// A window of noise as large as the frame's records, as the generators
// make it.
std::vector<PIXEL_YC> noise_window(size_t records) {
    std::vector<PIXEL_YC> window(records);
    std::mt19937 rng(3);
    const auto sample = [&] { return static_cast<int16_t>(static_cast<int>(rng() % 201) - 100); };
    for (PIXEL_YC& r : window) r = PIXEL_YC{sample(), sample(), sample()};
    return window;
}

void BM_with_window(benchmark::State& state) {
    const int depth = static_cast<int>(state.range(0));
    const tavrik::FrameFormat format = format_of(depth);
    const tavrik::FrameConverter converter(format, depth);
    const tavrik::PackedFrame frame = random_frame(format);
    const std::vector<PIXEL_YC> window = noise_window(converter.record_count());
    tavrik::PackedFrame out;
    out.allocate(converter.output_format());
    RatioTimer timer(state, "x_records_copy", records_copy_seconds());
    for (auto _ : state)
        timer.time([&] { converter.add_window(frame, window.data(), converter.stride(), out, 0, kHeight); });
    benchmark::DoNotOptimize(out.bytes());
}

}  // namespace

BENCHMARK(BM_with_window)->Arg(8)->Arg(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_to_records)->Arg(8)->Arg(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_from_records)->Arg(8)->Arg(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
