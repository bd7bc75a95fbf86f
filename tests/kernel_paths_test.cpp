// Every instruction-set path against the scalar reference, in the manner of
// checkasm: each kernel of each level the processor supports, forced in
// turn, on random frames, fields, states and random-source positions,
// must give exactly the reference's samples and leave the random source in
// exactly the reference's state. Guard records around every buffer catch
// reads and writes past its end.
//
// The environment variable TAVRIK_EXPECT_CPU (set by the emulator runs on
// each processor model) names the level the processor must support, so a
// model that does not offer what it should fails instead of testing less.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/cpu_level.h"
#include "filter/frame_procedure.h"
#include "filter/kernel_table.h"
#include "test_support.h"

namespace {

using tavrik_test::AllocationFailures;
using tavrik_test::same_records;

// The vector levels this processor supports, lowest first.
std::vector<CpuLevel> vector_levels() { return tavrik_test::supported_levels_from(CpuLevel::sse2); }

// Joins the level names with commas, for example "sse2, avx2". It is empty when the processor has
// no vector level.
std::string level_list()
{
    std::string text;
    for (CpuLevel level : vector_levels())
        text += std::string(text.empty() ? "" : ", ") + cpu_level_name(level);
    return text;
}

// Written to every component of each guard record. A kernel that writes past a buffer is seen
// unless it writes exactly this value.
constexpr int16_t kGuard = 0x6B3D;
// Catches reads and writes that land within 16 records of either end of the body.
constexpr size_t kGuardRecords = 16;

// A buffer of records with guard records on both sides.
class Guarded {
public:
    // The body starts out filled with guard values as well. Tests that do not fill it compare
    // kernels that write into guard-valued records.
    explicit Guarded(size_t records) : data_(records + 2 * kGuardRecords, PIXEL_YC{kGuard, kGuard, kGuard}) {}
    // Points past the leading guards, at the first body record.
    PIXEL_YC* begin() { return data_.data() + kGuardRecords; }
    size_t size() const { return data_.size() - 2 * kGuardRecords; }
    // A copy of the body only, without the guards, for use as a reference or for comparison.
    std::vector<PIXEL_YC> body() const { return {data_.begin() + kGuardRecords, data_.end() - kGuardRecords}; }
    bool guards_intact() const
    {
        for (size_t i = 0; i < data_.size(); ++i) {
            // Skips the body; only the guard records on both sides are checked.
            if (i >= kGuardRecords && i < data_.size() - kGuardRecords)
                continue;
            const PIXEL_YC& r = data_[i];
            if (r.y != kGuard || r.cb != kGuard || r.cr != kGuard)
                return false;
        }
        return true;
    }

private:
    std::vector<PIXEL_YC> data_;
};

using tavrik_test::random_sample;

// Braced initialisers are evaluated left to right, so y, cb and cr always take the draws in that
// order, and every run draws the same frames.
void fill_random(PIXEL_YC* records, size_t count, std::mt19937& rng)
{
    for (size_t i = 0; i < count; ++i)
        records[i] = {random_sample(rng), random_sample(rng), random_sample(rng)};
}

::testing::AssertionResult equal_records(const std::vector<PIXEL_YC>& path, const std::vector<PIXEL_YC>& reference)
{
    if (path.size() != reference.size())
        return ::testing::AssertionFailure() << "sizes differ";
    // Reports only the first differing record, with both values, to keep failure output short.
    for (size_t i = 0; i < path.size(); ++i)
        if (path[i].y != reference[i].y || path[i].cb != reference[i].cb || path[i].cr != reference[i].cr)
            return ::testing::AssertionFailure()
                   << "first difference at record " << i << ": path (" << path[i].y << ", " << path[i].cb << ", "
                   << path[i].cr << "), reference (" << reference[i].y << ", " << reference[i].cb << ", "
                   << reference[i].cr << ")";
    return ::testing::AssertionSuccess();
}

class KernelPaths : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Installed for each test, so that allocation failures can be forced (fail_row_buffer
        // below); TearDown removes it again.
        AllocationFailures::install();
        RecordProperty("levels", level_list());
        std::printf("vector levels tested: %s\n", level_list().c_str());
    }
    void TearDown() override { AllocationFailures::remove(); }
    // A fixed seed makes every run repeatable. The generator is shared across levels, so each
    // level gets different data.
    std::mt19937 rng{20261214};
};

TEST_F(KernelPaths, ProcessorOffersTheExpectedLevel)
{
    const char* expected = std::getenv("TAVRIK_EXPECT_CPU");
    // Without the variable, the test only prints the supported level and passes.
    if (expected == nullptr) {
        std::printf("supported level: %s (TAVRIK_EXPECT_CPU not set)\n", cpu_level_name(supported_cpu_level()));
        return;
    }
    // Compares level names, so a processor model that offers less or more than expected fails.
    EXPECT_STREQ(cpu_level_name(supported_cpu_level()), expected);
}

TEST_F(KernelPaths, WindowRowsOfEveryLength)
{
    for (CpuLevel level : vector_levels()) {
        const KernelTable& kernels = kernel_table_for(level);
        // A table must report the level it was requested for, so a missing table is not silently
        // replaced by a lower one.
        ASSERT_EQ(kernels.level, level);
        // Every length from 0 (an empty row) to 70, with four random trials each.
        for (int32_t records = 0; records <= 70; ++records) {
            for (int trial = 0; trial < 4; ++trial) {
                Guarded frame(records), field(records);
                fill_random(frame.begin(), records, rng);
                fill_random(field.begin(), records, rng);
                std::vector<PIXEL_YC> expected = frame.body();
                // The reference runs on a copy of the frame, and the kernel runs in place; both
                // read the same field.
                add_noise_row(expected.data(), field.begin(), records);
                kernels.add_noise_row(frame.begin(), field.begin(), records);
                ASSERT_TRUE(equal_records(frame.body(), expected))
                    << cpu_level_name(level) << ", " << records << " records";
                ASSERT_TRUE(frame.guards_intact() && field.guards_intact()) << cpu_level_name(level);
            }
        }
    }
}

TEST_F(KernelPaths, DitherRowsOfEveryLength)
{
    for (CpuLevel level : vector_levels()) {
        const KernelTable& kernels = kernel_table_for(level);
        for (int32_t records = 0; records <= 70; ++records) {
            for (int trial = 0; trial < 4; ++trial) {
                Guarded frame(records), state(records);
                fill_random(frame.begin(), records, rng);
                // State words in and far outside their ranges.
                fill_random(state.begin(), records, rng);
                std::vector<PIXEL_YC> expected_frame = frame.body();
                std::vector<PIXEL_YC> expected_state = state.body();
                // Dithering updates the state as well as the frame, so both outputs must match the
                // reference.
                dither_row(expected_frame.data(), expected_state.data(), records);
                kernels.dither_row(frame.begin(), state.begin(), records);
                ASSERT_TRUE(equal_records(frame.body(), expected_frame)) << cpu_level_name(level) << ", " << records;
                ASSERT_TRUE(equal_records(state.body(), expected_state)) << cpu_level_name(level) << ", " << records;
                ASSERT_TRUE(frame.guards_intact() && state.guards_intact()) << cpu_level_name(level);
            }
        }
    }
}

TEST_F(KernelPaths, DitherReseedOfEverySize)
{
    for (CpuLevel level : vector_levels()) {
        const KernelTable& kernels = kernel_table_for(level);
        for (int32_t rows = 0; rows <= 9; ++rows) {
            for (int32_t cols = 0; cols <= 70; ++cols) {
                const uint32_t start = rng();
                // rows*cols may be 0. The body stays at guard values until seeding writes it.
                Guarded state(static_cast<size_t>(rows) * cols);
                std::vector<PIXEL_YC> expected = state.body();
                RandomSource reference{start};
                seed_dither_state(reference, rows, expected.data(), cols);
                RandomSource random{start};
                kernels.seed_dither_state(random, rows, state.begin(), cols);
                ASSERT_TRUE(equal_records(state.body(), expected))
                    << cpu_level_name(level) << ", " << rows << " x " << cols;
                ASSERT_EQ(random.state, reference.state) << cpu_level_name(level) << ", " << rows << " x " << cols;
                ASSERT_TRUE(state.guards_intact()) << cpu_level_name(level);
            }
        }
    }
}

TEST_F(KernelPaths, RebuildsOfEveryModeAndSize)
{
    // The reference is the scalar table's own rebuild entry for each generator.
    const KernelTable& scalar = kernel_table_for(CpuLevel::scalar);
    // {-1, -1} means both strengths are drawn at random from 0 to 256 for that size.
    const int32_t strengths[][2] = {{0, 0}, {256, 256}, {0, 256}, {256, 0}, {1, 2}, {20, 10}, {255, 3}, {-1, -1}};
    for (CpuLevel level : vector_levels()) {
        const KernelTable& kernels = kernel_table_for(level);
        for (int32_t generator = 0; generator < kGeneratorCount; ++generator) {
            // The mode number is used only in failure messages.
            const int32_t mode = generator + kFirstGeneratorMode;
            // Every width up to 72 for the low fields, a sample for the
            // higher ones, and rows wider than a kernel's chunk of draws.
            std::vector<std::pair<int32_t, int32_t>> sizes;
            for (int32_t rows = 0; rows <= 18; ++rows)
                for (int32_t cols = 0; cols <= 72; ++cols)
                    if (rows <= 4 || cols % 4 == 0 || cols % 7 == 1)
                        sizes.push_back({rows, cols});
            for (int32_t cols : {255, 256, 257, 300, 511, 512, 513, 777, 1024, 1283})
                sizes.push_back({static_cast<int32_t>(1 + rng() % 4), cols});
            for (auto [rows, cols] : sizes) {
                {
                    // One of the eight strength rows, chosen uniformly.
                    const int32_t* s = strengths[rng() % 8];
                    const int32_t sy = s[0] >= 0 ? s[0] : static_cast<int32_t>(rng() % 257);
                    const int32_t sc = s[1] >= 0 ? s[1] : static_cast<int32_t>(rng() % 257);
                    const uint32_t start = rng();
                    Guarded field(static_cast<size_t>(rows) * cols);
                    fill_random(field.begin(), field.size(), rng);
                    std::vector<PIXEL_YC> expected = field.body();
                    RandomSource reference{start};
                    const bool reference_done =
                        scalar.rebuild[generator](reference, expected.data(), rows, cols, sy, sc);
                    RandomSource random{start};
                    const bool done = kernels.rebuild[generator](random, field.begin(), rows, cols, sy, sc);
                    const std::string where = std::string(cpu_level_name(level)) + ", mode " +
                                              std::to_string(mode) + ", " + std::to_string(rows) + " x " +
                                              std::to_string(cols) + ", strengths " + std::to_string(sy) + " " +
                                              std::to_string(sc);
                    // Whether the rebuild completed must match before its samples and its random
                    // state are compared.
                    ASSERT_EQ(done, reference_done) << where;
                    ASSERT_TRUE(equal_records(field.body(), expected)) << where;
                    ASSERT_EQ(random.state, reference.state) << where;
                    ASSERT_TRUE(field.guards_intact()) << where;
                }
            }
        }
    }
}

TEST_F(KernelPaths, BoxRebuildsThatCannotGetTheirRowDrawAndWriteNothing)
{
    for (CpuLevel level : vector_levels()) {
        const KernelTable& kernels = kernel_table_for(level);
        // Generators 2 and 5, with the row buffer allocation forced to fail. The rebuild must
        // return false, leave the random state at 77 and leave the body untouched.
        for (int32_t generator : {2, 5}) {
            AllocationFailures::fail_row_buffer = true;
            Guarded field(3 * 8);
            const std::vector<PIXEL_YC> before = field.body();
            RandomSource random{77};
            EXPECT_FALSE(kernels.rebuild[generator](random, field.begin(), 3, 8, 20, 10)) << cpu_level_name(level);
            EXPECT_EQ(random.state, 77u) << cpu_level_name(level);
            EXPECT_TRUE(equal_records(field.body(), before)) << cpu_level_name(level);
            // Cleared after each generator; an EXPECT failure does not return early, so this
            // always runs.
            AllocationFailures::fail_row_buffer = false;
        }
    }
}

// Whole frames through process_frame: a record forced to each level and a
// record on the scalar path get the same frames and must agree in every
// output sample, in their random sources and their fields.
TEST_F(KernelPaths, FrameSequencesAgreeWithTheScalarPath)
{
    for (CpuLevel level : vector_levels()) {
        FilterRecord path;
        FilterRecord reference;
        // Each record gets its table assigned directly instead of being selected from the
        // environment.
        path.kernels = &kernel_table_for(level);
        reference.kernels = &kernel_table_for(CpuLevel::scalar);
        // Mode and strengths carry over from frame to frame and change only at random, so runs of
        // frames share settings.
        int32_t mode = 2, sy = 20, sc = 10;
        for (int frame_index = 0; frame_index < 400; ++frame_index) {
            // Widths from 0 to 70 and heights from 0 to 9, so empty frames occur.
            const int32_t w = static_cast<int32_t>(rng() % 71);
            const int32_t h = static_cast<int32_t>(rng() % 10);
            const int32_t padded = static_cast<int32_t>(padded_width(w));
            const int32_t stride = tavrik_test::random_stride(rng, padded);
            if (rng() % 4 == 0)
                mode = static_cast<int32_t>(rng() % 8);
            if (rng() % 3 == 0) {
                // Fixed picks include the ends of the range, 0 and 256, as well as small values.
                const int32_t picks[] = {0, 256, 1, 20, 128};
                sy = rng() % 2 ? picks[rng() % 5] : static_cast<int32_t>(rng() % 257);
                sc = rng() % 2 ? picks[rng() % 5] : static_cast<int32_t>(rng() % 257);
            }
            // The buffer covers h rows of stride records.
            const size_t body = static_cast<size_t>(h) * static_cast<size_t>(stride);
            Guarded frame(body);
            fill_random(frame.begin(), body, rng);
            std::vector<PIXEL_YC> expected = frame.body();
            const int expected_result =
                process_frame(reference, TrackValues{mode, sy, sc}, FrameBuffer{expected.data(), w, h, stride});
            const int result =
                process_frame(path, TrackValues{mode, sy, sc}, FrameBuffer{frame.begin(), w, h, stride});
            const std::string where = std::string(cpu_level_name(level)) + ", frame " + std::to_string(frame_index) +
                                      ", mode " + std::to_string(mode) + ", " + std::to_string(w) + " x " +
                                      std::to_string(h) + " stride " + std::to_string(stride);
            ASSERT_EQ(result, expected_result) << where;
            ASSERT_TRUE(equal_records(frame.body(), expected)) << where;
            ASSERT_TRUE(frame.guards_intact()) << where;
            ASSERT_EQ(path.random.state, reference.random.state) << where;
            // Field storage persists across frames, so its capacity, its presence and its full
            // contents must match. A divergence in one frame then shows in later frames too.
            ASSERT_EQ(path.field.capacity, reference.field.capacity) << where;
            ASSERT_EQ(path.field.records == nullptr, reference.field.records == nullptr) << where;
            if (path.field.records != nullptr) {
                const std::vector<PIXEL_YC> a(path.field.records, path.field.records + path.field.capacity);
                const std::vector<PIXEL_YC> b(reference.field.records,
                                              reference.field.records + reference.field.capacity);
                ASSERT_TRUE(equal_records(a, b)) << where << " (field)";
            }
        }
        // The two records are released only after all 400 frames, once per level.
        release_filter_memory(path);
        release_filter_memory(reference);
    }
}

// ---- selection -----------------------------------------------------------------

TEST(KernelSelection, TavrikCpuNamesCapTheLevelAndAnythingElseCapsNothing)
{
    EXPECT_EQ(cpu_level_cap("scalar"), CpuLevel::scalar);
    EXPECT_EQ(cpu_level_cap("sse2"), CpuLevel::sse2);
    EXPECT_EQ(cpu_level_cap("avx2"), CpuLevel::avx2);
    EXPECT_EQ(cpu_level_cap("avx512"), CpuLevel::avx512);
    // Only the exact lowercase names cap the level. The empty string, uppercase, a trailing space
    // and unknown names all give avx512, which caps nothing.
    for (const char* other : {"", "AVX2", "avx", "sse4", "avx2 ", "none", "0", "avx512f"})
        EXPECT_EQ(cpu_level_cap(other), CpuLevel::avx512) << other;
    // A null setting, as for an unset variable, also caps nothing.
    EXPECT_EQ(cpu_level_cap(nullptr), CpuLevel::avx512);
}

TEST(KernelSelection, EveryBuiltLevelHasItsOwnTable)
{
    for (int32_t l = 0; l < kCpuLevelCount; ++l) {
        const CpuLevel level = static_cast<CpuLevel>(l);
        // Levels above the highest built one get the highest built table.
        const CpuLevel built = level < kHighestBuiltLevel ? level : kHighestBuiltLevel;
        EXPECT_EQ(kernel_table_for(level).level, built) << cpu_level_name(level);
    }
}

// 64-bit builds run their AVX-512 kernels natively in these tests; 32-bit
// builds have none (no emulator here runs 32-bit AVX-512 code), so an
// AVX-512 processor gets their AVX2 kernels.
TEST(KernelSelection, OnlySixtyFourBitBuildsHaveAvx512Kernels)
{
    // 64-bit pointers mean a 64-bit build, which is the only kind with avx512 kernels.
    EXPECT_EQ(kHighestBuiltLevel, sizeof(void*) == 8 ? CpuLevel::avx512 : CpuLevel::avx2);
    EXPECT_LE(usable_cpu_level(), kHighestBuiltLevel);
}

TEST(KernelSelection, FirstFrameSelectsTheTableTheEnvironmentAllows)
{
    // Saved so the variable can be restored or unset at the end, leaving the environment as it
    // was.
    const char* saved = std::getenv("TAVRIK_CPU");
    const std::string saved_value = saved ? saved : "";
    const CpuLevel supported = supported_cpu_level();
    for (const char* setting : {"scalar", "sse2", "avx2", "avx512", "bogus"}) {
        setenv("TAVRIK_CPU", setting, 1);
        const CpuLevel cap = cpu_level_cap(setting);
        CpuLevel want = cap < supported ? cap : supported;
        // The selected level is the lowest of the cap, the supported level and the highest built
        // level. For example, "avx512" on an avx2 processor gives avx2, and "bogus" gives the
        // supported level.
        want = want < kHighestBuiltLevel ? want : kHighestBuiltLevel;
        FilterRecord record;
        EXPECT_EQ(record.kernels, nullptr);
        // A mode outside the trackbar's range leaves the record as it is.
        PIXEL_YC pixel{0, 0, 0};
        EXPECT_EQ(process_frame(record, TrackValues{8, 0, 0}, FrameBuffer{&pixel, 1, 1, 1}), 1);
        EXPECT_EQ(record.kernels, nullptr);
        // The first frame with an in-range mode selects the table.
        EXPECT_EQ(process_frame(record, TrackValues{0, 0, 0}, FrameBuffer{&pixel, 1, 1, 1}), 1);
        ASSERT_NE(record.kernels, nullptr);
        EXPECT_EQ(record.kernels->level, want) << setting;
        // Read once: a later change of the variable changes nothing.
        setenv("TAVRIK_CPU", "scalar", 1);
        process_frame(record, TrackValues{2, 5, 5}, FrameBuffer{&pixel, 1, 1, 1});
        EXPECT_EQ(record.kernels->level, want) << setting;
        // Each setting uses a fresh record, released before the next one.
        release_filter_memory(record);
    }
    // setenv and unsetenv restore the variable to its earlier value, or remove it if it was not
    // set.
    if (saved)
        setenv("TAVRIK_CPU", saved_value.c_str(), 1);
    else
        unsetenv("TAVRIK_CPU");
}

} // namespace
