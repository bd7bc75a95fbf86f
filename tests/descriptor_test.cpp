// The record the host reads: every word, the trackbar labels byte by byte,
// the layout the 32-bit host expects, and the procedures it calls, bound to
// the module's one filter record.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/filter_descriptor.h"
#include "host/filter_dll.h"
#include "host/host_procedures.h"
#include "test_support.h"

namespace {

TEST(Descriptor, SameAddressOnEveryCall)
{
    EXPECT_EQ(GetFilterTable(), GetFilterTable());
    EXPECT_EQ(GetFilterTable(), &filter_descriptor);
}

TEST(Descriptor, NamedWords)
{
    const FILTER_DLL& d = *GetFilterTable();
    EXPECT_EQ(d.flag, 0x00040000);
    EXPECT_STREQ(d.name, "tavrik");
    EXPECT_EQ(d.track_n, 3);
    EXPECT_EQ(d.check_n, 0);
    EXPECT_EQ(d.func_proc, &filter_proc);
    EXPECT_EQ(d.func_exit, &filter_exit);
    EXPECT_EQ(d.track, nullptr);
    EXPECT_STREQ(d.information, "tavrik noise/dither v1");
    EXPECT_EQ(std::strlen(d.information), 22u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(d.track_default[i], 0);
        EXPECT_EQ(d.track_s[i], 0);
    }
    EXPECT_EQ(d.track_e[0], 7);
    EXPECT_EQ(d.track_e[1], 256);
    EXPECT_EQ(d.track_e[2], 256);
}

TEST(Descriptor, LabelBytes)
{
    const FILTER_DLL& d = *GetFilterTable();
    const unsigned char mode[] = {0x4D, 0x4F, 0x44, 0x45, 0x00};
    const unsigned char strength_y[] = {0x8B, 0xAD, 0x93, 0x78, 0x59, 0x00};
    const unsigned char strength_c[] = {0x8B, 0xAD, 0x93, 0x78, 0x43, 0x00};
    EXPECT_EQ(std::memcmp(d.track_name[0], mode, sizeof mode), 0);
    EXPECT_EQ(std::memcmp(d.track_name[1], strength_y, sizeof strength_y), 0);
    EXPECT_EQ(std::memcmp(d.track_name[2], strength_c, sizeof strength_c), 0);
}

TEST(Descriptor, EveryOtherWordIsZero)
{
    // Compare the whole record against one that carries only the named
    // words; the two check-box list words are free, so they are copied.
    const FILTER_DLL& d = *GetFilterTable();
    FILTER_DLL expected;
    std::memset(&expected, 0, sizeof expected);
    expected.flag = d.flag;
    expected.name = d.name;
    expected.track_n = d.track_n;
    expected.track_name = d.track_name;
    expected.track_default = d.track_default;
    expected.track_s = d.track_s;
    expected.track_e = d.track_e;
    expected.check_name = d.check_name;
    expected.check_default = d.check_default;
    expected.func_proc = d.func_proc;
    expected.func_exit = d.func_exit;
    expected.information = d.information;
    EXPECT_EQ(std::memcmp(&expected, &d, sizeof d), 0);
}

TEST(Descriptor, LayoutKeepsTheWordOrder)
{
    // 35 words in order; on 32-bit targets each is 4 bytes (also checked at
    // compile time), on 64-bit ones pointers take 8 with natural alignment.
    constexpr size_t p = sizeof(void*);
    if (p == 4) {
        EXPECT_EQ(sizeof(FILTER_DLL), 140u);
        EXPECT_EQ(offsetof(FILTER_DLL, track), 68u);
    }
    EXPECT_LT(offsetof(FILTER_DLL, func_proc), offsetof(FILTER_DLL, func_exit));
    EXPECT_LT(offsetof(FILTER_DLL, track), offsetof(FILTER_DLL, information));
    EXPECT_EQ(offsetof(FILTER_DLL, reserved) + 2 * sizeof(int32_t), sizeof(FILTER_DLL));
}

TEST(Descriptor, UnloadWithNothingHeldReturnsOne)
{
    EXPECT_EQ(filter_exit(nullptr), 1);
}

// The module's procedures work on one record that lives as long as the
// module: a sequence of frames through them, unloads included, gives what
// the same sequence gives on a record of its own. This is the only case in
// this program that calls the module's procedures with frames, so the
// module's record is as new as the module when it starts.
TEST(ModuleRecord, ProceduresDriveOneRecordFromLoadToUnload)
{
    using tavrik_test::HostStandIn;
    using tavrik_test::RecordHost;
    using tavrik_test::TestFrame;
    struct Step {
        int32_t mode, strength_y, strength_c;
        bool unload_after;
    };
    const Step steps[] = {{2, 20, 10, false}, {2, 20, 10, false}, {5, 30, 12, true}, {5, 30, 12, false},
                          {1, 0, 0, false},   {1, 0, 0, true},    {7, 8, 40, false}, {0, 0, 0, false},
                          {3, 20, 10, false}};
    HostStandIn module_host;
    FilterRecord own;
    RecordHost own_host(own);
    for (const Step& step : steps) {
        TestFrame through_module(13, 5, 16, PIXEL_YC{1500, -20, 20});
        TestFrame through_own(13, 5, 16, PIXEL_YC{1500, -20, 20});
        ASSERT_EQ(module_host.run(through_module, step.mode, step.strength_y, step.strength_c), 1);
        ASSERT_EQ(own_host.run(through_own, step.mode, step.strength_y, step.strength_c), 1);
        EXPECT_TRUE(tavrik_test::same_records(through_module.records, through_own.records))
            << "mode " << step.mode;
        if (step.unload_after) {
            EXPECT_EQ(module_host.exit(), 1);
            own_host.exit();
        }
    }
    EXPECT_EQ(module_host.exit(), 1);
    own_host.exit();
}

} // namespace
