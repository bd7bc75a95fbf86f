// What the command-line host's conversions cost on a 1920x1080 4:2:0 frame:
// codes to records and records back to codes, 8-bit and 10-bit sources
// (the 10-bit one written at 8 bits, as a dither to 8 bits is), against a
// plain copy of the frame's records.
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

}  // namespace

BENCHMARK(BM_to_records)->Arg(8)->Arg(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_from_records)->Arg(8)->Arg(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
