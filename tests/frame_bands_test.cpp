// A frame in bands of rows (begin_frame, then apply_rows per band) against
// the same frame through process_frame: at every kernel level forced in
// turn, in every mode, on frames of random sizes and strides, with the rows
// split into random bands applied in a random order, some at once on other
// threads and some through a private copy of the band (as a host converts
// a band into a buffer of its own). The frame bytes, the random state and
// the whole field must be those of process_frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/cpu_level.h"
#include "filter/frame_procedure.h"
#include "filter/kernel_table.h"
#include "host/host_procedures.h"
#include "test_support.h"

namespace {

using tavrik_test::AllocationFailures;
using tavrik_test::same_records;

using tavrik_test::random_sample;

std::vector<CpuLevel> every_level() { return tavrik_test::supported_levels_from(CpuLevel::scalar); }

struct Band {
    int32_t first, end;
    bool private_copy;
    bool on_thread;
};

// Random cut points of [0, h), including empty bands and bands that reach
// beyond the frame (apply_rows clips them).
std::vector<Band> random_bands(std::mt19937& rng, int32_t h)
{
    std::vector<int32_t> cuts{0, h};
    const int32_t extra = static_cast<int32_t>(rng() % 6);
    for (int32_t i = 0; i < extra; ++i)
        cuts.push_back(h > 0 ? static_cast<int32_t>(rng() % (h + 1)) : 0);
    std::sort(cuts.begin(), cuts.end());
    std::vector<Band> bands;
    for (size_t i = 0; i + 1 < cuts.size(); ++i)
        bands.push_back({cuts[i], cuts[i + 1], rng() % 3 == 0, rng() % 2 == 0});
    if (rng() % 4 == 0)
        bands.push_back({h, h + 3, false, false});
    std::shuffle(bands.begin(), bands.end(), rng);
    return bands;
}

// Applies one band: in place in the frame, or through a buffer of its own
// rows with the same stride, copied in and back.
void apply_band(const FramePlan& plan, std::vector<PIXEL_YC>& frame, int32_t stride, const Band& band)
{
    const int32_t first = std::max(band.first, 0);
    const int32_t end = std::min(band.end, plan.h);
    if (first >= end || stride <= 0) {
        apply_rows(plan, frame.data(), stride, band.first, band.end);
        return;
    }
    PIXEL_YC* start = frame.data() + static_cast<size_t>(first) * stride;
    const size_t count = static_cast<size_t>(end - first) * stride;
    if (!band.private_copy) {
        apply_rows(plan, start, stride, first, band.end);
        return;
    }
    std::vector<PIXEL_YC> copy(start, start + count);
    apply_rows(plan, copy.data(), stride, first, end);
    std::copy(copy.begin(), copy.end(), start);
}

class FrameBands : public ::testing::Test {
protected:
    void SetUp() override { AllocationFailures::install(); }
    void TearDown() override { AllocationFailures::remove(); }
    std::mt19937 rng{20261215};
};

TEST_F(FrameBands, AnySplitOrderAndThreadsGiveTheWholeFramesBytesAndRandomState)
{
    for (CpuLevel level : every_level()) {
        FilterRecord banded;
        FilterRecord whole;
        banded.kernels = &kernel_table_for(level);
        whole.kernels = &kernel_table_for(level);
        int32_t mode = 2, sy = 20, sc = 10;
        for (int frame_index = 0; frame_index < 300; ++frame_index) {
            const int32_t w = static_cast<int32_t>(rng() % 75);
            const int32_t h = static_cast<int32_t>(rng() % 24);
            const int32_t padded = static_cast<int32_t>(padded_width(w));
            const int32_t stride = tavrik_test::random_stride(rng, padded);
            // Each mode several frames running, so steady frames (no
            // rebuild, a dither state carried on) come up as often as
            // rebuilds.
            if (rng() % 5 == 0)
                mode = static_cast<int32_t>(rng() % 8);
            if (rng() % 6 == 0) {
                sy = static_cast<int32_t>(rng() % 257);
                sc = static_cast<int32_t>(rng() % 257);
            }
            const size_t body = static_cast<size_t>(h) * static_cast<size_t>(stride);
            std::vector<PIXEL_YC> frame(body);
            for (PIXEL_YC& r : frame)
                r = {random_sample(rng), random_sample(rng), random_sample(rng)};
            std::vector<PIXEL_YC> expected = frame;
            const TrackValues track{mode, sy, sc};
            const int expected_result = process_frame(whole, track, FrameBuffer{expected.data(), w, h, stride});

            const FramePlan plan = begin_frame(banded, track, w, h);
            std::vector<std::thread> threads;
            for (const Band& band : random_bands(rng, h)) {
                if (band.on_thread)
                    threads.emplace_back([&, band] { apply_band(plan, frame, stride, band); });
                else
                    apply_band(plan, frame, stride, band);
            }
            for (std::thread& t : threads)
                t.join();

            const std::string where = std::string(cpu_level_name(level)) + ", frame " + std::to_string(frame_index) +
                                      ", mode " + std::to_string(mode) + ", " + std::to_string(w) + " x " +
                                      std::to_string(h) + " stride " + std::to_string(stride);
            ASSERT_EQ(plan.result, expected_result) << where;
            ASSERT_TRUE(same_records(frame, expected)) << where;
            ASSERT_EQ(banded.random.state, whole.random.state) << where;
            ASSERT_EQ(banded.last_mode, whole.last_mode) << where;
            ASSERT_EQ(banded.field.capacity, whole.field.capacity) << where;
            ASSERT_EQ(banded.field.records == nullptr, whole.field.records == nullptr) << where;
            if (banded.field.records != nullptr) {
                const std::vector<PIXEL_YC> a(banded.field.records, banded.field.records + banded.field.capacity);
                const std::vector<PIXEL_YC> b(whole.field.records, whole.field.records + whole.field.capacity);
                ASSERT_TRUE(same_records(a, b)) << where << " (field)";
            }
        }
        release_filter_memory(banded);
        release_filter_memory(whole);
    }
}

// A frame whose field cannot be had: begin_frame reports 0, draws nothing,
// and its rows step changes nothing.
TEST_F(FrameBands, AFrameWithoutItsFieldIsLeftAlone)
{
    FilterRecord record;
    AllocationFailures::fail_field = true;
    const uint32_t before = record.random.state;
    const FramePlan plan = begin_frame(record, TrackValues{5, 20, 10}, 8, 4);
    EXPECT_EQ(plan.result, 0);
    EXPECT_EQ(record.random.state, before);
    std::vector<PIXEL_YC> frame(32, PIXEL_YC{1, 2, 3});
    apply_rows(plan, frame.data(), 8, 0, 4);
    EXPECT_TRUE(same_records(frame, std::vector<PIXEL_YC>(32, PIXEL_YC{1, 2, 3})));
    AllocationFailures::fail_field = false;
    release_filter_memory(record);
}

// The module's own procedures in two steps, as the command-line host
// calls them through the module's extension record: every frame in bands
// against the same frames through a record of the test's own. This is the
// only test of this program that uses the module's record.
TEST_F(FrameBands, TheModulesBandProceduresFollowItsRecord)
{
    FilterRecord reference;
    seed_module_record(1);
    int32_t track[3] = {0, 0, 0};
    FILTER_DLL fp{};
    fp.track = track;
    const int32_t w = 37, h = 19, stride = 40;
    for (int32_t mode : {2, 2, 5, 1, 1, 7, 0, 1, 4}) {
        track[0] = mode;
        track[1] = static_cast<int32_t>(rng() % 257);
        track[2] = static_cast<int32_t>(rng() % 257);
        std::vector<PIXEL_YC> frame(static_cast<size_t>(h) * stride);
        for (PIXEL_YC& r : frame)
            r = {random_sample(rng), random_sample(rng), random_sample(rng)};
        std::vector<PIXEL_YC> expected = frame;
        ASSERT_EQ(process_frame(reference, TrackValues{track[0], track[1], track[2]},
                                FrameBuffer{expected.data(), w, h, stride}),
                  1);
        ASSERT_EQ(begin_module_frame(&fp, w, h), 1);
        for (int32_t first : {12, 0, 5}) {
            const int32_t end = first == 12 ? h : first == 0 ? 5 : 12;
            apply_module_rows(frame.data() + static_cast<size_t>(first) * stride, stride, first, end);
        }
        ASSERT_TRUE(same_records(frame, expected)) << "mode " << mode;
    }
    // After the unload procedure the field is gone and the last frame's
    // rows step has nothing left to apply.
    EXPECT_EQ(filter_exit(&fp), 1);
    std::vector<PIXEL_YC> frame(static_cast<size_t>(h) * stride, PIXEL_YC{1, 2, 3});
    apply_module_rows(frame.data(), stride, 0, h);
    EXPECT_TRUE(same_records(frame, std::vector<PIXEL_YC>(frame.size(), PIXEL_YC{1, 2, 3})));
    release_filter_memory(reference);
}

} // namespace
