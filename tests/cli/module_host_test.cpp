// Loading a filter module as a host does, with stand-in modules: what makes
// a module unusable, how the trackbars are checked, and how the procedures
// are called (our own record copy, our own trackbar values, frames in
// order, the exit procedure once at the end).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cli_test_support.h"
#include "common/error.h"
#include "fake_probe.h"
#include "pipeline/filter_module.h"
#include "pipeline/pipeline.h"

namespace {

using tavrik::Error;
using tavrik::FilterModule;
using tavrik_cli_test::fake_module_path;

using Probe = FakeModuleProbe;

// A second handle on a loaded fake module, to read what it has seen.
class FakeProbe {
public:
    // Opens the fake module by the same path the FilterModule later uses, so both see one loaded
    // copy and the probe reads the counters the host's calls move; a failed open is reported and
    // leaves the handle null.
    explicit FakeProbe(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        EXPECT_NE(handle_, nullptr) << dlerror();
    }
    // Drops only this handle's reference; a FilterModule still open on the same path keeps the
    // library loaded, so its counters stay readable until both are gone.
    ~FakeProbe() {
        if (handle_) dlclose(handle_);
    }
    // Looks up fake_probe on every call and dereferences what it returns, so the handle must be
    // open and the symbol exported. The reference points at the module's live record, so one taken
    // early still shows later calls.
    const Probe& probe() const {
        using Fn = const Probe* (*)();
        return *reinterpret_cast<Fn>(dlsym(handle_, "fake_probe"))();
    }
    // The module's own static filter record, compared with the record the host hands to the
    // procedures, to tell the host's copy from the original.
    const FILTER_DLL* static_record() const {
        using Fn = const FILTER_DLL* (*)();
        return reinterpret_cast<Fn>(dlsym(handle_, "fake_static_record"))();
    }

private:
    void* handle_;
};

// Returns the Error's message when construction fails, or an empty string when the module loads; a
// loaded module is destroyed at the end of the try block, and any other exception escapes to the
// test.
std::string load_error(const std::string& path) {
    try {
        FilterModule module(path);
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

class UnusableModules : public tavrik_cli_test::ScratchDir {};

// Each case must give both its reason and the full path of the module, so a message naming only
// one of them fails.
TEST_F(UnusableModules, AreRefusedWithTheModuleNamed) {
    tavrik_cli_test::write_file(path("text.so"), "this is not a shared object\n");
    struct Case {
        std::string path;
        const char* message;
    };
    const Case cases[] = {
        {path("missing.so"), "not found"},
        {path("text.so"), "cannot load module"},
        {fake_module_path("no_entry"), "does not export GetFilterTable"},
        {fake_module_path("null_table"), "GetFilterTable returned no filter record"},
        {fake_module_path("two_tracks"), "declares 2 trackbars"},
        {fake_module_path("no_proc"), "has no per-frame procedure"},
        {fake_module_path("no_exit"), "has no exit procedure"},
    };
    // The trace carries the path, so a failing case shows which module it was.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string message = load_error(c.path);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_NE(message.find(c.path), std::string::npos) << "names the module: " << message;
    }
}

// The label is the raw Shift-JIS bytes, not UTF-8: the same bytes the ShiftJis test decodes to 強度Y
// with a display width of 5.
TEST(ModuleLoading, ReadsTheRecordAndStartsFromTheTrackbarDefaults) {
    FilterModule module(fake_module_path("good"));
    EXPECT_STREQ(module.record().name, "fake");
    EXPECT_EQ(module.track_label(1), "\x8B\xAD\x93\x78Y");
    EXPECT_EQ(module.tracks(), (std::array<int32_t, 3>{0, 5, 6}));
    EXPECT_EQ(module.track_max(0), 7);
    EXPECT_EQ(module.track_max(2), 256);
}

// The declared ranges are 0 to 7 for --mode and 0 to 256 for --luma and --chroma; every case
// breaks one bound by one value or more.
TEST(ModuleLoading, TrackbarValuesOutsideTheDeclaredRangesAreRefused) {
    FilterModule module(fake_module_path("good"));
    struct Case {
        std::array<int32_t, 3> values;
        const char* message;
    };
    const Case cases[] = {
        {{8, 0, 0}, "--mode takes a whole number from 0 to 7 (not 8)"},
        {{-1, 0, 0}, "--mode takes a whole number from 0 to 7 (not -1)"},
        {{0, 257, 0}, "--luma takes a whole number from 0 to 256 (not 257)"},
        {{0, -5, 0}, "--luma takes a whole number from 0 to 256 (not -5)"},
        {{0, 0, 1000}, "--chroma takes a whole number from 0 to 256 (not 1000)"},
    };
    for (const Case& c : cases) {
        try {
            module.set_tracks(c.values);
            ADD_FAILURE() << "accepted " << c.message;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // A refused set must leave every value as it was, not only the one out of range, so the
    // defaults 0, 5, 6 must survive all five refusals.
    EXPECT_EQ(module.tracks(), (std::array<int32_t, 3>{0, 5, 6})) << "unchanged after refusals";
    // Both upper bounds, 7 and 256, are accepted, as is the lower bound 0.
    module.set_tracks({7, 256, 0});
    EXPECT_EQ(module.tracks(), (std::array<int32_t, 3>{7, 256, 0}));
}

// The counts are read before the module is loaded, because earlier tests may already have moved
// them; only the differences are checked.
TEST(ModuleCalls, FramesGoInOrderThroughOurOwnRecordWithOurValues) {
    const std::string path = fake_module_path("good");
    FakeProbe probe(path);
    const int32_t calls_before = probe.probe().proc_calls;
    const int32_t exits_before = probe.probe().exit_calls;
    {
        FilterModule module(path);
        module.set_tracks({3, 10, 20});
        const tavrik::FrameFormat format = tavrik_cli_test::make_format(6, 2, tavrik::ChromaLayout::k444, 8);
        // The last argument, 8, is the width the module is told it may use, seen below as
        // last_max_w, while the frame itself is 6 wide.
        tavrik::FilterPipeline pipeline(module, format, 8);
        tavrik::Frame in, out;
        in.allocate(format);
        for (int p = 0; p < 3; ++p) in.planes[p].assign(12, p == 0 ? 16 : 128);
        for (int frame = 1; frame <= 3; ++frame) {
            // Frame numbers run from 0, so the call count the module stamps rises by one with each
            // of the three frames.
            pipeline.run(in, out, frame - 1);
            // The module stamps its call count on the first pixel of each row.
            const PIXEL_YC& first = pipeline.records()[0];
            EXPECT_EQ(first.y, (calls_before + frame) * 100);
        }
        // Luma +10 units and chroma +20 units come back as codes.
        EXPECT_EQ(out.planes[0][1], 17);   // 16 + 10 * 219 / 4096 = 16.53, to the nearest code
        // Chroma uses 112 codes to 2048 units, against 219 codes to 4096 units for luma, so the
        // same 20-unit change moves chroma less than one code.
        EXPECT_EQ(out.planes[1][1], 129);  // 128 + 20 * 112 / 2048 = 129.09, to the nearest code

        const Probe& seen = probe.probe();
        EXPECT_EQ(seen.last_w, 6);
        EXPECT_EQ(seen.last_h, 2);
        EXPECT_EQ(seen.last_max_w, 8);
        EXPECT_EQ(seen.last_tracks[0], 3);
        EXPECT_EQ(seen.last_tracks[1], 10);
        EXPECT_EQ(seen.last_tracks[2], 20);
        EXPECT_NE(seen.last_record, probe.static_record()) << "the host passes its own copy";
        // A null track pointer shows that the host set its own trackbar values only in its copy.
        EXPECT_EQ(probe.static_record()->track, nullptr) << "the module's record is left alone";
        // All three frames have run by now, and the exit count has not moved; it moves only when
        // the module is destroyed at the end of this block.
        EXPECT_EQ(seen.exit_calls, exits_before) << "no exit while frames come";
    }
    EXPECT_EQ(probe.probe().exit_calls, exits_before + 1) << "exit called once at the end";
}

// Two explicit finish calls, then the destructor: the exit procedure must run once in all, not
// once per call.
TEST(ModuleCalls, ExitIsCalledOnceEvenWhenFinishedExplicitly) {
    const std::string path = fake_module_path("good");
    FakeProbe probe(path);
    const int32_t exits_before = probe.probe().exit_calls;
    {
        FilterModule module(path);
        module.finish();
        module.finish();
    }
    EXPECT_EQ(probe.probe().exit_calls, exits_before + 1);
}

TEST(ModuleCalls, AFailingFrameIsReportedWithItsNumber) {
    FilterModule module(fake_module_path("failing"));
    const tavrik::FrameFormat format = tavrik_cli_test::make_format(4, 4, tavrik::ChromaLayout::k420, 8);
    tavrik::FilterPipeline pipeline(module, format, 8);
    tavrik::Frame in, out;
    in.allocate(format);
    try {
        // The number passed to run, 41, is the one the error message must carry.
        pipeline.run(in, out, 41);
        ADD_FAILURE() << "accepted a failed frame";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("failed on frame 41"), std::string::npos) << e.what();
    }
}

TEST(ModuleExtension, ASeedReachesOnlyAModuleWhoseRecordHoldsSetSeed) {
    {
        const std::string path = fake_module_path("seedable");
        FakeProbe probe(path);
        FilterModule module(path);
        ASSERT_TRUE(module.can_seed());
        // Exactly one call must reach the module, and the full 32-bit value must arrive unchanged.
        module.set_seed(0xDEADBEEFu);
        EXPECT_EQ(probe.probe().seed_calls, 1);
        EXPECT_EQ(probe.probe().last_seed, 0xDEADBEEFu);
    }
    for (const char* kind : {"good", "old_extension"}) {
        FilterModule module(fake_module_path(kind));
        EXPECT_FALSE(module.can_seed()) << kind;
        try {
            module.set_seed(5);
            ADD_FAILURE() << kind << " took a seed";
        } catch (const tavrik::UsageError& e) {
            EXPECT_NE(std::string(e.what()).find("cannot take a seed"), std::string::npos) << e.what();
        }
    }
    FilterModule real(tavrik_cli_test::module_path());
    EXPECT_TRUE(real.can_seed()) << "the Linux module exports its extension record";
}

// Frames go in bands only through a module whose extension record holds
// both band functions; the others are driven through func_proc.
TEST(ModuleExtension, BandsOnlyThroughAModuleWhoseRecordHoldsBothBandFunctions) {
    // A temporary module is built for each kind and destroyed right after the check.
    for (const char* kind : {"good", "old_extension", "seedable"})
        EXPECT_FALSE(FilterModule(fake_module_path(kind)).can_filter_in_bands()) << kind;
    EXPECT_TRUE(FilterModule(tavrik_cli_test::module_path()).can_filter_in_bands())
        << "the Linux module's extension record holds begin_frame and apply_rows";
}

// A runner for the rebuilds reaches only a module whose record holds
// set_runner; lending one to another module changes nothing.
TEST(ModuleExtension, ARunnerReachesOnlyAModuleWhoseRecordHoldsSetRunner) {
    for (const char* kind : {"good", "old_extension", "seedable"}) {
        FilterModule module(fake_module_path(kind));
        EXPECT_FALSE(module.can_take_runner()) << kind;
        // Lending a null runner to a module that cannot take one must not throw, since an
        // exception here would fail the test.
        module.set_runner(nullptr);
    }
    EXPECT_TRUE(FilterModule(tavrik_cli_test::module_path()).can_take_runner());
}

}  // namespace
