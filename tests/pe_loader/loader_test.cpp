// The loader and the host-call trampoline, checked on small DLLs of our own:
// what the loader must do to a module (relocate, bind, TLS, attach,
// detach), what the trampoline must present to it (a stack aligned to 4
// bytes only, the Windows x87 control word) and what it must catch when
// the module breaks the calling convention. A DLL built to assume 16-byte
// stack alignment is shown to fault here, as it would in a Windows host.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "host_call.h"
#include "stand_ins.h"
#include "win_thread.h"
#include "windows_module.h"

namespace {

using pe::HostCall;
using pe::WindowsModule;
using pe::word;

// Builds the path of a test DLL under the build-time directory PE_TEST_DLL_DIR, so "probe" names
// PE_TEST_DLL_DIR/probe.dll.
std::string dll_path(const char* name) { return std::string(PE_TEST_DLL_DIR) + "/" + name + ".dll"; }

// Uses EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
// value. On failure the load error is reported and null is returned, so callers must still check
// the pointer.
std::unique_ptr<WindowsModule> load_dll(const char* name)
{
    std::string error;
    std::unique_ptr<WindowsModule> module = WindowsModule::load(dll_path(name), &error);
    EXPECT_TRUE(module) << name << ": " << error;
    return module;
}

// Looks up an export and casts it to the caller's type. A missing name is recorded as a non-fatal
// failure and yields null.
template <typename T>
T* exported(const WindowsModule& module, const char* name)
{
    void* address = module.export_address(name);
    EXPECT_NE(address, nullptr) << "no export " << name;
    return static_cast<T*>(address);
}

// Reads the calling program's own x87 control word with fnstcw, so tests can check that a host
// call gives it back unchanged.
uint16_t program_control_word()
{
    uint16_t cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return cw;
}

class ProbeDll : public ::testing::Test {
protected:
    // The heap is one process-wide object, so faults left by earlier tests are discarded before
    // this test's module is loaded.
    void SetUp() override
    {
        pe::module_heap().take_faults();
        module = load_dll("probe");
        ASSERT_TRUE(module);
    }
    void* fn(const char* name) { return exported<void>(*module, name); }

    std::unique_ptr<WindowsModule> module;
};

// ---- mapping ---------------------------------------------------------------

TEST_F(ProbeDll, IsMappedAwayFromItsPreferredBaseAndRelocated)
{
    const pe::MappedImage& image = module->image();
    // The image must sit away from its preferred base, so the pointers checked below are right
    // only if relocations were applied.
    EXPECT_NE(reinterpret_cast<uintptr_t>(image.base()), image.preferred_base());
    EXPECT_GT(image.relocations_applied(), 0u);

    // Pointers in initialised data point at the mapped strings.
    const char* const* strings = exported<const char* const>(*module, "probe_strings");
    // The lengths 6 and 5 include the terminating NUL, so each whole string must lie inside the
    // mapped image.
    ASSERT_TRUE(image.contains(strings[0], 6));
    ASSERT_TRUE(image.contains(strings[1], 5));
    EXPECT_STREQ(strings[0], "alpha");
    EXPECT_STREQ(strings[1], "beta");

    // Code that takes a global's address yields the mapped address.
    HostCall call = WindowsModule::call(fn("probe_counter_address"), {});
    // The function returns the address of its own global. That address must equal the export-table
    // address of the same global, which holds only if the code's absolute reference was relocated.
    EXPECT_EQ(pe::cdecl_faults(call), "");
    EXPECT_EQ(call.result, word(fn("probe_counter")));
    EXPECT_EQ(*exported<int>(*module, "probe_counter"), 5);
}

TEST_F(ProbeDll, ExportsAreFoundByExactName)
{
    // Lookup is exact: a prefix, a leading-underscore decorated form and the unexported DllMain
    // all miss.
    EXPECT_NE(module->export_address("probe_add"), nullptr);
    EXPECT_EQ(module->export_address("probe_ad"), nullptr);
    EXPECT_EQ(module->export_address("_probe_add"), nullptr);
    EXPECT_EQ(module->export_address("DllMain"), nullptr);
}

TEST_F(ProbeDll, EveryImportIsBoundToAStandIn)
{
    ASSERT_FALSE(module->image().imports().empty());
    bool saw_disable = false;
    for (const pe::ImportRef& ref : module->image().imports()) {
        EXPECT_NE(pe::find_stand_in(ref), nullptr) << ref.text();
        saw_disable |= ref.text() == "KERNEL32.dll!DisableThreadLibraryCalls";
    }
    EXPECT_TRUE(saw_disable);
}

TEST_F(ProbeDll, ReadOnlySectionsAreProtected)
{
    const pe::MappedImage& image = module->image();
    bool checked = false;
    for (const pe::Section& section : image.sections()) {
        // The section header flag is checked first, then the page protection the process actually
        // has.
        if (section.name == ".rdata") {
            EXPECT_FALSE(section.characteristics & pe::format::kSectionWrite);
            checked = true;
        }
    }
    EXPECT_TRUE(checked);
    // A write into .rdata would fault; check the mapping says so instead of
    // writing: mprotect'ed pages are reported by /proc/self/maps.
    const char* const* strings = exported<const char* const>(*module, "probe_strings");
    FILE* maps = std::fopen("/proc/self/maps", "r");
    ASSERT_NE(maps, nullptr);
    char line[512];
    uintptr_t target = reinterpret_cast<uintptr_t>(strings[0]);
    std::string perms;
    // Every mapping line is scanned, and the one whose [from, to) range holds the string supplies
    // its permissions, such as "r--p".
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long from, to;
        char p[8];
        if (std::sscanf(line, "%lx-%lx %7s", &from, &to, p) == 3 && target >= from && target < to)
            perms = p;
    }
    std::fclose(maps);
    // The first two permission characters "r-" mean readable and not writable.
    EXPECT_EQ(perms.substr(0, 2), "r-") << "string constants should be read-only";
}

// ---- TLS, attach and detach --------------------------------------------------

TEST_F(ProbeDll, AttachCallsTheTlsCallbackThenTheEntryPoint)
{
    const int* events = exported<int>(*module, "probe_events");
    // Loading produces two events. The TLS callback records 100 plus the reason and the entry
    // point records the bare reason, with 1 meaning process attach, and the callback must come
    // first.
    ASSERT_EQ(*exported<int>(*module, "probe_event_count"), 2);
    EXPECT_EQ(events[0], 100 + 1);  // TLS callback, process attach
    EXPECT_EQ(events[1], 1);        // entry point, process attach
    uint32_t base = word(module->image().base());
    // Both the handle given to the entry point and the one passed to DisableThreadLibraryCalls
    // must be the mapped base.
    EXPECT_EQ(*exported<uint32_t>(*module, "probe_attach_handle"), base);
    ASSERT_FALSE(pe::disabled_thread_calls().empty());
    EXPECT_EQ(pe::disabled_thread_calls().back(), base);
}

TEST_F(ProbeDll, DetachCallsTheTlsCallbackThenTheEntryPoint)
{
    std::string faults;
    // Detach runs the TLS callback and then the entry point with reason 0, which adds events 2 and
    // 3. A second detach returns the same value but runs neither, so the count stays at 4.
    EXPECT_EQ(module->detach(&faults), 1u);
    EXPECT_EQ(faults, "");
    const int* events = exported<int>(*module, "probe_events");
    ASSERT_EQ(*exported<int>(*module, "probe_event_count"), 4);
    EXPECT_EQ(events[2], 100 + 0);
    EXPECT_EQ(events[3], 0);
    EXPECT_EQ(module->detach(&faults), 1u) << "a second detach does nothing";
    EXPECT_EQ(*exported<int>(*module, "probe_event_count"), 4);
}

TEST_F(ProbeDll, StaticTlsVariableIsReachedThroughFs)
{
    // The FS self pointer must be the current thread's TEB, since compiled TLS access reaches the
    // module's block through it.
    EXPECT_EQ(pe::read_fs_self(), word(pe::current_teb()));
    HostCall call = WindowsModule::call(fn("probe_tls_slot"), {});
    ASSERT_EQ(pe::cdecl_faults(call), "");
    int* slot = reinterpret_cast<int*>(call.result);
    ASSERT_NE(module->tls_block(), nullptr);
    const pe::TlsDirectory& tls = module->image().tls();
    ASSERT_TRUE(tls.present);
    // The slot must lie inside this module's block, whose length is the template plus its
    // zero-filled tail.
    EXPECT_GE(reinterpret_cast<uint8_t*>(slot), static_cast<uint8_t*>(module->tls_block()));
    EXPECT_LE(reinterpret_cast<uint8_t*>(slot) + 4,
              static_cast<uint8_t*>(module->tls_block()) + tls.template_size + tls.zero_fill);
    EXPECT_EQ(*slot, 0x1234567) << "the block starts as a copy of the template";
    *slot = 7;
    EXPECT_EQ(*exported<int>(*module, "probe_tls_value"), 0x1234567) << "the template itself is untouched";
}

TEST(TwoModules, GetTheirOwnTlsIndexAndBlock)
{
    std::unique_ptr<WindowsModule> first = load_dll("probe");
    std::unique_ptr<WindowsModule> second = load_dll("probe");
    ASSERT_TRUE(first && second);
    // Loading the same file twice gives two independent modules, with separate bases, TLS indices
    // and per-thread slots.
    EXPECT_NE(first->tls_index(), second->tls_index());
    HostCall a = WindowsModule::call(first->export_address("probe_tls_slot"), {});
    HostCall b = WindowsModule::call(second->export_address("probe_tls_slot"), {});
    EXPECT_NE(a.result, b.result);
    EXPECT_NE(first->image().base(), second->image().base());
}

// ---- the host call -------------------------------------------------------------

TEST_F(ProbeDll, ArgumentsArriveInOrderAndTheResultComesBack)
{
    HostCall call = WindowsModule::call(fn("probe_add"), {1, 2, 3});
    EXPECT_EQ(call.result, 321u);
    EXPECT_EQ(pe::cdecl_faults(call), "");
}

TEST_F(ProbeDll, StackAtTheCallIsFourByteAlignedButNeverSixteen)
{
    for (uint32_t misalign : {4u, 8u, 12u}) {
        // The third argument places the stack at the call the given number of bytes past a 16-byte
        // boundary. The probe returns its own stack address, which must match the one the
        // trampoline recorded.
        HostCall call = WindowsModule::call(fn("probe_stack_at_call"), {}, misalign);
        EXPECT_EQ(pe::cdecl_faults(call), "");
        EXPECT_EQ(call.result, call.stack_at_call);
        EXPECT_EQ(call.result % 16, misalign);
    }
    // Without an explicit misalignment the trampoline picks 4, 8 or 12 and never 0. Code that
    // silently relies on 16-byte alignment therefore fails here, as it would in a Windows host.
    for (int i = 0; i < 30; ++i) {
        uint32_t misalign = pe::next_misalignment();
        EXPECT_TRUE(misalign == 4 || misalign == 8 || misalign == 12) << misalign;
    }
}

TEST_F(ProbeDll, CalleeRunsWithTheWindowsControlWord)
{
    uint16_t before = program_control_word();
    HostCall call = WindowsModule::call(fn("probe_control_word"), {});
    // 0x027F is the Windows default control word: all exceptions masked and 53-bit precision.
    EXPECT_EQ(call.result, 0x027Fu);
    EXPECT_EQ(pe::cdecl_faults(call), "");
    EXPECT_EQ(program_control_word(), before) << "the program's own control word comes back";
}

struct CalleeFault {
    const char* function;
    const char* expected;  // part of the fault report
};

TEST_F(ProbeDll, CalleeFaultsAreReported)
{
    // Each probe breaks one rule of the cdecl convention or of the floating-point state the
    // trampoline guards, and the report must name that rule.
    const CalleeFault cases[] = {
        {"probe_stdcall_add", "moved the stack by 8 bytes"},
        {"probe_clobber_ebx", "register ebx changed"},
        {"probe_clobber_ebp", "register ebp changed"},
        {"probe_leave_mmx", "x87 register stack not empty"},
        {"probe_leave_x87_value", "x87 register stack not empty"},
        {"probe_set_extended_precision", "x87 control word left at 0x037f"},
        {"probe_flush_denormals", "MXCSR control bits changed"},
    };
    uint16_t before = program_control_word();
    for (const CalleeFault& c : cases) {
        HostCall call = WindowsModule::call(fn(c.function), {20, 22});
        EXPECT_NE(pe::cdecl_faults(call).find(c.expected), std::string::npos)
            << c.function << " gave: " << pe::cdecl_faults(call);
        // The trampoline must restore the caller's control word even when the callee left it
        // changed.
        EXPECT_EQ(program_control_word(), before) << c.function;
    }
    // probe_stdcall_add pops its two 4-byte arguments itself, which cdecl_faults reports as an
    // 8-byte stack move. Judged as stdcall with 8 bytes of arguments, the same call is clean and
    // returns 20 + 22.
    HostCall stdcall = WindowsModule::call(fn("probe_stdcall_add"), {20, 22});
    EXPECT_EQ(stdcall.result, 42u);
    EXPECT_EQ(pe::stdcall_faults(stdcall, 8), "");
}

// ---- the module's heap -----------------------------------------------------------

TEST_F(ProbeDll, HeapBlocksAreTrackedAndBadReleasesCaught)
{
    pe::ModuleHeap& heap = pe::module_heap();
    // The heap may already hold blocks from the module's own start-up, so counts are taken
    // relative to this baseline.
    size_t held = heap.live().size();
    HostCall plain = WindowsModule::call(fn("probe_malloc"), {100});
    HostCall aligned = WindowsModule::call(fn("probe_aligned_malloc"), {48, 64});
    ASSERT_NE(plain.result, 0u);
    ASSERT_NE(aligned.result, 0u);
    // The aligned block must honour the requested 64-byte alignment, and both blocks must be
    // recorded with their size and alignment.
    EXPECT_EQ(aligned.result % 64, 0u);
    EXPECT_EQ(heap.live().size(), held + 2);
    EXPECT_EQ(heap.live().at(plain.result).bytes, 100u);
    EXPECT_EQ(heap.live().at(aligned.result).alignment, 64u);

    struct Release {
        const char* function;
        uint32_t block;
        const char* fault;  // null: a clean release
    };
    // The order matters. The mismatched releases leave both blocks held, so the later matching
    // releases succeed. The second free of the plain block then finds it gone, and a null aligned
    // free is ignored without a fault.
    const Release releases[] = {
        {"probe_free", aligned.result, "mismatched release"},
        {"probe_aligned_free", plain.result, "mismatched release"},
        {"probe_free", plain.result, nullptr},
        {"probe_free", plain.result, "not held"},
        {"probe_aligned_free", aligned.result, nullptr},
        {"probe_aligned_free", 0, nullptr},
    };
    for (const Release& r : releases) {
        WindowsModule::call(fn(r.function), {r.block});
        std::vector<std::string> faults = heap.take_faults();
        if (!r.fault) {
            EXPECT_TRUE(faults.empty()) << r.function;
        } else {
            ASSERT_EQ(faults.size(), 1u) << r.function;
            EXPECT_NE(faults[0].find(r.fault), std::string::npos) << faults[0];
        }
    }
    // Every block allocated here was released, so the live set is back to its baseline.
    EXPECT_EQ(heap.live().size(), held);
}

TEST_F(ProbeDll, AllocationsFailOnRequest)
{
    pe::ModuleHeap& heap = pe::module_heap();
    // Only _aligned_malloc of 1000 bytes or more is refused. So 1000 is refused and 999 is
    // granted, and malloc of 5000 passes because its function name differs.
    heap.set_failure_policy([](const char* function, size_t bytes) {
        return std::strcmp(function, "_aligned_malloc") == 0 && bytes >= 1000;
    });
    HostCall refused = WindowsModule::call(fn("probe_aligned_malloc"), {1000, 8});
    HostCall granted = WindowsModule::call(fn("probe_aligned_malloc"), {999, 8});
    HostCall plain = WindowsModule::call(fn("probe_malloc"), {5000});
    // The policy is removed right after the calls, before any check, so no later allocation in
    // this process is refused by it.
    heap.set_failure_policy(nullptr);
    EXPECT_EQ(refused.result, 0u);
    EXPECT_NE(granted.result, 0u);
    EXPECT_NE(plain.result, 0u);
    // Both granted blocks are released with their matching functions, which must raise no fault.
    WindowsModule::call(fn("probe_aligned_free"), {granted.result});
    WindowsModule::call(fn("probe_free"), {plain.result});
    EXPECT_TRUE(heap.take_faults().empty());
}

// ---- imports without stand-ins -----------------------------------------------------

TEST(UnknownImports, FailTheLoadAndAreNamed)
{
    std::string error;
    std::unique_ptr<WindowsModule> module = WindowsModule::load(dll_path("unknown_imports"), &error);
    EXPECT_FALSE(module);
    // The error must name every missing import as library!function, not just the first one found.
    EXPECT_NE(error.find("imports without a stand-in"), std::string::npos) << error;
    EXPECT_NE(error.find("KERNEL32.dll!Beep"), std::string::npos) << error;
    EXPECT_NE(error.find("USER32.dll!MessageBoxA"), std::string::npos) << error;
}

// ---- a DLL that assumes 16-byte stack alignment ------------------------------------

int sum_through(const char* dll, uint32_t misalign, std::string* faults)
{
    // Each call loads a fresh module. A failed load yields -1, which matches no expected sum.
    std::unique_ptr<WindowsModule> module = load_dll(dll);
    if (!module)
        return -1;
    // The sixteen values add up to 136.
    static const int values[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    HostCall call = WindowsModule::call(module->export_address("sse_spill_sum"), {word(values)}, misalign);
    *faults = pe::cdecl_faults(call);
    return static_cast<int>(call.result);
}

TEST(StackAlignment, ModuleBuiltForFourByteAlignmentRunsAtEveryMisalignment)
{
    for (uint32_t misalign : {0u, 4u, 8u, 12u}) {
        std::string faults;
        // Misalignment 0 is included: a module built for 4-byte alignment must run at all four
        // offsets.
        EXPECT_EQ(sum_through("sse_spill_good", misalign, &faults), 136) << misalign;
        EXPECT_EQ(faults, "");
    }
}

TEST(StackAlignment, MisbuiltModuleWorksOnlyWhenTheStackHappensToBeAligned)
{
    // The control: called as a Linux caller calls, the misbuilt copy is fine.
    std::string faults;
    EXPECT_EQ(sum_through("sse_spill_misbuilt", 0, &faults), 136);
    EXPECT_EQ(faults, "");
}

TEST(StackAlignmentDeathTest, MisbuiltModuleFaultsWhenAWindowsHostCallsIt)
{
    // The "fast" style forks the process at the death-test statement, without re-running the test
    // binary.
    GTEST_FLAG_SET(death_test_style, "fast");
    for (uint32_t misalign : {4u, 8u, 12u}) {
        // The child must die of SIGSEGV after printing the loader's fault report. If the call
        // returned instead, _Exit(0) would end the child normally and the expectation would fail.
        EXPECT_EXIT(
            {
                std::string faults;
                sum_through("sse_spill_misbuilt", misalign, &faults);
                std::_Exit(0);
            },
            ::testing::KilledBySignal(SIGSEGV), "signal 11 in module code at RVA 0x[0-9a-f]+ \\(\\.text\\)")
            << "misalignment " << misalign;
    }
}

}  // namespace
