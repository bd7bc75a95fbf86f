// Shared helpers for the filter's tests: a fresh filter record for every
// case, frames with a chosen stride, a host stand-in that drives the
// filter's procedures, and a count of the random draws made.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <random>
#include <vector>

#include "core/allocation.h"
#include "core/cpu_level.h"
#include "core/filter_types.h"
#include "core/random_source.h"
#include "filter/filter_record.h"
#include "filter/frame_procedure.h"
#include "host/filter_dll.h"

namespace tavrik_test {

// The kernel levels this processor supports from `lowest` up: from scalar,
// every level with the reference first; from sse2, the vector levels.
inline std::vector<CpuLevel> supported_levels_from(CpuLevel lowest)
{
    std::vector<CpuLevel> levels;
    for (int32_t l = static_cast<int32_t>(lowest); l <= static_cast<int32_t>(supported_cpu_level()); ++l)
        levels.push_back(static_cast<CpuLevel>(l));
    return levels;
}

// Samples that reach the saturation limits often.
inline int16_t random_sample(std::mt19937& rng)
{
    switch (rng() % 4) {
    case 0: return static_cast<int16_t>(static_cast<int32_t>(rng() % 65536) - 32768);
    case 1: return static_cast<int16_t>(32767 - static_cast<int32_t>(rng() % 300));
    case 2: return static_cast<int16_t>(-32768 + static_cast<int32_t>(rng() % 300));
    default: return static_cast<int16_t>(static_cast<int32_t>(rng() % 9000) - 4500);
    }
}

// A row stride for a frame of padded width `padded`: equal, wider, or
// narrower than the padded width (down to 0), a third of the time each.
inline int32_t random_stride(std::mt19937& rng, int32_t padded)
{
    switch (rng() % 3) {
    case 0: return padded;
    case 1: return padded + static_cast<int32_t>(rng() % 9);
    default: return std::max(0, padded - 1 - static_cast<int32_t>(rng() % 4));
    }
}

// Number of draws that took the random source from `before` to `after`
// (by stepping the same generator; fails beyond `limit`).
inline int64_t draws_between(uint32_t before, uint32_t after, int64_t limit = 50'000'000)
{
    uint32_t state = before;
    for (int64_t n = 0; n <= limit; ++n) {
        if (state == after)
            return n;
        state = state * kRandomMultiplier + kRandomIncrement;
    }
    ADD_FAILURE() << "random source moved more than " << limit << " steps";
    return -1;
}

// Records a random source's position and reports the draws made since.
class DrawCounter {
public:
    explicit DrawCounter(const RandomSource& source) : source_(source), start_(source.state) {}
    int64_t draws() const { return draws_between(start_, source_.state); }

private:
    const RandomSource& source_;
    uint32_t start_;
};

// Allocation failures on demand, by kind, and a record of the field
// requests that reached the allocation seam. With fail_field set, a test can
// see the size of a request far too large for this machine without the
// real allocator being asked for it.
struct AllocationFailures {
    static inline bool fail_field = false;
    static inline bool fail_row_buffer = false;
    static inline std::vector<size_t> field_requests;

    static bool hook(AllocationKind kind, size_t bytes)
    {
        if (kind == AllocationKind::noise_field)
            field_requests.push_back(bytes);
        return kind == AllocationKind::noise_field ? fail_field : fail_row_buffer;
    }
    static void install()
    {
        fail_field = false;
        fail_row_buffer = false;
        field_requests.clear();
        set_allocation_failure_hook(&AllocationFailures::hook);
    }
    static void remove() { set_allocation_failure_hook(nullptr); }
};

// Every case gets a filter record of its own, as a host makes it, and the
// allocation seam with no failures set.
class FreshFilter : public ::testing::Test {
protected:
    FilterRecord record;

    void SetUp() override { AllocationFailures::install(); }
    void TearDown() override
    {
        AllocationFailures::remove();
        release_filter_memory(record);
    }
};

// Makes `record` new again, as a host would by making another one.
inline void renew(FilterRecord& record)
{
    release_filter_memory(record);
    record.~FilterRecord();
    new (&record) FilterRecord();
}

// For the parts below the record: a random source and one generator's
// cache, both as a new record has them; restart() makes them new again.
class FreshSource : public ::testing::Test {
protected:
    RandomSource random;
    GeneratorCache cache;

    void restart()
    {
        random = RandomSource{};
        cache = GeneratorCache{};
    }
    void SetUp() override { AllocationFailures::install(); }
    void TearDown() override { AllocationFailures::remove(); }
};

// A frame of h rows, `stride` records apart, with a few spare records at
// the end so that writes past the frame show up.
struct TestFrame {
    static constexpr int32_t kGuardRecords = 8;
    static constexpr int16_t kGuardValue = 0x5A5A;

    int32_t w;
    int32_t h;
    int32_t stride;
    std::vector<PIXEL_YC> records;

    TestFrame(int32_t width, int32_t height, int32_t row_stride, PIXEL_YC fill = {0, 0, 0})
        : w(width), h(height), stride(row_stride),
          records(static_cast<size_t>(height) * static_cast<size_t>(row_stride > 0 ? row_stride : 0) + kGuardRecords,
                  fill)
    {
        for (size_t i = records.size() - kGuardRecords; i < records.size(); ++i)
            records[i] = {kGuardValue, kGuardValue, kGuardValue};
    }

    PIXEL_YC& at(int32_t x, int32_t y) { return records[static_cast<size_t>(y) * stride + x]; }
    bool guard_intact() const
    {
        for (size_t i = records.size() - kGuardRecords; i < records.size(); ++i)
            if (records[i].y != kGuardValue || records[i].cb != kGuardValue || records[i].cr != kGuardValue)
                return false;
        return true;
    }
};

inline bool same_records(const std::vector<PIXEL_YC>& a, const std::vector<PIXEL_YC>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].y != b[i].y || a[i].cb != b[i].cb || a[i].cr != b[i].cr)
            return false;
    return true;
}

// A host driving one filter record: trackbar values and a frame per call,
// and the unload procedure.
class RecordHost {
public:
    explicit RecordHost(FilterRecord& record) : record_(record) {}

    int run(TestFrame& frame, int32_t mode, int32_t strength_y = 0, int32_t strength_c = 0)
    {
        return process_frame(record_, TrackValues{mode, strength_y, strength_c},
                             FrameBuffer{frame.records.data(), frame.w, frame.h, frame.stride});
    }
    void exit() { release_filter_memory(record_); }

private:
    FilterRecord& record_;
};

// The host as the loaded module sees it: its own copy of the descriptor
// with its own trackbar values, calling the module's procedures, which work
// on the module's one record.
class HostStandIn {
public:
    HostStandIn() : record_(*GetFilterTable()) { record_.track = track_; }

    int run(TestFrame& frame, int32_t mode, int32_t strength_y = 0, int32_t strength_c = 0)
    {
        track_[0] = mode;
        track_[1] = strength_y;
        track_[2] = strength_c;
        FILTER_PROC_INFO info{};
        info.ycp_edit = frame.records.data();
        info.w = frame.w;
        info.h = frame.h;
        info.max_w = frame.stride;
        return record_.func_proc(&record_, &info);
    }
    int exit() { return record_.func_exit(&record_); }

private:
    FILTER_DLL record_;
    int32_t track_[3] = {0, 0, 0};
};

} // namespace tavrik_test
