// Tests of the 64-bit loader itself with a small DLL built here
// (test_dlls/vector_spill.S): mapping and relocation, exports, the
// trampoline's checks of the calling convention, and the stack alignment it
// presents, which must expose code that assumes a 32- or 64-byte aligned
// stack, as Windows x64 hosts would.
#include <gtest/gtest.h>

#include <signal.h>

#include <numeric>
#include <string>

#include "host_call64.h"
#include "stand_ins64.h"
#include "windows_module64.h"

namespace pe64 {
namespace {

std::string dll_path(const char* name) { return std::string(PE64_TEST_DLL_DIR) + "/" + name + ".dll"; }

std::unique_ptr<WindowsModule> load_or_fail(const char* name)
{
    std::string error;
    std::unique_ptr<WindowsModule> module = WindowsModule::load(dll_path(name), &error);
    EXPECT_TRUE(module) << name << ": " << error;
    return module;
}

bool has_avx512() { return __builtin_cpu_supports("avx512f"); }

// Sums 8 (ymm) or 16 (zmm) values through the DLL's function, called with
// the stack pointer at `offset` mod 64.
int spill_sum(const char* dll, const char* function, uint64_t offset, std::string* faults)
{
    std::unique_ptr<WindowsModule> module = load_or_fail(dll);
    if (!module)
        return -1;
    alignas(64) int32_t values[16];
    std::iota(values, values + 16, 1);
    const HostCall call = call_module(module->export_address(function), word(values), 0, 0, 0, offset);
    *faults = call_faults(call);
    return static_cast<int32_t>(call.result);
}

TEST(Loader64, MapsAwayFromThePreferredBaseAndRelocates)
{
    std::unique_ptr<WindowsModule> module = load_or_fail("vector_spill_good");
    ASSERT_TRUE(module);
    const MappedImage& image = module->image();
    EXPECT_NE(reinterpret_cast<uintptr_t>(image.base()), image.preferred_base());
    EXPECT_GE(image.relocations_applied(), 1u);
    // The exported data word holds the function's address as mapped here.
    const uint64_t* entry_address = static_cast<const uint64_t*>(module->export_address("entry_address"));
    ASSERT_NE(entry_address, nullptr);
    EXPECT_EQ(*entry_address, word(module->export_address("ymm_spill_sum")));
    EXPECT_EQ(module->export_address("no_such_export"), nullptr);
}

TEST(Loader64, TrampolineNamesEveryCalleeSavedRegisterTheCalleeChanged)
{
    std::unique_ptr<WindowsModule> module = load_or_fail("vector_spill_good");
    ASSERT_TRUE(module);
    const HostCall call = call_module(module->export_address("clobbering_callee"));
    const std::string faults = call_faults(call);
    EXPECT_NE(faults.find("rsi"), std::string::npos) << faults;
    EXPECT_NE(faults.find("r13"), std::string::npos) << faults;
    EXPECT_NE(faults.find("xmm7"), std::string::npos) << faults;
    EXPECT_EQ(faults.find("rbx"), std::string::npos) << faults;
    EXPECT_EQ(faults.find("stack"), std::string::npos) << faults;
}

TEST(Loader64, HostStackIsSixteenButNeverThirtyTwoByteAligned)
{
    for (int i = 0; i < 8; ++i) {
        const uint64_t offset = next_stack_offset();
        EXPECT_TRUE(offset == 16 || offset == 48) << offset;
    }
}

// The fixed build keeps working at every 16-byte aligned stack.
TEST(Loader64, UnalignedMovesWorkAtEveryStackOffset)
{
    for (uint64_t offset : {0, 16, 32, 48}) {
        std::string faults;
        EXPECT_EQ(spill_sum("vector_spill_good", "ymm_spill_sum", offset, &faults), 36) << offset;
        EXPECT_EQ(faults, "") << offset;
        if (has_avx512()) {
            EXPECT_EQ(spill_sum("vector_spill_good", "zmm_spill_sum", offset, &faults), 136) << offset;
            EXPECT_EQ(faults, "") << offset;
        }
    }
}

// The misbuilt copy works only where its assumption happens to hold, and
// faults at the stacks the loader presents to modules.
TEST(Loader64DeathTest, AlignedSpillsFaultOnTheHostsStack)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string faults;
    EXPECT_EQ(spill_sum("vector_spill_misbuilt", "ymm_spill_sum", 0, &faults), 36);
    EXPECT_EQ(spill_sum("vector_spill_misbuilt", "ymm_spill_sum", 32, &faults), 36);
    for (uint64_t offset : {16, 48})
        EXPECT_EXIT(spill_sum("vector_spill_misbuilt", "ymm_spill_sum", offset, &faults),
                    ::testing::KilledBySignal(SIGSEGV), "signal 11 in module code")
            << offset;
    if (!has_avx512()) {
        std::printf("this processor has no AVX-512: the 64-byte spill is not run\n");
        return;
    }
    EXPECT_EQ(spill_sum("vector_spill_misbuilt", "zmm_spill_sum", 0, &faults), 136);
    for (uint64_t offset : {16, 32, 48})
        EXPECT_EXIT(spill_sum("vector_spill_misbuilt", "zmm_spill_sum", offset, &faults),
                    ::testing::KilledBySignal(SIGSEGV), "signal 11 in module code")
            << offset;
}

TEST(Loader64, RejectsA32BitImage)
{
    std::vector<uint8_t> file;
    std::string error;
    ASSERT_TRUE(read_file(dll_path("vector_spill_good"), &file, &error)) << error;
    // The machine field of the COFF header, after the PE signature.
    const uint32_t pe = file[0x3c] | (file[0x3d] << 8);
    file[pe + 4] = 0x4c;
    file[pe + 5] = 0x01;
    EXPECT_FALSE(WindowsModule::load_bytes(file, &error));
    EXPECT_NE(error.find("not x86-64"), std::string::npos) << error;
}

}  // namespace
}  // namespace pe64
