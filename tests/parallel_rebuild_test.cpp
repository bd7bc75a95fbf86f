// The rebuilds and the dither's reseed split into chunks on a runner must
// give exactly the one-thread scalar reference's field and final random
// state, at every instruction-set level, for any chunk count (more chunks
// than rows included), on real threads and on a runner that runs the
// chunks backwards. Guard records around every field catch writes past a
// chunk's part. Also the thread pool the hosts use.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/conversions.h"
#include "core/cpu_level.h"
#include "dither/parallel_reseed.h"
#include "filter/frame_procedure.h"
#include "filter/kernel_table.h"
#include "parallel/thread_pool.h"

using tavrik::ThreadPool;
using tavrik::create_thread_pool;
using tavrik::destroy_thread_pool;
#include "test_support.h"

namespace {

using tavrik_test::AllocationFailures;
using tavrik_test::same_records;

// The fill pattern for every guard record. Any write past a chunk's part of the field overwrites
// it, and guards_intact then reports the change.
constexpr int16_t kGuard = 0x2C71;
// Guard records on each side of the field, so a field of n records is stored in n + 16.
constexpr size_t kGuardRecords = 8;

// Every level this processor supports, the scalar reference first.
std::vector<CpuLevel> all_levels() { return tavrik_test::supported_levels_from(CpuLevel::scalar); }

// A runner that runs the tasks one after another, last first: chunks must
// not depend on the order in which they run.
void run_backwards(void*, int32_t count, ParallelTask task, void* task_context)
{
    // Runs the task indices from count - 1 down to 0 on the calling thread. A chunk that relied on
    // state left by a lower-indexed chunk would see it missing, and its field or final random
    // state would differ from the reference.
    for (int32_t i = count - 1; i >= 0; --i)
        task(task_context, i);
}
// run_backwards never reads its context, so it is null. The 4 is the worker count this runner
// reports.
const ParallelRunner kBackwards{run_backwards, nullptr, 4};

// The runners each case goes through: none, backwards, and pools of real
// threads (3 and 8 workers).
class Runners {
public:
    // Built once per suite by SetUpTestSuite, so every test in the suite shares these threads.
    Runners() : small_(create_thread_pool(3)), large_(create_thread_pool(8)) {}
    ~Runners()
    {
        // The runners returned by all() point into these pools, so they must not be used after
        // this.
        destroy_thread_pool(small_);
        destroy_thread_pool(large_);
    }
    std::vector<std::pair<const char*, const ParallelRunner*>> all() const
    {
        // Tests pick runners by position: index 2 is the 3-thread pool and back() is the 8-thread
        // pool.
        return {{"no runner", nullptr},
                {"backwards", &kBackwards},
                {"3 threads", small_->runner()},
                {"8 threads", large_->runner()}};
    }

private:
    ThreadPool* small_;
    ThreadPool* large_;
};

// Holds the field body between two guard bands. Every record, body included, starts as kGuard
// until the code under test writes it.
struct GuardedField {
    std::vector<PIXEL_YC> data;
    explicit GuardedField(size_t records) : data(records + 2 * kGuardRecords, PIXEL_YC{kGuard, kGuard, kGuard}) {}
    // Start of the body, passed to the code under test as the field pointer.
    PIXEL_YC* begin() { return data.data() + kGuardRecords; }
    // A copy of the body without the guards, for comparing with the reference field.
    std::vector<PIXEL_YC> body() const { return {data.begin() + kGuardRecords, data.end() - kGuardRecords}; }
    bool guards_intact() const
    {
        // Each step checks the i-th record from both ends, so one loop covers both guard bands.
        for (size_t i = 0; i < kGuardRecords; ++i)
            for (const PIXEL_YC& r : {data[i], data[data.size() - 1 - i]})
                if (r.y != kGuard || r.cb != kGuard || r.cr != kGuard)
                    return false;
        return true;
    }
};

class ParallelRebuild : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stops the test if the suite's runners were not built.
        ASSERT_NE(runners_, nullptr);
        // Lets tests force allocation failures, such as fail_row_buffer. TearDown removes the
        // hooks after each test.
        AllocationFailures::install();
    }
    void TearDown() override { AllocationFailures::remove(); }
    static void SetUpTestSuite() { runners_ = new Runners; }
    static void TearDownTestSuite()
    {
        delete runners_;
        runners_ = nullptr;
    }

    static inline Runners* runners_ = nullptr;
    // A fixed seed, so the sizes, strengths, start states and runner choices are the same on every
    // run.
    std::mt19937 rng{20261215};
};

// The vector counts test candidates in integers: kept exactly when
// A^2 + B^2 < 32767^2, A = 2 r1 - 32767, B = 2 r2 - 32767. For each r1
// both tests accept an interval of r2 around the centre (b*b grows with
// |b|, and b with r2), so it suffices that they agree at the interval's
// ends and just outside them.
TEST(KeptPairCount, TheIntegerTestIsTheDoubleOneForEveryFirstDraw)
{
    // The reference test maps each draw to a signed unit value and keeps the pair when it lies
    // inside the unit circle.
    const auto kept_in_doubles = [](int32_t r1, int32_t r2) {
        const double a = signed_unit_value(r1);
        const double b = signed_unit_value(r2);
        return b * b + a * a < 1.0;
    };
    const auto kept_in_integers = [](int32_t r1, int32_t r2) {
        // Doubling and shifting puts the centre at zero with no fractions: r1 = 0 gives -32767 and
        // r1 = 32767 gives 32767.
        const int64_t a = 2 * r1 - 32767;
        const int64_t b = 2 * r2 - 32767;
        return a * a + b * b < int64_t{32767} * 32767;
    };
    // Covers every 15-bit first draw.
    for (int32_t r1 = 0; r1 < 32768; ++r1) {
        // The last r2 below the centre that the integer test rejects, and
        // the first above it.
        int32_t low = 16383;
        // Walks down from the centre while pairs are kept. It stops at the first rejected r2, or
        // at -1 when every r2 below the centre is kept.
        while (low >= 0 && kept_in_integers(r1, low))
            --low;
        // Walks the same way upwards, stopping at the first rejected r2 or at 32768.
        int32_t high = 16384;
        while (high < 32768 && kept_in_integers(r1, high))
            ++high;
        // Checks the four edge points: rejected and kept below the centre, then kept and rejected
        // above it.
        for (int32_t r2 : {low, low + 1, high - 1, high}) {
            // Skips the -1 and 32768 stop values, which are not valid draws.
            if (r2 < 0 || r2 > 32767)
                continue;
            ASSERT_EQ(kept_in_doubles(r1, r2), kept_in_integers(r1, r2)) << r1 << ", " << r2;
        }
    }
}

TEST(KeptPairCount, EveryLevelCountsAsTheReference)
{
    std::mt19937 rng(4099);
    for (CpuLevel level : all_levels()) {
        // Compares each level's table entry with the free count_polar_pairs function as the
        // reference.
        const PolarPairCount count = kernel_table_for(level).count_polar_pairs;
        // Besides 0 and 1, the counts sit just under, at and over 4, 16, 512 and 4096, with other
        // sizes between them.
        for (uint64_t candidates : {0, 1, 3, 4, 15, 16, 17, 511, 512, 513, 1000, 4097, 100000}) {
            // Each count gets a fresh start state.
            const uint32_t state = static_cast<uint32_t>(rng());
            ASSERT_EQ(count(state, candidates), count_polar_pairs(state, candidates))
                << cpu_level_name(level) << ", " << candidates << " candidates";
        }
    }
}

TEST_F(ParallelRebuild, EveryModeLevelAndChunkCountGivesTheOneThreadField)
{
    const KernelTable& scalar = kernel_table_for(CpuLevel::scalar);
    // Odd widths and heights; one field wide enough that a chunk's search
    // for its first Gaussian pair steps through counted runs of candidates.
    const std::pair<int32_t, int32_t> sizes[] = {{1, 1},  {2, 3},   {3, 7},    {5, 13}, {9, 31},
                                                 {18, 72}, {17, 257}, {64, 33}, {7, 1283}, {41, 1001}};
    const auto runners = runners_->all();
    for (CpuLevel level : all_levels()) {
        const KernelTable& kernels = kernel_table_for(level);
        for (int32_t generator = 0; generator < kGeneratorCount; ++generator) {
            const ChunkedRebuild kind = chunked_rebuild(kernels, generator);
            for (auto [rows, cols] : sizes) {
                // rows + 3 gives more chunks than rows, so some chunks have no rows at all.
                for (int32_t chunks : {2, 3, 5, 8, 17, rows + 3, 64}) {
                    // One case in four uses sy = 256 exactly and sc = 0, so these end values come
                    // up often among the random strengths.
                    const int32_t sy = rng() % 4 == 0 ? 256 : static_cast<int32_t>(rng() % 257);
                    const int32_t sc = rng() % 4 == 0 ? 0 : static_cast<int32_t>(rng() % 257);
                    const uint32_t start = rng();
                    // A random runner per case spreads the runners across levels, modes and sizes.
                    const auto [runner_name, runner] = runners[rng() % runners.size()];
                    std::vector<PIXEL_YC> expected(static_cast<size_t>(rows) * cols);
                    RandomSource reference{start};
                    // The one-thread scalar rebuild from the same start state is the reference,
                    // both for the field and for the final random state.
                    ASSERT_TRUE(scalar.rebuild[generator](reference, expected.data(), rows, cols, sy, sc));
                    GuardedField field(expected.size());
                    RandomSource random{start};
                    const bool done = rebuild_in_chunks(kind, runner, chunks, random, field.begin(), rows, cols, sy, sc);
                    const std::string where = std::string(cpu_level_name(level)) + ", mode " +
                                              std::to_string(generator + kFirstGeneratorMode) + ", " +
                                              std::to_string(rows) + " x " + std::to_string(cols) + ", " +
                                              std::to_string(chunks) + " chunks, " + runner_name;
                    ASSERT_TRUE(done) << where;
                    ASSERT_TRUE(same_records(field.body(), expected)) << where;
                    // Chunking must also leave the random state where the one-thread rebuild
                    // leaves it, not only produce the same field.
                    ASSERT_EQ(random.state, reference.state) << where;
                    ASSERT_TRUE(field.guards_intact()) << where;
                }
            }
        }
    }
}

TEST_F(ParallelRebuild, ChunkCountChosenFromTheRunnerGivesTheOneThreadField)
{
    // Fields large enough for several chunks of the size chosen by default.
    const KernelTable& scalar = kernel_table_for(CpuLevel::scalar);
    const CpuLevel best = supported_cpu_level();
    // back() is the 8-thread pool.
    const ParallelRunner* runner = runners_->all().back().second;
    for (int32_t generator = 0; generator < kGeneratorCount; ++generator) {
        const int32_t rows = 301;
        const int32_t cols = 643;
        std::vector<PIXEL_YC> expected(static_cast<size_t>(rows) * cols);
        RandomSource reference{static_cast<uint32_t>(rng())};
        RandomSource random{reference.state};
        scalar.rebuild[generator](reference, expected.data(), rows, cols, 40, 17);
        GuardedField field(expected.size());
        // A chunk count of 0 leaves the choice of count to rebuild_in_chunks, here with the best
        // level this processor supports.
        ASSERT_TRUE(rebuild_in_chunks(chunked_rebuild(kernel_table_for(best), generator), runner, 0, random,
                                      field.begin(), rows, cols, 40, 17));
        EXPECT_TRUE(same_records(field.body(), expected)) << "mode " << generator + kFirstGeneratorMode;
        EXPECT_EQ(random.state, reference.state) << "mode " << generator + kFirstGeneratorMode;
        EXPECT_TRUE(field.guards_intact());
    }
}

TEST_F(ParallelRebuild, BoxModesThatCannotGetTheirRowDrawAndWriteNothing)
{
    for (CpuLevel level : all_levels()) {
        for (int32_t generator : {2, 5}) {
            // Forces the row buffer allocation to fail for generators 2 and 5.
            AllocationFailures::fail_row_buffer = true;
            GuardedField field(40 * 9);
            const std::vector<PIXEL_YC> before = field.body();
            RandomSource random{77};
            // Index 2 is the 3-thread pool.
            EXPECT_FALSE(rebuild_in_chunks(chunked_rebuild(kernel_table_for(level), generator),
                                           runners_->all()[2].second, 4, random, field.begin(), 40, 9, 20, 10));
            AllocationFailures::fail_row_buffer = false;
            // After the failure the state must still be the start value 77 and the body unchanged,
            // so no chunk has drawn or written anything.
            EXPECT_EQ(random.state, 77u) << cpu_level_name(level);
            EXPECT_TRUE(same_records(field.body(), before)) << cpu_level_name(level);
        }
    }
}

TEST_F(ParallelRebuild, ReseedInChunksGivesTheOneThreadState)
{
    const auto runners = runners_->all();
    for (CpuLevel level : all_levels()) {
        const DitherSeedKernel seed = kernel_table_for(level).seed_dither_state;
        // The 0 x 9 case checks an empty field with no rows to reseed.
        for (auto [rows, cols] : std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {3, 5}, {7, 33}, {40, 257}, {0, 9}}) {
            // Includes 0 and more chunks than rows.
            for (int32_t chunks : {0, 2, 3, 7, rows + 5, 100}) {
                const uint32_t start = rng();
                const auto [runner_name, runner] = runners[rng() % runners.size()];
                std::vector<PIXEL_YC> expected(static_cast<size_t>(rows) * cols);
                RandomSource reference{start};
                // The one-thread scalar reseed is the reference.
                seed_dither_state(reference, rows, expected.data(), cols);
                GuardedField state(expected.size());
                RandomSource random{start};
                seed_dither_in_chunks(seed, runner, chunks, random, rows, state.begin(), cols);
                const std::string where = std::string(cpu_level_name(level)) + ", " + std::to_string(rows) + " x " +
                                          std::to_string(cols) + ", " + std::to_string(chunks) + " chunks, " +
                                          runner_name;
                ASSERT_TRUE(same_records(state.body(), expected)) << where;
                ASSERT_EQ(random.state, reference.state) << where;
                ASSERT_TRUE(state.guards_intact()) << where;
            }
        }
    }
}

// Whole frames: a record with a runner at each level and a scalar record
// without one get the same frames, sizes and settings.
TEST_F(ParallelRebuild, FrameSequencesWithARunnerAgreeWithTheScalarPath)
{
    // The 8-thread pool drives the path under test at every level.
    const ParallelRunner* runner = runners_->all().back().second;
    for (CpuLevel level : all_levels()) {
        FilterRecord path;
        FilterRecord reference;
        path.kernels = &kernel_table_for(level);
        path.runner = runner;
        reference.kernels = &kernel_table_for(CpuLevel::scalar);
        // The same two records are reused for all 24 frames, so the field and random state each
        // carries over from one frame to the next must also agree.
        for (int frame_index = 0; frame_index < 24; ++frame_index) {
            const int32_t w = 97 + static_cast<int32_t>(rng() % 240);
            const int32_t h = 61 + static_cast<int32_t>(rng() % 160);
            const int32_t mode = 1 + static_cast<int32_t>(rng() % 7);
            const int32_t sy = static_cast<int32_t>(rng() % 257);
            const int32_t sc = static_cast<int32_t>(rng() % 257);
            // The stride is w + 3, so each row has three padding records after the frame.
            tavrik_test::TestFrame a(w, h, w + 3, PIXEL_YC{2048, -40, 90});
            // An identical copy, so both paths start from the same frame.
            tavrik_test::TestFrame b = a;
            // The two paths must also return the same result.
            ASSERT_EQ(process_frame(path, TrackValues{mode, sy, sc}, FrameBuffer{a.records.data(), w, h, a.stride}),
                      process_frame(reference, TrackValues{mode, sy, sc},
                                    FrameBuffer{b.records.data(), w, h, b.stride}));
            const std::string where = std::string(cpu_level_name(level)) + ", frame " + std::to_string(frame_index) +
                                      ", mode " + std::to_string(mode) + ", " + std::to_string(w) + " x " +
                                      std::to_string(h);
            ASSERT_TRUE(same_records(a.records, b.records)) << where;
            ASSERT_EQ(path.random.state, reference.random.state) << where;
            // Compares the whole capacity, including records beyond the current frame's size.
            const std::vector<PIXEL_YC> fa(path.field.records, path.field.records + path.field.capacity);
            const std::vector<PIXEL_YC> fb(reference.field.records, reference.field.records + reference.field.capacity);
            ASSERT_TRUE(same_records(fa, fb)) << where << " (field)";
        }
        // Frees each record's memory once, after all its frames.
        release_filter_memory(path);
        release_filter_memory(reference);
    }
}

// ---- the thread pool ---------------------------------------------------------

TEST(ThreadPool, RunsEveryTaskOnceWhateverTheCounts)
{
    for (int32_t workers : {1, 2, 5, 8}) {
        ThreadPool* pool = create_thread_pool(workers);
        ASSERT_NE(pool, nullptr);
        EXPECT_EQ(pool->workers(), workers);
        for (int32_t tasks : {0, 1, 2, 7, 64, 1000}) {
            // Three rounds on the same pool check that one run leaves nothing behind to disturb
            // the next.
            for (int round = 0; round < 3; ++round) {
                // One counter per task index. Each must be exactly 1 once run returns, so no task
                // is skipped or repeated and run waits for all of them.
                std::vector<std::atomic<int>> runs(static_cast<size_t>(tasks));
                // The task is a captureless lambda used as a plain function pointer, so the vector
                // reaches it through this context pointer.
                struct Context {
                    std::vector<std::atomic<int>>* runs;
                } context{&runs};
                pool->run(
                    tasks, [](void* c, int32_t i) { (*static_cast<Context*>(c)->runs)[static_cast<size_t>(i)]++; },
                    &context);
                for (int32_t i = 0; i < tasks; ++i)
                    ASSERT_EQ(runs[static_cast<size_t>(i)].load(), 1) << workers << " workers, " << tasks << " tasks";
            }
        }
        destroy_thread_pool(pool);
    }
}

TEST(ThreadPool, ZeroWorkersMeansOnePerProcessorAndCountsAreClamped)
{
    ThreadPool* pool = create_thread_pool(0);
    ASSERT_NE(pool, nullptr);
    const unsigned processors = std::thread::hardware_concurrency();
    // hardware_concurrency returns 0 when the count is unknown, and the pool is then expected to
    // use 1 worker.
    const int32_t expected = processors == 0 ? 1 : static_cast<int32_t>(processors);
    // A processor count above kMaxWorkers is clamped to it.
    EXPECT_EQ(pool->workers(), std::min(expected, ThreadPool::kMaxWorkers));
    EXPECT_EQ(pool->runner()->workers, pool->workers());
    destroy_thread_pool(pool);
    // Asking for more than kMaxWorkers also gives exactly kMaxWorkers.
    ThreadPool* large = create_thread_pool(ThreadPool::kMaxWorkers + 10);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(large->workers(), ThreadPool::kMaxWorkers);
    destroy_thread_pool(large);
}

TEST(ThreadPool, CallersOnSeveralThreadsAtOnceEachGetTheirOwnJob)
{
    ThreadPool* pool = create_thread_pool(4);
    ASSERT_NE(pool, nullptr);
    std::atomic<int64_t> total{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&] {
            for (int round = 0; round < 50; ++round)
                pool->run(
                    16, [](void* t, int32_t i) { static_cast<std::atomic<int64_t>*>(t)->fetch_add(i + 1); }, &total);
        });
    for (std::thread& caller : callers)
        caller.join();
    // Each run adds 1 + 2 + ... + 16 = 136, so 4 callers times 50 rounds give 27200. A lost or
    // doubled task would change the total.
    EXPECT_EQ(total.load(), 4 * 50 * (16 * 17 / 2));
    destroy_thread_pool(pool);
}

} // namespace
