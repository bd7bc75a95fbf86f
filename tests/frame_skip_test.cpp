// Frames passed over without their pictures: the next frame gets exactly
// the bytes, and the record exactly the state, that running them gives.
#include <gtest/gtest.h>

#include <random>

#include "filter/frame_skip.h"
#include "host/host_procedures.h"
#include "test_support.h"

namespace {

using tavrik_test::AllocationFailures;
using tavrik_test::FreshFilter;
using tavrik_test::RecordHost;
using tavrik_test::random_sample;
using tavrik_test::renew;
using tavrik_test::same_records;
using tavrik_test::TestFrame;

class FrameSkip : public FreshFilter {};

TestFrame random_frame(std::mt19937& rng, int32_t w, int32_t h)
{
    TestFrame frame(w, h, w + 3);
    for (PIXEL_YC& p : frame.records)
        p = {random_sample(rng), random_sample(rng), random_sample(rng)};
    return frame;
}

// Frame n of a run, reached by running frames 0 to n - 1, and by passing
// over them: the same bytes, the same random state after it, and the same
// bytes for the frame after that. Also from a record that has already run
// other settings (a mode change, other strengths, a smaller frame) and
// from another seed.
TEST_F(FrameSkip, PassingOverFramesGivesTheRunsNextFrame)
{
    struct Setting {
        int32_t mode, strength_y, strength_c;
    };
    const Setting settings[] = {{0, 0, 0}, {2, 30, 12}, {3, 256, 0}, {4, 7, 200},
                                {5, 40, 20}, {6, 0, 9}, {7, 256, 256}};
    std::mt19937 rng(29);
    const int32_t w = 37, h = 11;
    for (const Setting& s : settings)
        for (const uint64_t n : {uint64_t{0}, uint64_t{1}, uint64_t{2}, uint64_t{9}, uint64_t{60}})
            for (int history = 0; history < 3; ++history) {
                SCOPED_TRACE("mode " + std::to_string(s.mode) + ", frame " + std::to_string(n) + ", history " +
                             std::to_string(history));
                FilterRecord run_record;
                FilterRecord skip_record;
                for (FilterRecord* r : {&run_record, &skip_record}) {
                    r->random.state = history == 2 ? 0xC0FFEEu : 1u;
                    if (history == 1) {
                        TestFrame before = random_frame(rng, 20, 5);
                        TestFrame copy = before;
                        RecordHost(*r).run(r == &run_record ? before : copy, 4, 30, 30);
                    }
                }
                RecordHost run(run_record);
                for (uint64_t i = 0; i < n; ++i) {
                    TestFrame passed = random_frame(rng, w, h);
                    ASSERT_EQ(run.run(passed, s.mode, s.strength_y, s.strength_c), 1);
                }
                const TrackValues track{s.mode, s.strength_y, s.strength_c};
                ASSERT_EQ(skip_frames(skip_record, track, w, h, n), SkipResult::done);
                RecordHost skip(skip_record);
                for (int next = 0; next < 2; ++next) {
                    TestFrame a = random_frame(rng, w, h);
                    TestFrame b = a;
                    ASSERT_EQ(run.run(a, s.mode, s.strength_y, s.strength_c), 1);
                    ASSERT_EQ(skip.run(b, s.mode, s.strength_y, s.strength_c), 1);
                    EXPECT_TRUE(same_records(a.records, b.records)) << "frame " << n + next;
                    EXPECT_EQ(run_record.random.state, skip_record.random.state) << "frame " << n + next;
                }
                release_filter_memory(run_record);
                release_filter_memory(skip_record);
            }
}

// A million frames cost a jump, not a million draws: the state is where
// stepping the source once a frame after the rebuild puts it.
TEST_F(FrameSkip, AMillionFramesAreOneJump)
{
    const TrackValues track{5, 40, 20};
    FilterRecord one;
    ASSERT_EQ(skip_frames(one, track, 16, 4, 1), SkipResult::done);
    RandomSource stepped = one.random;
    for (int i = 1; i < 1'000'000; ++i)
        random15(stepped);
    ASSERT_EQ(skip_frames(record, track, 16, 4, 1'000'000), SkipResult::done);
    EXPECT_EQ(record.random.state, stepped.state);
    release_filter_memory(one);
}

// Mode 1's state follows the pictures: passing over its frames is refused
// and changes nothing; passing over none is allowed.
TEST_F(FrameSkip, TheDitherNeedsItsPictures)
{
    const TrackValues dither{1, 0, 0};
    EXPECT_EQ(skip_frames(record, dither, 16, 4, 3), SkipResult::needs_pictures);
    EXPECT_EQ(record.random.state, 1u);
    EXPECT_EQ(record.last_mode, -1);
    EXPECT_EQ(record.field.records, nullptr);
    EXPECT_EQ(skip_frames(record, dither, 16, 4, 0), SkipResult::done);
    EXPECT_EQ(record.last_mode, -1);
}

// Without its field a run fails on its first frame, and so does the skip.
// A rebuild that cannot have its row buffer is tried again on each later
// frame, as the run does.
TEST_F(FrameSkip, FailuresAreTheRunsFailures)
{
    AllocationFailures::fail_field = true;
    EXPECT_EQ(skip_frames(record, TrackValues{2, 10, 10}, 16, 4, 5), SkipResult::no_field);
    EXPECT_EQ(record.random.state, 1u);
    AllocationFailures::fail_field = false;

    AllocationFailures::fail_row_buffer = true;
    FilterRecord run_record;
    std::mt19937 rng(3);
    RecordHost run(run_record);
    for (int i = 0; i < 3; ++i) {
        TestFrame passed = random_frame(rng, 16, 4);
        run.run(passed, 6, 50, 50);
    }
    renew(record);
    ASSERT_EQ(skip_frames(record, TrackValues{6, 50, 50}, 16, 4, 3), SkipResult::done);
    AllocationFailures::fail_row_buffer = false;
    EXPECT_EQ(record.random.state, run_record.random.state);
    TestFrame a = random_frame(rng, 16, 4);
    TestFrame b = a;
    run.run(a, 6, 50, 50);
    RecordHost(record).run(b, 6, 50, 50);
    EXPECT_TRUE(same_records(a.records, b.records));
    release_filter_memory(run_record);
}

// The module's extension passes over frames on its one record: 1, or -1
// for the dither.
TEST_F(FrameSkip, TheModulesProcedureReportsEachOutcome)
{
    FILTER_DLL fp = *GetFilterTable();
    int32_t track[3] = {1, 0, 0};
    fp.track = track;
    EXPECT_EQ(skip_module_frames(&fp, 8, 2, 4), -1);
    track[0] = 3;
    track[1] = 20;
    EXPECT_EQ(skip_module_frames(&fp, 8, 2, 4), 1);
    fp.func_exit(&fp);
}

} // namespace
