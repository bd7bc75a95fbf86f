// Long runs through the built module: ten thousand frames cycling modes,
// strengths, sizes and strides, with the heap in use watched after every
// frame, and one 7680 x 4320 frame in every mode. Every frame lives in a
// heap block of exactly h x max_w records, so the sanitizer build catches
// any access outside it; LeakSanitizer checks at exit that nothing leaked.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/filter_types.h"
#include "loaded_module.h"

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime: bytes the program holds from the allocator.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using tavrik_test::LoadedModule;

// Bytes of heap in use by the whole process. The C library's count takes
// blocks in its per-thread cache for used ones, so the test runs with that
// cache off (GLIBC_TUNABLES, set by the build).
size_t heap_in_use()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

int32_t padded(int32_t w) { return w <= 0 ? w : (w + 3) / 4 * 4; }

struct FrameShape {
    int32_t w, h, stride;
};

// A frame in a heap block of exactly h x stride records.
struct ExactFrame {
    FrameShape shape;
    size_t size;
    std::unique_ptr<PIXEL_YC[]> records;
    explicit ExactFrame(FrameShape s)
        : shape(s), size(static_cast<size_t>(s.h) * static_cast<size_t>(std::max(s.stride, 0))),
          records(new PIXEL_YC[size])
    {
        refill(0);
    }
    void refill(uint32_t seed)
    {
        for (size_t i = 0; i < size; ++i) {
            seed = seed * 1664525u + 1013904223u;
            records[i] = {static_cast<int16_t>(seed >> 20), static_cast<int16_t>(static_cast<int32_t>(seed >> 21) - 1024),
                          static_cast<int16_t>(static_cast<int32_t>(seed >> 4 & 2047) - 1024)};
        }
    }
};

TEST(LongRun, TenThousandFramesKeepMemorySteadyAndFreeItAll)
{
    LoadedModule module(TAVRIK_MODULE_PATH);
    ASSERT_TRUE(module.loaded());

    // The largest size comes first, so its field is held from the start.
    const std::pair<int32_t, int32_t> sizes[] = {{100, 20}, {0, 0}, {1, 1}, {3, 2}, {64, 9},
                                                 {97, 17},  {7, 3}, {33, 1}, {0, 5}, {6, 0}};
    std::vector<ExactFrame> frames;
    size_t largest_field_bytes = 0;
    for (const auto& [w, h] : sizes) {
        largest_field_bytes = std::max(largest_field_bytes, 2 * sizeof(PIXEL_YC) * h * std::max(padded(w), 0));
        // Stride equal to, wider than and narrower than the padded width.
        for (int32_t stride : {padded(w), padded(w) + 5, std::max(w - 1, 0)})
            frames.emplace_back(FrameShape{w, h, stride});
    }

    const size_t baseline = heap_in_use();
    // Anything the filter may hold between frames: its field, and what the
    // allocator rounds onto it.
    const size_t bound = baseline + largest_field_bytes + 4096;
    size_t peak_first_thousand = 0, peak_after = 0;
    constexpr int kFrames = 10000;
    for (int i = 0; i < kFrames; ++i) {
        ExactFrame& frame = frames[(i / 3 + i % 3) % frames.size()];
        // Modes change every few frames, 0 to 7 and the odd value outside.
        const int step = i / 4;
        int32_t mode = step % 8;
        if (step % 23 == 22)
            mode = step % 2 == 0 ? 8 : -1;
        const int32_t strength_y = (step / 8) % 5 == 0 ? 256 : (step * 37) % 257;
        const int32_t strength_c = (step * 11) % 257;
        ASSERT_EQ(module.run(frame.records.get(), frame.shape.w, frame.shape.h, frame.shape.stride, mode,
                             strength_y, strength_c),
                  1)
            << "frame " << i;
        if (i % 1000 == 999)
            module.exit();
        const size_t in_use = heap_in_use();
        ASSERT_LE(in_use, bound) << "frame " << i << ": the filter holds more than its largest field";
        (i < 1000 ? peak_first_thousand : peak_after) = std::max(i < 1000 ? peak_first_thousand : peak_after, in_use);
        if (i % 500 == 0)
            frame.refill(static_cast<uint32_t>(i));
    }
    EXPECT_LE(peak_after, peak_first_thousand) << "memory grew after the largest field was held";
    module.exit();
    EXPECT_LE(heap_in_use(), baseline) << "func_exit left memory held";
}

TEST(LongRun, EightKFrameInEveryMode)
{
    LoadedModule module(TAVRIK_MODULE_PATH);
    ASSERT_TRUE(module.loaded());
    constexpr int32_t kW = 7680, kH = 4320;
    ExactFrame frame(FrameShape{kW, kH, kW});
    ExactFrame original(FrameShape{kW, kH, kW});
    for (int32_t mode = 0; mode <= 7; ++mode) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        frame.refill(static_cast<uint32_t>(mode));
        original.refill(static_cast<uint32_t>(mode));
        ASSERT_EQ(module.run(frame.records.get(), kW, kH, kW, mode, 40, 20), 1);
        // Mode 0 leaves every sample; every other mode reaches every row,
        // the last one included.
        int32_t rows_changed = 0;
        for (int32_t y = 0; y < kH; ++y) {
            const PIXEL_YC* row = frame.records.get() + static_cast<size_t>(y) * kW;
            const PIXEL_YC* before = original.records.get() + static_cast<size_t>(y) * kW;
            bool changed = false;
            for (int32_t x = 0; x < kW && !changed; ++x)
                changed = row[x].y != before[x].y || row[x].cb != before[x].cb || row[x].cr != before[x].cr;
            rows_changed += changed;
        }
        EXPECT_EQ(rows_changed, mode == 0 ? 0 : kH);
    }
    module.exit();
}

} // namespace
