// Every allocation the filter makes, failed in turn. A scenario of frames
// (all modes, growing and shrinking sizes, strength changes, mode 0 and the
// unload procedure) is run once to count its allocations, then once per
// allocation with exactly that one failing. Whatever fails, each frame must
// do what the filter's failure rules say, and the frames after it must
// work again.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/allocation.h"
#include "core/cpu_level.h"
#include "filter/filter_record.h"
#include "filter/frame_procedure.h"
#include "filter/kernel_table.h"
#include "test_support.h"

namespace {

using tavrik_test::draws_between;

// Fails the allocation whose number (from 1) is `fail_at`, and notes what
// was asked for.
struct NthAllocationFails {
    static inline int64_t count = 0;
    static inline int64_t fail_at = 0;
    static inline bool failed = false;
    static inline AllocationKind failed_kind = AllocationKind::noise_field;
    static inline size_t failed_bytes = 0;

    static bool hook(AllocationKind kind, size_t bytes)
    {
        ++count;
        if (count != fail_at)
            return false;
        failed = true;
        failed_kind = kind;
        failed_bytes = bytes;
        return true;
    }
};

struct Step {
    int32_t mode, strength_y, strength_c;
    int32_t w, h, stride_extra;  // stride = padded width + stride_extra
    bool exit_after;             // the host's unload procedure after the frame
};

// Modes 1 to 7 on growing frames, a shrink (reuse), strength changes, mode
// 0 (release), the unload procedure and frames after it.
const Step kScenario[] = {
    {2, 20, 10, 8, 2, 0, false},   {4, 20, 10, 8, 2, 0, false},  {7, 30, 5, 12, 3, 4, false},
    {7, 31, 5, 12, 3, 4, false},   {4, 1, 256, 20, 5, -3, false}, {1, 0, 0, 20, 5, 0, false},
    {6, 9, 9, 6, 2, 0, false},     {3, 9, 9, 33, 4, 0, false},    {5, 256, 0, 33, 4, 2, false},
    {0, 9, 9, 33, 4, 0, false},    {7, 9, 9, 10, 2, 0, false},    {4, 9, 9, 10, 2, 0, true},
    {4, 9, 9, 10, 2, 0, false},    {1, 0, 0, 41, 6, 0, false},    {7, 2, 3, 41, 6, -1, true},
    {2, 2, 3, 5, 1, 0, false},
};

int32_t stride_of(const Step& s) { return static_cast<int32_t>(padded_width(s.w)) + s.stride_extra; }

// A frame of exactly h x stride records, so that the sanitizer build
// catches any access outside it.
struct ExactFrame {
    size_t size;
    std::unique_ptr<PIXEL_YC[]> records;
    explicit ExactFrame(const Step& s, uint32_t seed)
        : size(static_cast<size_t>(s.h) * static_cast<size_t>(stride_of(s))),
          records(new PIXEL_YC[size])
    {
        for (size_t i = 0; i < size; ++i) {
            seed = seed * 1103515245u + 12345u;
            records[i] = {static_cast<int16_t>(seed >> 20), static_cast<int16_t>((seed >> 8) & 2047),
                          static_cast<int16_t>(-(static_cast<int32_t>(seed >> 21)))};
        }
    }
    std::vector<PIXEL_YC> copy() const { return {records.get(), records.get() + size}; }
};

// What a frame may change, captured before it.
struct Snapshot {
    int32_t last_mode;
    uint32_t random_state;
    PIXEL_YC* field;
    uint32_t capacity;
    GeneratorCache caches[kGeneratorCount];
    std::vector<PIXEL_YC> field_records;

    explicit Snapshot(const FilterRecord& r)
        : last_mode(r.last_mode), random_state(r.random.state), field(r.field.records),
          capacity(r.field.capacity)
    {
        std::memcpy(caches, r.generator_caches, sizeof(caches));
        if (field != nullptr)
            field_records.assign(field, field + capacity);
    }
};

bool same_cache(const GeneratorCache& a, const GeneratorCache& b)
{
    return a.strength_y == b.strength_y && a.strength_c == b.strength_c;
}

class FilterAllocationFailures : public ::testing::Test {
protected:
    void SetUp() override
    {
        NthAllocationFails::count = 0;
        NthAllocationFails::fail_at = 0;
        NthAllocationFails::failed = false;
        set_allocation_failure_hook(&NthAllocationFails::hook);
    }
    void TearDown() override { set_allocation_failure_hook(nullptr); }

    // Runs the scenario with allocation `fail_at` failing (0: none) and
    // checks every frame against the failure rules.
    void run_scenario(int64_t fail_at, CpuLevel level)
    {
        NthAllocationFails::count = 0;
        NthAllocationFails::fail_at = fail_at;
        NthAllocationFails::failed = false;
        FilterRecord record;
        record.kernels = &kernel_table_for(level);
        bool failure_seen = false;
        bool failed_field_on_previous_frame = false;
        uint32_t seed = 7;
        for (const Step& s : kScenario) {
            SCOPED_TRACE(testing::Message() << cpu_level_name(level) << " kernels, failing allocation " << fail_at << ", mode " << s.mode
                                            << " " << s.w << "x" << s.h);
            ExactFrame frame(s, seed++);
            const std::vector<PIXEL_YC> before = frame.copy();
            const Snapshot was(record);
            const int64_t count_before = NthAllocationFails::count;
            const int result = process_frame(record, TrackValues{s.mode, s.strength_y, s.strength_c},
                                             FrameBuffer{frame.records.get(), s.w, s.h, stride_of(s)});
            const bool failed_now = NthAllocationFails::failed && !failure_seen;
            const int64_t draws = draws_between(was.random_state, record.random.state);
            if (failed_field_on_previous_frame && s.mode != 0) {
                // The next frame allocates again.
                EXPECT_GT(NthAllocationFails::count, count_before);
                EXPECT_NE(record.field.records, nullptr);
            }
            failed_field_on_previous_frame = false;
            if (!failed_now) {
                EXPECT_EQ(result, 1);
            } else if (NthAllocationFails::failed_kind == AllocationKind::noise_field) {
                failed_field_on_previous_frame = true;
                const uint64_t request = 2ull * static_cast<uint64_t>(s.h) * static_cast<uint64_t>(padded_width(s.w));
                EXPECT_EQ(NthAllocationFails::failed_bytes, request * sizeof(PIXEL_YC));
                EXPECT_EQ(result, 0);
                EXPECT_EQ(draws, 0) << "no random value drawn";
                EXPECT_EQ(record.last_mode, was.last_mode);
                for (int g = 0; g < kGeneratorCount; ++g)
                    EXPECT_TRUE(same_cache(record.generator_caches[g], was.caches[g])) << "generator " << g;
                EXPECT_TRUE(tavrik_test::same_records(frame.copy(), before)) << "frame untouched";
                EXPECT_EQ(record.field.records, nullptr);
                EXPECT_EQ(record.field.capacity, was.capacity);
                // A held field is given up only for a request it cannot hold.
                EXPECT_TRUE(was.field == nullptr || was.capacity < request);
            } else {
                // A generator without its row buffer: no draw of its own, no
                // write to the field, its cache as it was; the window is
                // still added, drawing its one value.
                const int g = s.mode - kFirstGeneratorMode;
                ASSERT_GE(g, 0);
                EXPECT_EQ(result, 1);
                EXPECT_EQ(draws, 1);
                EXPECT_TRUE(same_cache(record.generator_caches[g], was.caches[g]));
                // The field kept as it was; or a new one, which may lie where
                // the old one lay (the allocator can give the same address
                // back), and stays zero, so the frame passes unchanged. A
                // written field is neither.
                const bool kept = was.field != nullptr && record.field.records == was.field &&
                                  tavrik_test::same_records(
                                      {record.field.records, record.field.records + record.field.capacity},
                                      was.field_records);
                if (!kept) {
                    for (uint32_t i = 0; i < record.field.capacity; ++i)
                        ASSERT_EQ(record.field.records[i].y | record.field.records[i].cb | record.field.records[i].cr, 0);
                    EXPECT_TRUE(tavrik_test::same_records(frame.copy(), before));
                }
            }
            failure_seen = failure_seen || failed_now;
            if (s.exit_after)
                release_filter_memory(record);
        }
        release_filter_memory(record);
        if (fail_at > 0) {
            EXPECT_TRUE(failure_seen) << "allocation " << fail_at << " never happened";
        }
    }
};

TEST_F(FilterAllocationFailures, EachAllocationFailsInTurn)
{
    // On every instruction-set path this processor has: each may allocate
    // differently.
    for (int32_t l = 0; l <= static_cast<int32_t>(supported_cpu_level()); ++l) {
        const CpuLevel level = static_cast<CpuLevel>(l);
        run_scenario(0, level);
        const int64_t allocations = NthAllocationFails::count;
        std::printf("%s kernels: the scenario makes %lld allocations\n", cpu_level_name(level),
                    static_cast<long long>(allocations));
        bool saw_field = false, saw_row_buffer = false;
        for (int64_t n = 1; n <= allocations; ++n) {
            run_scenario(n, level);
            saw_field |= NthAllocationFails::failed_kind == AllocationKind::noise_field;
            saw_row_buffer |= NthAllocationFails::failed_kind == AllocationKind::row_buffer;
        }
        // The scenario must reach both kinds, or it tests less than it claims.
        EXPECT_TRUE(saw_field) << cpu_level_name(level);
        EXPECT_TRUE(saw_row_buffer) << cpu_level_name(level);
    }
}

} // namespace
