// The shipped Windows module, tavrik.auf, loaded through our PE loader and
// driven as a Windows host drives it: GetFilterTable, func_proc and
// func_exit called with a stack aligned to 4 bytes only and the x87 control
// word at 0x027F. It must present the right descriptor, give the worked
// results, keep its memory as the lifecycle says, and on random call
// sequences return exactly what the same filter code built for 32-bit Linux
// (tavrik_core, linked in here) returns, frame for frame.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/allocation.h"
#include "core/cpu_level.h"
#include "filter/frame_procedure.h"
#include "host/filter_dll.h"
#include "host_call.h"
#include "stand_ins.h"
#include "windows_module.h"

namespace {

using pe::HostCall;
using pe::WindowsModule;
using pe::word;

const char* const kModulePath = TAVRIK_WIN32_MODULE_PATH;

// ---- the module as a host sees it ---------------------------------------------

class ShippedModule {
public:
    // Maps a fresh copy: the filter's process-wide values start from load.
    static std::unique_ptr<ShippedModule> load()
    {
        std::unique_ptr<ShippedModule> shipped(new ShippedModule());
        std::string error;
        shipped->module_ = WindowsModule::load(kModulePath, &error);
        if (!shipped->module_) {
            ADD_FAILURE() << "cannot load " << kModulePath << ": " << error;
            return nullptr;
        }
        shipped->get_filter_table_ = shipped->module_->export_address("GetFilterTable");
        if (!shipped->get_filter_table_) {
            ADD_FAILURE() << "no GetFilterTable export";
            return nullptr;
        }
        shipped->table_ = shipped->get_filter_table();
        if (!shipped->table_)
            return nullptr;
        return shipped;
    }

    ~ShippedModule()
    {
        if (!module_)
            return;
        std::string faults;
        EXPECT_EQ(module_->detach(&faults), 1u) << "process detach refused";
        EXPECT_EQ(faults, "") << "process detach";
    }

    FILTER_DLL* get_filter_table()
    {
        HostCall call = WindowsModule::call(get_filter_table_, {});
        EXPECT_EQ(pe::cdecl_faults(call), "") << "GetFilterTable";
        return reinterpret_cast<FILTER_DLL*>(call.result);
    }

    // func_proc of the module's descriptor, called with `record` and `info`.
    int proc(FILTER_DLL* record, FILTER_PROC_INFO* info)
    {
        HostCall call = WindowsModule::call(reinterpret_cast<void*>(table_->func_proc), {word(record), word(info)});
        EXPECT_EQ(pe::cdecl_faults(call), "") << "func_proc";
        check_heap();
        return static_cast<int>(call.result);
    }

    int exit(FILTER_DLL* record)
    {
        HostCall call = WindowsModule::call(reinterpret_cast<void*>(table_->func_exit), {word(record)});
        EXPECT_EQ(pe::cdecl_faults(call), "") << "func_exit";
        check_heap();
        return static_cast<int>(call.result);
    }

    FILTER_DLL* table() const { return table_; }
    const pe::MappedImage& image() const { return module_->image(); }

private:
    ShippedModule() = default;
    static void check_heap()
    {
        for (const std::string& fault : pe::module_heap().take_faults())
            ADD_FAILURE() << "module heap: " << fault;
    }

    std::unique_ptr<WindowsModule> module_;
    void* get_filter_table_ = nullptr;
    FILTER_DLL* table_ = nullptr;
};

// A frame with guard records before and after it, so that any write outside
// the frame shows up.
struct Frame {
    static constexpr int kGuard = 24;
    static constexpr int16_t kGuardValue = 0x3C5A;

    int32_t w = 0, h = 0, max_w = 0;
    int front = kGuard;  // guard records before the frame
    std::vector<PIXEL_YC> records;

    Frame() = default;
    Frame(int32_t width, int32_t height, int32_t stride) : w(width), h(height), max_w(stride)
    {
        // A negative stride would put rows before the first record; room
        // for them is guard too.
        if (stride < 0)
            front += height * -stride;
        size_t body = static_cast<size_t>(height) * static_cast<size_t>(std::max(stride, 0));
        records.assign(front + body + kGuard, PIXEL_YC{kGuardValue, kGuardValue, kGuardValue});
        for (size_t i = front; i < front + body; ++i)
            records[i] = PIXEL_YC{0, 0, 0};
    }
    PIXEL_YC* first() { return records.data() + front; }
    PIXEL_YC& at(int32_t x, int32_t y) { return first()[static_cast<ptrdiff_t>(y) * max_w + x]; }
    size_t body() const { return records.size() - front - kGuard; }

    bool guards_intact() const
    {
        for (size_t i = 0; i < records.size(); ++i) {
            if (i >= static_cast<size_t>(front) && i < front + body())
                continue;
            const PIXEL_YC& r = records[i];
            if (r.y != kGuardValue || r.cb != kGuardValue || r.cr != kGuardValue)
                return false;
        }
        return true;
    }
    FILTER_PROC_INFO info()
    {
        FILTER_PROC_INFO i{};
        i.ycp_edit = first();
        i.w = w;
        i.h = h;
        i.max_w = max_w;
        return i;
    }
};

bool same(const PIXEL_YC& a, const PIXEL_YC& b) { return a.y == b.y && a.cb == b.cb && a.cr == b.cr; }

::testing::AssertionResult same_records(const std::vector<PIXEL_YC>& module, const std::vector<PIXEL_YC>& reference)
{
    if (module.size() != reference.size())
        return ::testing::AssertionFailure() << "sizes differ";
    for (size_t i = 0; i < module.size(); ++i)
        if (!same(module[i], reference[i]))
            return ::testing::AssertionFailure()
                   << "first difference at record " << i << ": module (" << module[i].y << ", " << module[i].cb
                   << ", " << module[i].cr << "), Linux build (" << reference[i].y << ", " << reference[i].cb
                   << ", " << reference[i].cr << ")";
    return ::testing::AssertionSuccess();
}

// The host's side of the record: its own copy of the descriptor with its
// own trackbar values.
struct HostRecord {
    int32_t track[3] = {0, 0, 0};
    FILTER_DLL record;
    explicit HostRecord(const FILTER_DLL& descriptor) : record(descriptor) { record.track = track; }
    FILTER_DLL* set(int32_t mode, int32_t strength_y, int32_t strength_c)
    {
        track[0] = mode;
        track[1] = strength_y;
        track[2] = strength_c;
        return &record;
    }
};

class TavrikModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        pe::module_heap().take_faults();
        pe::module_heap().set_failure_policy(nullptr);
        heap_before_load = pe::module_heap().live().size();
        filter = ShippedModule::load();
        ASSERT_TRUE(filter);
        host = std::make_unique<HostRecord>(*filter->table());
        heap_after_load = pe::module_heap().live().size();
    }
    void TearDown() override
    {
        pe::module_heap().set_failure_policy(nullptr);
        unload();
        EXPECT_EQ(pe::module_heap().live().size(), heap_before_load) << "blocks left after func_exit and unload";
    }
    // As the host unloads a filter: func_exit, then the library goes.
    void unload()
    {
        if (filter) {
            EXPECT_EQ(filter->exit(&host->record), 1);
        }
        filter.reset();
    }
    void reload()
    {
        unload();
        filter = ShippedModule::load();
        ASSERT_TRUE(filter);
        host = std::make_unique<HostRecord>(*filter->table());
    }

    int run(Frame& frame, int32_t mode, int32_t sy = 0, int32_t sc = 0)
    {
        FILTER_PROC_INFO info = frame.info();
        int result = filter->proc(host->set(mode, sy, sc), &info);
        EXPECT_TRUE(frame.guards_intact()) << "write outside the frame";
        return result;
    }
    // The block the module holds besides what its runtime held after load.
    std::vector<std::pair<uintptr_t, pe::HeapBlock>> held_blocks() const
    {
        std::vector<std::pair<uintptr_t, pe::HeapBlock>> blocks;
        for (const auto& block : pe::module_heap().live())
            if (!baseline.count(block.first))
                blocks.push_back(block);
        return blocks;
    }
    void note_baseline()
    {
        baseline.clear();
        for (const auto& block : pe::module_heap().live())
            baseline.insert({block.first, block.second});
    }

    std::unique_ptr<ShippedModule> filter;
    std::unique_ptr<HostRecord> host;
    size_t heap_before_load = 0;
    size_t heap_after_load = 0;
    std::map<uintptr_t, pe::HeapBlock> baseline;
};

// ---- the path under test -----------------------------------------------------------

// The module chooses its kernels as the Linux build does: from CPUID and
// TAVRIK_CPU. The emulator runs set TAVRIK_EXPECT_CPU to the level that
// the model and the variable leave, and this checks it is the one in force.
TEST(TavrikModulePath, LevelInForceIsTheOneExpected)
{
    const char* expected = std::getenv("TAVRIK_EXPECT_CPU");
    std::printf("kernel level in force: %s\n", cpu_level_name(usable_cpu_level()));
    if (expected != nullptr) {
        EXPECT_STREQ(cpu_level_name(usable_cpu_level()), expected);
    }
}

// ---- the module file -----------------------------------------------------------

TEST_F(TavrikModule, ExportsOnlyGetFilterTableAndImportsOnlySystemLibraries)
{
    EXPECT_EQ(filter->image().export_names(), std::vector<std::string>{"GetFilterTable"});
    for (const pe::ImportRef& ref : filter->image().imports()) {
        EXPECT_TRUE(ref.dll == "KERNEL32.dll" || ref.dll == "msvcrt.dll") << ref.text();
        EXPECT_FALSE(ref.name.empty()) << "import by ordinal: " << ref.text();
    }
}

TEST_F(TavrikModule, StartUpOnlyTurnsOffThreadNotificationsAndCallsNoStoppingStandIn)
{
    ASSERT_FALSE(pe::disabled_thread_calls().empty());
    EXPECT_EQ(pe::disabled_thread_calls().back(), word(filter->image().base()));
    for (const auto& called : pe::stand_in_calls())
        EXPECT_FALSE(pe::stand_in_is_trap(called.first)) << called.first;
    EXPECT_TRUE(pe::module_heap().take_faults().empty());
}

TEST_F(TavrikModule, FramesAndExitCallOnlyTheHeapFunctions)
{
    // The filter calls nothing of the host's or the system's while it works
    // but the allocation, clearing and release of its field and row buffers,
    // copies the compiler makes memcpy calls of, and, once on its first
    // frame, getenv for TAVRIK_CPU.
    pe::reset_stand_in_calls();
    for (int32_t mode : {0, 1, 2, 3, 4, 5, 6, 7, 8}) {
        Frame frame(23, 7, 24);
        run(frame, mode, 40, 50);
    }
    EXPECT_EQ(filter->exit(&host->record), 1);
    const std::set<std::string> allowed = {"msvcrt.dll!malloc", "msvcrt.dll!free", "msvcrt.dll!_aligned_malloc",
                                           "msvcrt.dll!_aligned_free", "msvcrt.dll!memset", "msvcrt.dll!memcpy",
                                           "msvcrt.dll!getenv"};
    for (const auto& called : pe::stand_in_calls()) {
        EXPECT_TRUE(allowed.count(called.first)) << called.first << " called " << called.second << " times";
        if (called.first == "msvcrt.dll!getenv") {
            EXPECT_EQ(called.second, 1) << "the environment is read once";
        }
    }
}

// ---- the descriptor ---------------------------------------------------------------

TEST_F(TavrikModule, GetFilterTableReturnsTheSameWritableRecordEveryTime)
{
    FILTER_DLL* table = filter->table();
    EXPECT_EQ(filter->get_filter_table(), table);
    EXPECT_EQ(filter->get_filter_table(), table);
    ASSERT_TRUE(filter->image().contains(table, sizeof(FILTER_DLL)));
    const pe::Section* section = filter->image().section_at(table);
    ASSERT_NE(section, nullptr);
    EXPECT_TRUE(section->characteristics & pe::format::kSectionWrite) << "the record is in " << section->name;
}

TEST_F(TavrikModule, DescriptorWords)
{
    const FILTER_DLL* d = filter->table();
    uint32_t words[35];
    std::memcpy(words, d, sizeof words);
    const pe::MappedImage& image = filter->image();
    auto in_code = [&](uint32_t address) {
        const pe::Section* s = image.section_at(reinterpret_cast<void*>(address));
        return s && (s->characteristics & pe::format::kSectionExecute);
    };
    auto in_image = [&](uint32_t address) { return image.contains(reinterpret_cast<void*>(address), 1); };

    enum Kind { kValue, kData, kCode, kFree };
    struct Word {
        int index;
        Kind kind;
        uint32_t value;
    };
    const Word expected[35] = {
        {0, kValue, 0x00040000}, {1, kValue, 0},  {2, kValue, 0},  {3, kData, 0},   {4, kValue, 3},
        {5, kData, 0},           {6, kData, 0},   {7, kData, 0},   {8, kData, 0},   {9, kValue, 0},
        {10, kFree, 0},          {11, kFree, 0},  {12, kCode, 0},  {13, kValue, 0}, {14, kCode, 0},
        {15, kValue, 0},         {16, kValue, 0}, {17, kValue, 0}, {18, kValue, 0}, {19, kValue, 0},
        {20, kValue, 0},         {21, kData, 0},  {22, kValue, 0}, {23, kValue, 0}, {24, kValue, 0},
        {25, kValue, 0},         {26, kValue, 0}, {27, kValue, 0}, {28, kValue, 0}, {29, kValue, 0},
        {30, kValue, 0},         {31, kValue, 0}, {32, kValue, 0}, {33, kValue, 0}, {34, kValue, 0},
    };
    for (const Word& w : expected) {
        uint32_t actual = words[w.index];
        switch (w.kind) {
        case kValue: EXPECT_EQ(actual, w.value) << "word " << w.index; break;
        case kData: EXPECT_TRUE(in_image(actual)) << "word " << w.index << " should point into the module"; break;
        case kCode: EXPECT_TRUE(in_code(actual)) << "word " << w.index << " should point at module code"; break;
        case kFree: break;
        }
    }

    EXPECT_STREQ(d->name, "tavrik");
    ASSERT_TRUE(image.contains(d->information, 23));
    EXPECT_STREQ(d->information, "tavrik noise/dither v1");
    EXPECT_EQ(std::strlen(d->information), 22u);

    const int32_t minimum[3] = {0, 0, 0}, maximum[3] = {7, 256, 256}, initial[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(image.contains(d->track_s + i, 4) && image.contains(d->track_e + i, 4) &&
                    image.contains(d->track_default + i, 4) && image.contains(d->track_name + i, 4));
        EXPECT_EQ(d->track_s[i], minimum[i]) << "trackbar " << i;
        EXPECT_EQ(d->track_e[i], maximum[i]) << "trackbar " << i;
        EXPECT_EQ(d->track_default[i], initial[i]) << "trackbar " << i;
    }
}

TEST_F(TavrikModule, TrackbarLabelBytes)
{
    const FILTER_DLL* d = filter->table();
    const std::vector<std::vector<uint8_t>> labels = {
        {0x4D, 0x4F, 0x44, 0x45, 0x00},
        {0x8B, 0xAD, 0x93, 0x78, 0x59, 0x00},
        {0x8B, 0xAD, 0x93, 0x78, 0x43, 0x00},
    };
    for (size_t i = 0; i < labels.size(); ++i) {
        ASSERT_TRUE(filter->image().contains(d->track_name[i], labels[i].size())) << "label " << i;
        EXPECT_EQ(std::memcmp(d->track_name[i], labels[i].data(), labels[i].size()), 0) << "label " << i;
    }
}

// ---- worked results through the module ------------------------------------------------

// The filter's random source, stepped here to know the window's draw.
uint32_t draw_after(int draws)
{
    uint32_t seed = 1, value = 0;
    for (int i = 0; i <= draws; ++i) {
        seed = seed * 214013u + 2531011u;
        value = (seed >> 16) & 0x7FFF;
    }
    return value;
}

struct NoiseExample {
    int32_t mode;
    int draws;                  // the rebuild's draws; the window's draw follows
    PIXEL_YC field[8];          // the 2 x 4 field the first frame builds
};

TEST_F(TavrikModule, FirstNoiseFrameAfterLoadAddsTheWorkedField)
{
    // A 1-row frame of width 4 (or 3: padded to 4) gets a 2 x 4 field at
    // strengths 20 and 10, the field of the worked examples; the window
    // starts at group 0 unless the window's draw is 32767.
    const NoiseExample examples[] = {
        {2, 24, {{-39, 2, -12}, {24, 3, 0}, {-11, 15, 12}, {19, -13, 14}, {16, 0, -7}, {-38, -16, -5}, {-28, -13, 19}, {-4, -15, -19}}},
        {3, 27, {{-10, 4, -9}, {8, 13, 8}, {5, 1, 19}, {25, -8, 4}, {-15, -11, -9}, {-47, -21, 9}, {-23, -20, 0}, {-30, -14, -13}}},
        {4, 39, {{-18, -4, -13}, {-27, -5, 13}, {-12, -12, 13}, {-3, -16, -6}, {-27, -8, -3}, {-44, -9, 8}, {-35, -19, 1}, {-16, -12, -6}}},
        {5, 32, {{-10, 5, 25}, {-12, -2, 7}, {14, 5, -2}, {5, 18, 1}, {-14, -2, -2}, {-4, 2, 0}, {22, 24, 15}, {32, -9, 4}}},
        {6, 36, {{-16, 1, 23}, {1, 1, 3}, {13, 17, 0}, {-6, 11, 0}, {-13, 0, -1}, {12, 19, 10}, {38, 10, 14}, {13, -21, 0}}},
        {7, 50, {{-21, 1, 15}, {9, 15, 10}, {36, 19, 9}, {4, -7, -1}, {-15, -7, -1}, {12, 7, 13}, {32, -1, 7}, {10, -22, -4}}},
    };
    for (const NoiseExample& example : examples) {
        for (int32_t width : {4, 3}) {
            SCOPED_TRACE("mode " + std::to_string(example.mode) + ", width " + std::to_string(width));
            reload();
            Frame frame(width, 1, 4);
            ASSERT_EQ(run(frame, example.mode, 20, 10), 1);
            int start = draw_after(example.draws) == 32767 ? 4 : 0;
            for (int i = 0; i < 4; ++i)
                EXPECT_TRUE(same(frame.first()[i], example.field[start + i])) << "record " << i;
        }
    }
}

TEST_F(TavrikModule, FirstDitherFrameAfterLoadUsesTheWorkedState)
{
    // The first mode-1 frame seeds its state from the first draws; the
    // first four state records are known. Each sample gets the upper 16
    // bits of state x multiplier added, and the new sample gives the next
    // state, which the second frame uses.
    const int32_t state0[4][3] = {{5, 72, 25}, {3312, 74, 61}, {1434, 114, 105}, {3057, 22, 109}};
    const int32_t amount_multiplier[3] = {299, 9362, 9362};
    const int32_t state_multiplier[3] = {219, 7, 7};
    const int32_t state_mask[3] = {0x0fff, 0x007f, 0x007f};

    Frame frame(4, 1, 4);
    const int16_t input[4][3] = {{1000, -50, 0}, {0, 32767, -32768}, {32760, 0, 5}, {-7, 100, 3000}};
    for (int x = 0; x < 4; ++x)
        frame.at(x, 0) = PIXEL_YC{input[x][0], input[x][1], input[x][2]};
    int32_t state[4][3];
    std::memcpy(state, state0, sizeof state);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("frame " + std::to_string(round));
        std::vector<PIXEL_YC> before(frame.first(), frame.first() + 4);
        ASSERT_EQ(run(frame, 1, 99, 7), 1) << "strengths play no part in mode 1";
        for (int x = 0; x < 4; ++x) {
            int16_t* in = &before[x].y;
            const int16_t* out = &frame.first()[x].y;
            for (int k = 0; k < 3; ++k) {
                int32_t amount = (state[x][k] * amount_multiplier[k]) >> 16;
                int32_t sample = std::clamp(in[k] + amount, -32768, 32767);
                EXPECT_EQ(out[k], sample) << "record " << x << " sample " << k;
                state[x][k] = (sample * state_multiplier[k]) & state_mask[k];
            }
        }
    }
}

TEST_F(TavrikModule, ReadsNothingOfTheRecordButTheTrackbarValues)
{
    // Every word of the record the host passes, but `track`, points at a
    // page that faults on any access, and func_exit gets such a page as its
    // record: the results must be those of a plain host record.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* trap_page = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(trap_page, MAP_FAILED);
    int32_t track[3];
    FILTER_DLL poisoned;
    uint32_t poison = word(trap_page);
    uint32_t* words = reinterpret_cast<uint32_t*>(&poisoned);
    for (size_t i = 0; i < sizeof poisoned / 4; ++i)
        words[i] = poison;
    poisoned.track = track;

    std::vector<std::vector<PIXEL_YC>> outputs[2];
    for (int pass = 0; pass < 2; ++pass) {
        reload();
        for (int32_t mode : {1, 1, 2, 7, 5, 0, 3}) {
            Frame frame(9, 3, 12);
            int result;
            if (pass == 0) {
                result = run(frame, mode, 33, 44);
            } else {
                track[0] = mode;
                track[1] = 33;
                track[2] = 44;
                FILTER_PROC_INFO info = frame.info();
                result = filter->proc(&poisoned, &info);
            }
            EXPECT_EQ(result, 1) << "mode " << mode;
            outputs[pass].push_back(frame.records);
        }
        EXPECT_EQ(filter->exit(pass == 0 ? &host->record : static_cast<FILTER_DLL*>(trap_page)), 1);
    }
    for (size_t i = 0; i < outputs[0].size(); ++i)
        EXPECT_TRUE(same_records(outputs[1][i], outputs[0][i])) << "frame " << i;
    munmap(trap_page, page);
}

// ---- memory and lifecycle, as the host's heap sees it ---------------------------------------

TEST_F(TavrikModule, FieldIsAllocatedOnceAlignedAndExactlyAsLarge)
{
    note_baseline();
    Frame frame(721, 480, 724);
    ASSERT_EQ(run(frame, 3, 20, 10), 1);
    auto held = held_blocks();
    ASSERT_EQ(held.size(), 1u) << "one field, no row buffer left";
    EXPECT_EQ(held[0].second.bytes, 6u * 960 * 724);
    EXPECT_NE(held[0].second.alignment, 0u) << "from _aligned_malloc";
    EXPECT_EQ(held[0].first % 8, 0u);

    int allocations = pe::module_heap().allocations();
    Frame smaller(100, 50, 100);
    ASSERT_EQ(run(frame, 3, 20, 10), 1);
    ASSERT_EQ(run(smaller, 3, 20, 10), 1);
    EXPECT_EQ(pe::module_heap().allocations(), allocations) << "a frame that fits reuses the field";
    EXPECT_EQ(held_blocks(), held);

    Frame larger(724, 482, 724);
    ASSERT_EQ(run(larger, 3, 20, 10), 1);
    auto grown = held_blocks();
    ASSERT_EQ(grown.size(), 1u) << "the outgrown field is released";
    EXPECT_EQ(grown[0].second.bytes, 6u * 964 * 724);
}

TEST_F(TavrikModule, BoxModesReleaseTheirRowBufferBeforeReturning)
{
    note_baseline();
    for (int32_t mode : {4, 7}) {
        Frame frame(37, 9, 40);
        int allocations = pe::module_heap().allocations();
        ASSERT_EQ(run(frame, mode, 30, 40), 1);
        EXPECT_EQ(held_blocks().size(), 1u) << "mode " << mode;
        EXPECT_GE(pe::module_heap().allocations() - allocations, 1) << "mode " << mode << " took a row buffer";
    }
}

TEST_F(TavrikModule, ModeZeroAndExitReleaseTheFieldAndLeaveTheFrame)
{
    note_baseline();
    struct Step {
        const char* what;
        int32_t mode;  // -1: func_exit instead of a frame
        size_t held_after;
    };
    const Step steps[] = {
        {"func_exit with nothing held", -1, 0}, {"noise frame", 5, 1}, {"mode 0", 0, 0},
        {"mode 0 again", 0, 0},                  {"dither frame", 1, 1}, {"func_exit", -1, 0},
        {"func_exit again", -1, 0},              {"noise frame after exit", 2, 1}, {"func_exit", -1, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        Frame frame(13, 5, 16);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 16; ++x)
                frame.at(x, y) = PIXEL_YC{static_cast<int16_t>(x * 100 + y), static_cast<int16_t>(-x), 7};
        std::vector<PIXEL_YC> before = frame.records;
        if (step.mode < 0) {
            EXPECT_EQ(filter->exit(&host->record), 1);
        } else {
            EXPECT_EQ(run(frame, step.mode, 12, 34), 1);
            if (step.mode == 0)
                EXPECT_TRUE(same_records(frame.records, before));
            else
                EXPECT_FALSE(same_records(frame.records, before));
        }
        EXPECT_EQ(held_blocks().size(), step.held_after);
    }
}

TEST_F(TavrikModule, FailedFieldAllocationReturnsZeroAndTouchesNothing)
{
    note_baseline();
    Frame frame(16, 4, 16);
    for (auto& r : frame.records)
        if (r.y != Frame::kGuardValue)
            r = PIXEL_YC{1, 2, 3};
    std::vector<PIXEL_YC> before = frame.records;
    pe::module_heap().set_failure_policy(
        [](const char* function, size_t) { return std::strcmp(function, "_aligned_malloc") == 0; });
    for (int32_t mode : {1, 2, 7}) {
        EXPECT_EQ(run(frame, mode, 10, 10), 0) << "mode " << mode;
        EXPECT_TRUE(same_records(frame.records, before)) << "mode " << mode;
        EXPECT_TRUE(held_blocks().empty());
    }
    pe::module_heap().set_failure_policy(nullptr);
    EXPECT_EQ(run(frame, 2, 10, 10), 1) << "the next frame allocates again";
    EXPECT_EQ(held_blocks().size(), 1u);
}

TEST_F(TavrikModule, ModesOutsideTheTrackbarRangeLeaveFrameAndMemoryAlone)
{
    note_baseline();
    Frame frame(8, 2, 8);
    ASSERT_EQ(run(frame, 2, 5, 5), 1);
    auto held = held_blocks();
    for (int32_t mode : {8, 9, -1, 255, 1 << 20, INT32_MIN, INT32_MAX}) {
        std::vector<PIXEL_YC> before = frame.records;
        int allocations = pe::module_heap().allocations();
        EXPECT_EQ(run(frame, mode, 5, 5), 1) << "mode " << mode;
        EXPECT_TRUE(same_records(frame.records, before)) << "mode " << mode;
        EXPECT_EQ(held_blocks(), held) << "mode " << mode;
        EXPECT_EQ(pe::module_heap().allocations(), allocations) << "mode " << mode;
    }
}

TEST_F(TavrikModule, RequestsTooLargeForThisProcessAreRefusedUntouched)
{
    // Record or byte counts that do not fit 32 bits, and one that fits but
    // cannot be had: refused (0) without touching the frame, whose buffer
    // here is only a few records long. Modes that request nothing succeed.
    struct Request {
        int32_t w, h, mode, result;
    };
    const Request requests[] = {
        {65536, 65536, 2, 0},  // 2 x 65536 x 65536 records: past 32 bits
        {40000, 30000, 5, 0},  // 2.4e9 records fit, 14.4e9 bytes do not
        {16384, 16384, 1, 0},  // 3.2e9 bytes fit a size_t but no 32-bit Windows heap
        {INT32_MAX, 2, 3, 0},  // the width's padding itself overflows
        {65536, 65536, 0, 1},  // mode 0 requests nothing
        {65536, 65536, 8, 1},  // nor does a mode outside the range
    };
    note_baseline();
    for (const Request& r : requests) {
        SCOPED_TRACE("size " + std::to_string(r.w) + "x" + std::to_string(r.h) + " mode " + std::to_string(r.mode));
        PIXEL_YC records[8];
        for (int i = 0; i < 8; ++i)
            records[i] = PIXEL_YC{static_cast<int16_t>(i), 2, 3};
        FILTER_PROC_INFO info{};
        info.ycp_edit = records;
        info.w = r.w;
        info.h = r.h;
        info.max_w = r.w;
        EXPECT_EQ(filter->proc(host->set(r.mode, 9, 9), &info), r.result);
        for (int i = 0; i < 8; ++i)
            EXPECT_TRUE(same(records[i], PIXEL_YC{static_cast<int16_t>(i), 2, 3})) << "record " << i;
        EXPECT_TRUE(held_blocks().empty());
    }
}

// ---- random call sequences against the 32-bit Linux build ---------------------------------

// Allocation failures asked for by a sequence step, on both sides.
struct InjectedFailures {
    static inline bool field = false;
    static inline bool row_buffer = false;
    static bool linux_hook(AllocationKind kind, size_t)
    {
        return kind == AllocationKind::noise_field ? field : row_buffer;
    }
    static bool module_policy(const char* function, size_t)
    {
        // The module allocates its field with _aligned_malloc and its row
        // buffers with malloc; its runtime allocates nothing while a frame
        // is processed.
        return std::strcmp(function, "_aligned_malloc") == 0 ? field : std::strcmp(function, "malloc") == 0 && row_buffer;
    }
};

struct Step {
    enum Kind { kFrame, kExit, kTable } kind = kFrame;
    int32_t mode = 0, strength_y = 0, strength_c = 0;
    int32_t w = 0, h = 0, max_w = 0;
    bool fail_field = false, fail_row_buffer = false;
    uint32_t content_seed = 0;
    std::string describe() const
    {
        if (kind == kExit)
            return "func_exit";
        if (kind == kTable)
            return "GetFilterTable";
        return "func_proc mode " + std::to_string(mode) + " strengths " + std::to_string(strength_y) + "/" +
               std::to_string(strength_c) + " size " + std::to_string(w) + "x" + std::to_string(h) + " stride " +
               std::to_string(max_w) + (fail_field ? " field allocation fails" : "") +
               (fail_row_buffer ? " row buffer allocation fails" : "");
    }
};

int32_t padded(int32_t w) { return (w + 3) / 4 * 4; }

std::vector<Step> random_sequence(std::mt19937& rng, int length)
{
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    auto chance = [&](int percent) { return pick(0, 99) < percent; };
    std::vector<Step> steps;
    Step last;
    last.w = pick(1, 40);
    last.h = pick(1, 20);
    for (int i = 0; i < length; ++i) {
        Step s;
        int kind = pick(0, 99);
        if (kind < 8) {
            s.kind = Step::kExit;
        } else if (kind < 11) {
            s.kind = Step::kTable;
        } else {
            s.mode = chance(6) ? std::vector<int32_t>{8, 9, -1, 100, INT32_MIN}[pick(0, 4)]
                   : chance(40) ? last.mode
                                : pick(0, 7);
            if (chance(50)) {
                s.strength_y = last.strength_y;
                s.strength_c = last.strength_c;
            } else {
                const int32_t edges[] = {0, 1, 255, 256};
                s.strength_y = chance(20) ? edges[pick(0, 3)] : pick(0, 256);
                s.strength_c = chance(20) ? edges[pick(0, 3)] : pick(0, 256);
            }
            if (chance(45)) {
                s.w = last.w;
                s.h = last.h;
            } else if (chance(4)) {
                s.w = pick(300, 360);
                s.h = pick(100, 140);
            } else {
                s.w = chance(8) ? 0 : pick(1, 45);
                s.h = chance(8) ? 0 : pick(1, 24);
            }
            int32_t pw = padded(s.w);
            int stride = pick(0, 99);
            if (stride < 50)
                s.max_w = pw;
            else if (stride < 75)
                s.max_w = pw + pick(1, 9);             // wide
            else if (stride < 92)
                s.max_w = std::max(0, pw - pick(1, 4));  // narrow: the padding or more is missing
            else
                s.max_w = -pick(0, 3);                 // no usable stride
            s.fail_field = chance(4);
            s.fail_row_buffer = chance(5);
            s.content_seed = static_cast<uint32_t>(rng());
            last = s;
        }
        steps.push_back(s);
    }
    return steps;
}

void fill_frame(Frame& frame, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> small(-3000, 3000), any(-32768, 32767), kind(0, 99);
    for (size_t i = frame.front; i < frame.front + frame.body(); ++i) {
        int16_t* s = &frame.records[i].y;
        for (int k = 0; k < 3; ++k) {
            int c = kind(rng);
            s[k] = static_cast<int16_t>(c < 80 ? small(rng) : c < 90 ? any(rng) : c < 95 ? 32767 - c % 20 : -32768 + c % 20);
        }
    }
}

// What the sequences went through, so that a run in which nothing happens
// (every frame refused, or left as it was) cannot pass unnoticed.
struct Coverage {
    int frames = 0, changed = 0, refused = 0, exits = 0, narrow = 0, wide = 0, odd_width = 0;
    int modes_changed[8] = {};
};

// Runs one sequence on a fresh copy of the module and on a fresh filter
// record of the Linux build; returns false at the first difference.
bool run_sequence(const std::vector<Step>& steps, bool host_copy, std::string* report, Coverage* coverage)
{
    pe::module_heap().take_faults();
    size_t heap_before = pe::module_heap().live().size();
    std::unique_ptr<ShippedModule> module = ShippedModule::load();
    if (!module) {
        *report = "cannot load the module";
        return false;
    }
    // The Linux build on the scalar reference path, whatever path the
    // module takes.
    FilterRecord linux_filter;
    linux_filter.kernels = &kernel_table_for(CpuLevel::scalar);
    set_allocation_failure_hook(&InjectedFailures::linux_hook);
    pe::module_heap().set_failure_policy(&InjectedFailures::module_policy);

    // The host passes either its own copy of the record or the module's
    // record itself, with the trackbar pointer filled in.
    HostRecord module_copy(*module->table());
    int32_t module_track[3] = {};
    FILTER_DLL* module_record = host_copy ? &module_copy.record : module->table();
    if (!host_copy)
        module_record->track = module_track;

    bool ok = true;
    for (size_t i = 0; i < steps.size() && ok; ++i) {
        const Step& s = steps[i];
        std::string where = "step " + std::to_string(i) + " (" + s.describe() + ")";
        if (s.kind == Step::kTable) {
            if (module->get_filter_table() != module->table()) {
                *report = where + ": GetFilterTable moved";
                ok = false;
            }
            continue;
        }
        if (s.kind == Step::kExit) {
            ++coverage->exits;
            int a = module->exit(module_record), b = 1;
            release_filter_memory(linux_filter);
            if (a != b) {
                *report = where + ": module returned " + std::to_string(a) + ", Linux build " + std::to_string(b);
                ok = false;
            }
            continue;
        }
        module_record->track[0] = s.mode;
        module_record->track[1] = s.strength_y;
        module_record->track[2] = s.strength_c;
        Frame module_frame(s.w, s.h, s.max_w), linux_frame(s.w, s.h, s.max_w);
        fill_frame(module_frame, s.content_seed);
        fill_frame(linux_frame, s.content_seed);
        FILTER_PROC_INFO module_info = module_frame.info();
        InjectedFailures::field = s.fail_field;
        InjectedFailures::row_buffer = s.fail_row_buffer;
        int a = module->proc(module_record, &module_info);
        int b = process_frame(linux_filter, TrackValues{s.mode, s.strength_y, s.strength_c},
                              FrameBuffer{linux_frame.first(), s.w, s.h, s.max_w});
        InjectedFailures::field = InjectedFailures::row_buffer = false;
        Frame untouched(s.w, s.h, s.max_w);
        fill_frame(untouched, s.content_seed);
        bool changed = !same_records(linux_frame.records, untouched.records);
        ++coverage->frames;
        coverage->changed += changed;
        coverage->refused += b == 0;
        coverage->narrow += s.max_w < padded(s.w);
        coverage->wide += s.max_w > padded(s.w);
        coverage->odd_width += s.w % 4 != 0;
        if (changed && s.mode >= 0 && s.mode < 8)
            ++coverage->modes_changed[s.mode];
        if (a != b) {
            *report = where + ": module returned " + std::to_string(a) + ", Linux build " + std::to_string(b);
            ok = false;
        } else if (!linux_frame.guards_intact()) {
            *report = where + ": the Linux build wrote outside the frame";
            ok = false;
        } else if (::testing::AssertionResult r = same_records(module_frame.records, linux_frame.records); !r) {
            *report = where + ": frames differ: " + r.message();
            ok = false;
        }
        if (pe::module_heap().live().size() > heap_before + 2) {
            *report = where + ": the module holds " + std::to_string(pe::module_heap().live().size() - heap_before) +
                      " blocks between frames";
            ok = false;
        }
    }
    pe::module_heap().set_failure_policy(nullptr);
    set_allocation_failure_hook(nullptr);
    module->exit(module_record);
    release_filter_memory(linux_filter);
    module.reset();
    if (ok && pe::module_heap().live().size() != heap_before) {
        *report = "blocks left after func_exit and unload";
        ok = false;
    }
    return ok;
}

TEST(TavrikModuleSequences, EveryFrameAndResultEqualsTheLinuxBuild)
{
    constexpr int kSequences = 48;
    Coverage coverage;
    for (int n = 0; n < kSequences; ++n) {
        std::mt19937 rng(0x7A5E0000u + static_cast<uint32_t>(n));
        std::vector<Step> steps = random_sequence(rng, 14 + n % 17);
        std::string report;
        bool ok = run_sequence(steps, n % 2 == 0, &report, &coverage);
        ASSERT_TRUE(ok) << "sequence " << n << ": " << report;  // one report is enough to start from
    }
    EXPECT_GT(coverage.frames, 500);
    EXPECT_GT(coverage.changed, coverage.frames / 3);
    EXPECT_GT(coverage.refused, 5) << "failed field allocations";
    EXPECT_GT(coverage.exits, 20);
    EXPECT_GT(coverage.narrow, 50);
    EXPECT_GT(coverage.wide, 50);
    EXPECT_GT(coverage.odd_width, 100);
    for (int mode = 1; mode < 8; ++mode)
        EXPECT_GT(coverage.modes_changed[mode], 10) << "frames changed in mode " << mode;
}

TEST(TavrikModuleSequences, LongRunInOneModeOfEachKindEqualsTheLinuxBuild)
{
    // Many frames after one load: the shared random source, the window
    // positions and the dither state all carry on from frame to frame.
    for (int32_t mode : {1, 2, 3, 4, 5, 6, 7}) {
        std::mt19937 rng(900u + static_cast<uint32_t>(mode));
        std::vector<Step> steps;
        for (int i = 0; i < 40; ++i) {
            Step s;
            s.mode = mode;
            s.strength_y = i < 20 ? 64 : 200;
            s.strength_c = i < 30 ? 16 : 256;
            s.w = i % 10 == 9 ? 61 : 67;
            s.h = i % 10 == 9 ? 13 : 19;
            s.max_w = padded(s.w) + (i % 3);
            s.content_seed = static_cast<uint32_t>(rng());
            steps.push_back(s);
        }
        std::string report;
        Coverage coverage;
        EXPECT_TRUE(run_sequence(steps, true, &report, &coverage)) << "mode " << mode << ": " << report;
        EXPECT_EQ(coverage.changed, 40) << "mode " << mode;
    }
}

}  // namespace
