// Fuzz target: the filter itself. The input decides a sequence of calls:
// frames of any mode (values outside 0 to 7 included), strengths 0 to 256,
// widths 0 to 100, heights 0 to 20, row strides narrower than, equal to and
// wider than the padded width, the unload procedure between frames, and
// failing allocations. Each frame lives in a heap block of exactly
// h x max_w records, so the sanitizers catch any access outside it. The
// same calls go to one filter record per instruction-set level this
// processor has; every output and every piece of state must equal the
// scalar record's.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/allocation.h"
#include "core/cpu_level.h"
#include "filter/filter_record.h"
#include "filter/frame_procedure.h"
#include "filter/kernel_table.h"
#include "fuzz_input.h"

namespace {

// Allocation failures the input asks for, the same for every record.
struct InjectedFailures {
    static inline bool fail_field = false;
    static inline bool fail_row_buffer = false;
    static bool hook(AllocationKind kind, size_t)
    {
        return kind == AllocationKind::noise_field ? fail_field : fail_row_buffer;
    }
};

constexpr int32_t kOddModes[] = {-1, 8, 9, 255, -2147483647 - 1, 2147483647, 1000};

int32_t padded(int32_t w) { return w <= 0 ? w : (w + 3) / 4 * 4; }

void fail(const char* what)
{
    std::fprintf(stderr, "filter_fuzz: %s\n", what);
    std::abort();
}

bool same_records(const PIXEL_YC* a, const PIXEL_YC* b, size_t n)
{
    return n == 0 || std::memcmp(a, b, n * sizeof(PIXEL_YC)) == 0;
}

// Everything of a record that the host or a later frame can see.
void expect_same_state(const FilterRecord& reference, const FilterRecord& other)
{
    if (reference.random.state != other.random.state)
        fail("random source differs from the scalar path");
    if (reference.last_mode != other.last_mode)
        fail("last mode differs from the scalar path");
    if (reference.field.capacity != other.field.capacity)
        fail("field capacity differs from the scalar path");
    if ((reference.field.records == nullptr) != (other.field.records == nullptr))
        fail("field held on one path only");
    for (int g = 0; g < kGeneratorCount; ++g)
        if (!(reference.generator_caches[g].strength_y == other.generator_caches[g].strength_y &&
              reference.generator_caches[g].strength_c == other.generator_caches[g].strength_c))
            fail("generator cache differs from the scalar path");
    if (reference.field.records != nullptr &&
        !same_records(reference.field.records, other.field.records, reference.field.capacity))
        fail("noise field differs from the scalar path");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    const int32_t levels = static_cast<int32_t>(supported_cpu_level()) + 1;
    std::vector<std::unique_ptr<FilterRecord>> records;
    for (int32_t level = 0; level < levels; ++level) {
        records.push_back(std::make_unique<FilterRecord>());
        records.back()->kernels = &kernel_table_for(static_cast<CpuLevel>(level));
    }
    set_allocation_failure_hook(&InjectedFailures::hook);

    for (int call = 0; call < 24 && !input.empty(); ++call) {
        const uint8_t action = input.byte();
        if (action % 16 == 15) {
            for (auto& record : records)
                release_filter_memory(*record);
            continue;
        }
        InjectedFailures::fail_field = action % 29 == 28;
        InjectedFailures::fail_row_buffer = action % 23 == 22;

        const uint8_t mode_byte = input.byte();
        const int32_t mode = mode_byte < 240 ? mode_byte % 8 : kOddModes[mode_byte % 7];
        const int32_t strength_y = static_cast<int32_t>(input.below(257));
        const int32_t strength_c = static_cast<int32_t>(input.below(257));
        const int32_t w = static_cast<int32_t>(input.below(101));
        const int32_t h = static_cast<int32_t>(input.below(21));
        const uint8_t stride_byte = input.byte();
        int32_t stride = padded(w);
        switch (stride_byte % 4) {
        case 0: break;
        case 1: stride += 1 + stride_byte / 4 % 9; break;                     // wider
        case 2: stride = w - static_cast<int32_t>(stride_byte / 4 % 4); break; // narrower, even <= 0
        case 3: stride = w; break;
        }
        const size_t count = static_cast<size_t>(h) * static_cast<size_t>(stride > 0 ? stride : 0);

        // The frame: samples anywhere in the 16-bit range, extremes often.
        std::vector<PIXEL_YC> source(count);
        uint32_t seed = input.u32();
        for (PIXEL_YC& p : source) {
            seed = seed * 1664525u + 1013904223u;
            const int16_t extreme = (seed >> 8 & 1) ? 32767 : -32768;
            p.y = (seed & 0x70) == 0x70 ? extreme : static_cast<int16_t>(seed >> 16);
            p.cb = static_cast<int16_t>(static_cast<int32_t>(seed >> 20) - 2048);
            p.cr = (seed & 0x7) == 0x7 ? extreme : static_cast<int16_t>(static_cast<int32_t>(seed >> 4 & 4095) - 2048);
        }

        std::unique_ptr<PIXEL_YC[]> reference_frame;
        int reference_result = 0;
        for (size_t i = 0; i < records.size(); ++i) {
            std::unique_ptr<PIXEL_YC[]> frame(new PIXEL_YC[count]);
            if (count != 0)
                std::memcpy(frame.get(), source.data(), count * sizeof(PIXEL_YC));
            const int result = process_frame(*records[i], TrackValues{mode, strength_y, strength_c},
                                             FrameBuffer{frame.get(), w, h, stride});
            if (result == 0 && !InjectedFailures::fail_field)
                fail("frame refused without an allocation failure");
            if (result == 0 && !same_records(frame.get(), source.data(), count))
                fail("refused frame was changed");
            if (i == 0) {
                reference_frame = std::move(frame);
                reference_result = result;
                continue;
            }
            if (result != reference_result)
                fail("result differs from the scalar path");
            if (!same_records(frame.get(), reference_frame.get(), count))
                fail("frame differs from the scalar path");
            expect_same_state(*records[0], *records[i]);
        }
    }
    InjectedFailures::fail_field = false;
    InjectedFailures::fail_row_buffer = false;
    set_allocation_failure_hook(nullptr);
    for (auto& record : records)
        release_filter_memory(*record);
    return 0;
}
