// tavrik.auf2 run through the 64-bit loader as the 64-bit editor runs it,
// once per kernel level this processor offers. Its output is compared with
// the frei0r plug-in of this build (one instance per effect, the same
// frames and settings) and with the filter library itself where frame
// sizes change, which a frei0r instance cannot follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <thread>

#include "auf2_host.h"
#include "auf2_references.h"
#include "core/cpu_level.h"
#include "filter/frame_procedure.h"
#include "plugin_host.h"
#include "rgba/colour_conversion.h"
#include "rgba/rgba16_conversion.h"
#include "stand_ins64.h"
#include "thread_stand_ins64.h"
#include "win_thread64.h"

namespace auf2_test {
namespace {

// The module's documented bound on the noise fields of all its effects.
constexpr size_t kFieldMemoryLimit = size_t{1} << 30;
// Fields are the module's only 64-byte aligned blocks.
constexpr size_t kFieldAlignment = 64;

Image random_image(int32_t width, int32_t height, uint32_t seed)
{
    Image image;
    image.width = width;
    image.height = height;
    image.bytes = tavrik_frei0r_test::random_frames(width, height, 1, seed)[0];
    return image;
}

std::vector<std::string> levels_of_this_processor()
{
    std::vector<std::string> levels;
    // The native build has the same levels as the 64-bit module.
    const int32_t highest = std::min(static_cast<int32_t>(supported_cpu_level()),
                                     static_cast<int32_t>(kHighestBuiltLevel));
    for (int32_t i = 0; i <= highest; ++i)
        levels.push_back(cpu_level_name(static_cast<CpuLevel>(i)));
    return levels;
}

class Auf2Module : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        setenv("TAVRIK_CPU", GetParam().c_str(), 1);
        std::printf("kernel level: %s\n", GetParam().c_str());
        pe64::module_heap().set_failure_policy(nullptr);
        std::string error;
        host_ = Auf2Host::load(&error);
        ASSERT_TRUE(host_) << error;
        // What the module's runtime holds from its start-up on is its own.
        for (const auto& block : pe64::module_heap().live())
            held_before_.insert(block.first);
    }

    void TearDown() override
    {
        pe64::module_heap().set_failure_policy(nullptr);
        if (host_) {
            std::string faults;
            EXPECT_TRUE(host_->uninitialize(&faults)) << faults;
        }
        host_.reset();
        unsetenv("TAVRIK_CPU");
        pe64::set_reported_processors(0);
        pe64::set_refuse_threads(false);
        EXPECT_EQ(pe64::module_heap().take_faults(), std::vector<std::string>{});
        pe64::LockRecord& lock = pe64::lock_record();
        EXPECT_EQ(lock.faults, std::vector<std::string>{});
        EXPECT_EQ(lock.held, 0);
        EXPECT_EQ(lock.acquired, lock.released);
    }

    FrameCall run(int64_t effect, const Image& image, const Settings& s)
    {
        FrameCall call = host_->run(effect, image, s.mode, s.strength_y, s.strength_c);
        EXPECT_TRUE(call.result) << "effect " << effect;
        EXPECT_EQ(call.faults, "") << "effect " << effect;
        return call;
    }

    // Blocks the module allocated since this test loaded and initialised it.
    std::vector<pe64::HeapBlock> blocks_since_load(size_t alignment) const
    {
        std::vector<pe64::HeapBlock> blocks;
        for (const auto& block : pe64::module_heap().live())
            if (!held_before_.count(block.first) && block.second.alignment == alignment)
                blocks.push_back(block.second);
        return blocks;
    }

    std::unique_ptr<Auf2Host> host_;
    std::set<uintptr_t> held_before_;
};

std::u16string text(const char16_t* string) { return string ? std::u16string(string) : std::u16string(u"(null)"); }

TEST_P(Auf2Module, TableAndSliders)
{
    const HostTable& table = host_->table();
    EXPECT_EQ(table.flag, 1 | 8 | 16);  // an effect on objects, a filter object, effect lifetimes
    EXPECT_EQ(text(table.name), u"tavrik");
    EXPECT_EQ(table.label, nullptr);
    EXPECT_EQ(text(table.information).rfind(u"tavrik ", 0), 0u);
    EXPECT_TRUE(host_->module().image().contains(table.func_proc_video, 1));
    EXPECT_EQ(table.func_proc_audio, nullptr);
    EXPECT_TRUE(host_->module().image().contains(table.func_create, 1));
    EXPECT_TRUE(host_->module().image().contains(table.func_destroy, 1));
    const HostSelect& mode = host_->mode_list();
    EXPECT_EQ(text(mode.type), u"select");
    EXPECT_EQ(text(mode.name), u"MODE");
    EXPECT_EQ(mode.value, 0);
    const char16_t* const mode_names[8] = {u"オフ", u"時間ディザ", u"一様ノイズ", u"一様ノイズ（横ペア）",
                                           u"一様ノイズ（2×2）", u"ガウスノイズ", u"ガウスノイズ（横ペア）",
                                           u"ガウスノイズ（2×2）"};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(text(mode.list[i].name), mode_names[i]) << i;
        EXPECT_EQ(mode.list[i].value, i);
    }
    EXPECT_EQ(mode.list[8].name, nullptr);
    const char16_t* const names[3] = {u"MODE", u"強度Y", u"強度C"};
    const double maxima[3] = {7.0, 256.0, 256.0};
    for (int i = 1; i < 3; ++i) {
        const HostTrack& track = host_->track(i);
        EXPECT_EQ(text(track.type), u"track") << i;
        EXPECT_EQ(text(track.name), names[i]) << i;
        EXPECT_EQ(track.value, 0.0) << i;
        EXPECT_EQ(track.s, 0.0) << i;
        EXPECT_EQ(track.e, maxima[i]) << i;
        EXPECT_EQ(track.step, 1.0) << i;
    }
    EXPECT_EQ(table.items[3], nullptr);
}

// Interleaved effects, each with its own size (1 x 1 and odd widths among
// them) and settings that change along the way: effect by effect the same
// bytes as one frei0r instance per effect given the same frames.
TEST_P(Auf2Module, MatchesTheFrei0rPluginEffectByEffect)
{
    struct Effect {
        int64_t id;
        int32_t width, height;
        Settings settings;
        f0r_instance_t frei0r = nullptr;
    };
    std::vector<Effect> effects = {{101, 1, 1, {2, 200, 100}}, {102, 7, 5, {5, 64, 64}},
                                   {103, 33, 17, {1, 0, 0}},   {104, 64, 36, {7, 256, 30}},
                                   {-5, 3, 40, {4, 17, 255}},  {1LL << 40, 130, 9, {3, 90, 0}}};
    const auto& frei0r = tavrik_frei0r_test::plugin();
    for (Effect& effect : effects) {
        effect.frei0r = frei0r.construct(effect.width, effect.height);
        ASSERT_NE(effect.frei0r, nullptr);
    }
    std::mt19937 random(17);
    pe64::reset_stand_in_calls();
    for (int step = 0; step < 90; ++step) {
        Effect& effect = effects[random() % effects.size()];
        if (random() % 4 == 0)
            effect.settings = Settings{static_cast<int32_t>(random() % 8), static_cast<int32_t>(random() % 257),
                                       static_cast<int32_t>(random() % 257)};
        const Image in = random_image(effect.width, effect.height, 1000 + step);
        double values[3] = {effect.settings.mode / 7.0, effect.settings.strength_y / 256.0,
                            effect.settings.strength_c / 256.0};
        for (int i = 0; i < 3; ++i)
            frei0r.set_param_value(effect.frei0r, &values[i], i);
        std::vector<uint8_t> expected(in.bytes.size());
        frei0r.update(effect.frei0r, step, reinterpret_cast<const uint32_t*>(in.bytes.data()),
                      reinterpret_cast<uint32_t*>(expected.data()));
        const FrameCall call = run(effect.id, in, effect.settings);
        ASSERT_EQ(call.image.bytes, expected) << "step " << step << ", effect " << effect.id << ", mode "
                                              << effect.settings.mode;
    }
    for (Effect& effect : effects)
        frei0r.destruct(effect.frei0r);
    // The module's kernels were chosen under the level this run names.
    const auto& asked = pe64::getenv_names();
    EXPECT_NE(std::find(asked.begin(), asked.end(), "TAVRIK_CPU"), asked.end());
}

// Sizes that change from call to call within an effect, fractional and
// out-of-range slider values, and calls from several threads: the same
// bytes as the filter library with one record per effect.
TEST_P(Auf2Module, MatchesTheFilterLibraryAsSizesChange)
{
    std::map<int64_t, ReferenceEffect> references;
    std::mt19937 random(29);
    std::string thread_error;
    const double odd_values[] = {-3.0, 0.49, 0.5, 2.5, 6.7, 7.2, 255.5, 256.0, 300.0, std::nan("")};
    for (int step = 0; step < 80; ++step) {
        const int64_t id = 7 + static_cast<int64_t>(random() % 4);
        const int32_t width = 1 + static_cast<int32_t>(random() % 70);
        const int32_t height = 1 + static_cast<int32_t>(random() % 40);
        int32_t mode = static_cast<int32_t>(random() % 8);
        double strength_y = random() % 257;
        double strength_c = random() % 257;
        if (random() % 5 == 0) {
            // A list value outside the list is clamped to it.
            mode = static_cast<int32_t>(random() % 3) == 0 ? -3 : random() % 2 ? 9 : mode;
            strength_y = odd_values[random() % 10];
        }
        auto slider = [](double value, int32_t maximum) {
            if (!(value > 0.0))
                return 0;
            return value >= maximum ? maximum : static_cast<int32_t>(std::floor(value + 0.5));
        };
        const Settings settings{std::clamp(mode, 0, 7), slider(strength_y, 256), slider(strength_c, 256)};
        const Image in = random_image(width, height, 5000 + step);
        const Image expected = references[id].frame(in, settings);
        FrameCall call;
        if (step % 3 == 2) {
            // The host may call from any of its threads, one call at a time.
            std::thread other([&] {
                if (!pe64::prepare_windows_thread(&thread_error))
                    return;
                call = host_->run(id, in, mode, strength_y, strength_c);
            });
            other.join();
            ASSERT_EQ(thread_error, "");
        } else {
            call = host_->run(id, in, mode, strength_y, strength_c);
        }
        EXPECT_TRUE(call.result);
        EXPECT_EQ(call.faults, "");
        ASSERT_EQ(call.image.bytes, expected.bytes) << "step " << step << ", effect " << id << ", " << width << "x"
                                                    << height << ", mode " << mode;
    }
}

// Frames of several bands (a short last band, one row per band at the
// widest, the 1024-row cap at the narrowest): the same bytes as the filter
// library on the whole frame, frame after frame in every mode, and the
// module never holds a whole frame of records, only the image and a band
// for each of its two workers.
TEST_P(Auf2Module, FramesInBandsMatchTheLibraryAndHoldOnlyABand)
{
    pe64::set_reported_processors(2);
    struct Case {
        int32_t width, height;
    };
    int64_t id = 300;
    for (const Case& size : {Case{4097, 10}, Case{17000, 3}, Case{1, 2500}, Case{333, 301}}) {
        ++id;
        ReferenceEffect reference;
        const size_t frame_records = static_cast<size_t>(padded_width(size.width)) * size.height * sizeof(PIXEL_YC);
        for (int32_t mode = 1; mode <= 7; ++mode) {
            const Image in = random_image(size.width, size.height, static_cast<uint32_t>(id * 10 + mode));
            const Settings settings{mode, 40 + 20 * mode, 200 - 20 * mode};
            const FrameCall call = run(id, in, settings);
            ASSERT_EQ(call.image.bytes, reference.frame(in, settings).bytes)
                << size.width << "x" << size.height << ", mode " << mode;
            for (const pe64::HeapBlock& block : blocks_since_load(0))
                EXPECT_LT(block.bytes, frame_records) << size.width << "x" << size.height;
        }
        // A fresh module for the next size: the buffers grow to the
        // largest frame seen and are not given back before unload.
        std::string faults;
        ASSERT_TRUE(host_->uninitialize(&faults)) << faults;
        std::string error;
        host_ = Auf2Host::load(&error);
        ASSERT_TRUE(host_) << error;
    }
}

// The worker pool: started by the first frame that filters, one helper
// thread fewer than the processors, the bands and rebuilds of 1080p frames
// done partly on the helpers with the bytes of one thread, and every thread
// stopped and every handle closed by UninitializePlugin. When no thread can
// be made, everything runs on the calling thread, with the same bytes.
TEST_P(Auf2Module, WorkerThreadsShareTheWorkAndStopAtUnload)
{
    for (const bool refused : {false, true}) {
        pe64::reset_thread_record();
        pe64::set_reported_processors(4);
        pe64::set_refuse_threads(refused);
        const Image in = random_image(1920, 1080, 5);
        run(1, in, Settings{0, 0, 0});
        EXPECT_EQ(pe64::thread_record().threads_made, 0) << "mode 0 starts no thread";
        ReferenceEffect reference;
        for (const Settings settings : {Settings{5, 120, 60}, Settings{5, 120, 60}, Settings{7, 30, 200},
                                        Settings{1, 40, 40}, Settings{2, 90, 10}, Settings{2, 90, 10}})
            ASSERT_EQ(run(1, in, settings).image.bytes, reference.frame(in, settings).bytes)
                << "mode " << settings.mode << (refused ? ", threads refused" : "");
        pe64::ThreadRecord during = pe64::thread_record();
        EXPECT_EQ(during.threads_made, refused ? 0 : 3);
        EXPECT_EQ(during.threads_refused, refused ? 1 : 0);
        EXPECT_EQ(during.threads_running, during.threads_made);
        std::string faults;
        ASSERT_TRUE(host_->uninitialize(&faults)) << faults;
        const pe64::ThreadRecord after = pe64::thread_record();
        EXPECT_EQ(after.threads_running, 0);
        EXPECT_EQ(after.handles_open, 0);
        EXPECT_EQ(after.faults, std::vector<std::string>{});
        if (!refused) {
            // Helpers block on their events between jobs: any CPU time they
            // used is tasks they ran.
            ASSERT_EQ(after.thread_cpu_seconds.size(), 3u);
            const double most = *std::max_element(after.thread_cpu_seconds.begin(), after.thread_cpu_seconds.end());
            EXPECT_GT(most, 0.002) << "no helper thread did a share of the work";
        }
        std::string error;
        host_ = Auf2Host::load(&error);
        ASSERT_TRUE(host_) << error;
    }
}

// Mode 0 neither reads nor writes the image and frees the field; the other
// modes never change alpha, and with both strengths at 0 the noise modes
// give back every byte.
TEST_P(Auf2Module, AlphaAndModeZeroAreExact)
{
    const Image in = random_image(37, 23, 77);
    for (int32_t mode = 1; mode <= 7; ++mode) {
        const FrameCall call = run(3, in, Settings{mode, 256, 256});
        EXPECT_EQ(call.gets, 1);
        EXPECT_EQ(call.sets, 1);
        ASSERT_EQ(call.image.bytes.size(), in.bytes.size());
        for (size_t i = 3; i < in.bytes.size(); i += 4)
            ASSERT_EQ(call.image.bytes[i], in.bytes[i]) << "mode " << mode << ", byte " << i;
        // Mode 1 has no fraction of a code to dither in 8-bit RGBA: it
        // leaves the frame as it is; every other mode changes it.
        if (mode == 1)
            EXPECT_EQ(call.image.bytes, in.bytes);
        else
            EXPECT_NE(call.image.bytes, in.bytes) << "mode " << mode;
        if (mode >= 2) {
            EXPECT_EQ(run(4, in, Settings{mode, 0, 0}).image.bytes, in.bytes) << "mode " << mode;
        }
    }
    EXPECT_FALSE(blocks_since_load(kFieldAlignment).empty());
    const FrameCall off = run(3, in, Settings{0, 256, 256});
    EXPECT_EQ(off.gets, 0);
    EXPECT_EQ(off.sets, 0);
    EXPECT_EQ(off.image.bytes, in.bytes);
    run(4, in, Settings{0, 0, 0});
    EXPECT_TRUE(blocks_since_load(kFieldAlignment).empty());
}

// Flat grey through every mode: the mean of R, G and B stays within 0.05
// code of the source's (noise rounds to the nearest code; mode 1 leaves the
// frame alone).
TEST_P(Auf2Module, FlatGreyKeepsItsMeanInEveryMode)
{
    Image grey;
    grey.width = 512;
    grey.height = 256;
    grey.bytes.assign(static_cast<size_t>(grey.width) * grey.height * 4, 128);
    for (int32_t mode = 0; mode <= 7; ++mode) {
        double sum[3] = {0, 0, 0};
        size_t pixels = 0;
        for (int frame = 0; frame < 3; ++frame) {
            const FrameCall call = run(6, grey, Settings{mode, 40, 20});
            ASSERT_EQ(call.image.bytes.size(), grey.bytes.size());
            for (size_t i = 0; i < call.image.bytes.size(); i += 4, ++pixels)
                for (int c = 0; c < 3; ++c)
                    sum[c] += call.image.bytes[i + c];
        }
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(sum[c] / pixels, 128.0, 0.05) << "mode " << mode << ", channel " << "RGB"[c];
    }
}

// A frame whose memory cannot be had (its noise field, or the buffer the
// image is copied into) passes unchanged, the call still succeeds, and the
// effect's state does not move on: its next frame is a fresh record's first.
TEST_P(Auf2Module, RefusedMemoryLeavesTheFrameAndTheStateAlone)
{
    const Settings settings{5, 120, 60};
    struct Case {
        const char* function;
        int32_t width, height;
    };
    int64_t id = 20;
    for (const Case& refused : {Case{"_aligned_malloc", 20, 11}, Case{"malloc", 41, 13}}) {
        ++id;
        const Image in = random_image(refused.width, refused.height, 99);
        const size_t field_bytes = 2 * static_cast<size_t>(refused.height) * padded_width(refused.width) * 6;
        const size_t image_bytes = in.bytes.size();
        pe64::module_heap().set_failure_policy([&](const char* function, size_t bytes) {
            return std::string(function) == refused.function && (bytes == field_bytes || bytes == image_bytes);
        });
        const FrameCall call = run(id, in, settings);
        EXPECT_EQ(call.image.bytes, in.bytes) << refused.function;
        EXPECT_EQ(call.sets, 0) << refused.function;
        pe64::module_heap().set_failure_policy(nullptr);
        ReferenceEffect fresh;
        EXPECT_EQ(run(id, in, settings).image.bytes, fresh.frame(in, settings).bytes) << refused.function;
    }
}

TEST_P(Auf2Module, UninitializeReleasesEveryBlock)
{
    int64_t id = 0;
    for (int32_t mode = 1; mode <= 7; ++mode)
        for (int32_t width : {1, 9, 64}) {
            ++id;
            run(id, random_image(width, 5 + mode, static_cast<uint32_t>(id)), Settings{mode, 100, 50});
        }
    EXPECT_EQ(blocks_since_load(kFieldAlignment).size(), 21u);
    EXPECT_FALSE(blocks_since_load(0).empty());  // records, the table, the frame buffers
    std::string faults;
    EXPECT_TRUE(host_->uninitialize(&faults)) << faults;
    EXPECT_TRUE(blocks_since_load(kFieldAlignment).empty());
    EXPECT_TRUE(blocks_since_load(0).empty());
    host_.reset();
}

// Many effects with large fields: after every frame the fields together
// hold at most the limit, and the ones released are those of the least
// recently used effects. An effect whose field went rebuilds it.
TEST_P(Auf2Module, FieldMemoryStaysWithinTheLimitLeastRecentlyUsedFirst)
{
    constexpr int kEffects = 12;
    auto field_bytes = [](int effect) {
        const size_t width = 4096, height = 2048 + 16 * static_cast<size_t>(effect);
        return 2 * height * width * sizeof(PIXEL_YC);
    };
    std::vector<int> use_order;  // least recent first
    std::set<int> holders;
    auto model_use = [&](int effect) {
        use_order.erase(std::remove(use_order.begin(), use_order.end(), effect), use_order.end());
        use_order.push_back(effect);
        holders.insert(effect);
        size_t total = 0;
        for (int holder : holders)
            total += field_bytes(holder);
        for (int oldest : use_order) {
            if (total <= kFieldMemoryLimit)
                break;
            if (oldest != effect && holders.count(oldest)) {
                holders.erase(oldest);
                total -= field_bytes(oldest);
            }
        }
    };
    std::vector<int> sequence;
    for (int effect = 0; effect < kEffects; ++effect)
        sequence.push_back(effect);
    for (int effect : {0, 5, 11, 1, 0})
        sequence.push_back(effect);
    Image in = random_image(4096, 1, 1);
    for (int effect : sequence) {
        in.height = 2048 + 16 * effect;
        in.bytes.assign(static_cast<size_t>(in.width) * in.height * 4, 0x80);
        const FrameCall call = run(1000 + effect, in, Settings{1, 0, 0});
        model_use(effect);
        std::multiset<size_t> expected, held;
        size_t total = 0;
        for (int holder : holders)
            expected.insert(field_bytes(holder));
        for (const pe64::HeapBlock& block : blocks_since_load(kFieldAlignment)) {
            held.insert(block.bytes);
            total += block.bytes;
        }
        EXPECT_LE(total, kFieldMemoryLimit) << "after effect " << effect;
        ASSERT_EQ(held, expected) << "after effect " << effect;
    }
    EXPECT_LT(holders.size(), static_cast<size_t>(kEffects));
}

// ---- a host that calls func_create ------------------------------------------

// Both host ages: an older host's records read only as far as they reach
// (the test host places them before an inaccessible page), a newer host's
// effects and parts each with their own record, 16-bit images, the 8-bit
// fallback, destroys (one on another thread, one of an effect that never
// saw a frame, one followed by a new effect with the same id): every frame
// equal to the frei0r plug-in (8-bit) or the filter library (16-bit).
TEST_P(Auf2Module, StandardScenariosMatchTheReferences)
{
    for (const Scenario& scenario : standard_scenarios()) {
        std::string faults;
        const std::vector<FrameCall> frames = play_scenario(*host_, scenario, &faults);
        EXPECT_EQ(faults, "") << scenario.name;
        EXPECT_EQ(compare_frames(scenario, frames), "") << scenario.name;
        if (scenario.newer_host) {
            // Every effect was destroyed: no field is left.
            EXPECT_TRUE(blocks_since_load(kFieldAlignment).empty());
        }
        // A fresh module for the next age: the age is the module's own.
        std::string uninit_faults;
        ASSERT_TRUE(host_->uninitialize(&uninit_faults)) << uninit_faults;
        std::string error;
        host_ = Auf2Host::load(&error);
        ASSERT_TRUE(host_) << error;
    }
}

// Each func_destroy gives back everything of its effect, whatever it held
// (every part's record and field), also from another thread; an effect
// that never saw a frame holds nothing.
TEST_P(Auf2Module, DestroyGivesBackEveryBlockOfTheEffect)
{
    std::string faults;
    const size_t at_start = blocks_since_load(0).size();
    void* idle = host_->create(1001, &faults);
    void* busy = host_->create(1002, &faults);
    ASSERT_NE(idle, nullptr);
    ASSERT_NE(busy, nullptr);
    for (int32_t mode : {5, 1, 3, 6})
        for (int32_t part = 0; part < 5; ++part)
            host_->run(1002, random_image(9 + part, 4, part), mode, 50, 50, busy, part, 5);
    EXPECT_FALSE(blocks_since_load(kFieldAlignment).empty());
    const size_t with_frames = blocks_since_load(0).size();
    host_->destroy(1002, busy, true, &faults);
    host_->destroy(1001, idle, false, &faults);
    EXPECT_EQ(faults, "");
    EXPECT_TRUE(blocks_since_load(kFieldAlignment).empty());
    // What stays is the module's own: the frame buffers, the worker pool,
    // the id table's slots.
    EXPECT_LT(blocks_since_load(0).size(), with_frames);
    EXPECT_LE(blocks_since_load(0).size(), at_start + 8);
}

// Parts of a split object: each part's grain is that of a single object of
// its size (a fresh record each), and a frame moves each part on once.
TEST_P(Auf2Module, EachPartIsItsOwnRecord)
{
    std::string faults;
    void* text = host_->create(1003, &faults);
    ReferenceEffect part_references[3];
    for (int frame = 0; frame < 4; ++frame)
        for (int32_t part = 0; part < 3; ++part) {
            const Image in = random_image(6 + 5 * part, 3 + part, static_cast<uint32_t>(frame * 3 + part));
            const Settings settings{frame < 2 ? 5 : 1, 100, 60};
            const FrameCall call = host_->run(1003, in, settings.mode, 100, 60, text, part, 3);
            EXPECT_EQ(call.faults, "");
            ASSERT_EQ(call.image.bytes, part_references[part].frame(in, settings).bytes)
                << "frame " << frame << ", part " << part;
        }
    host_->destroy(1003, text, false, &faults);
    EXPECT_EQ(faults, "");
}

// 16-bit images: alpha untouched in all 16 bits, mode 0 neither reads nor
// writes, and on flat grey no channel's mean moves by more than 0.05 of an
// 8-bit code in any mode, over a few frames; the grain as strong as on the
// 8-bit path.
TEST_P(Auf2Module, SixteenBitImagesKeepAlphaAndTheMean)
{
    std::string faults;
    void* state = host_->create(1004, &faults);
    double worst = 0;
    for (const uint16_t grey : {uint16_t{32896}, uint16_t{32768}, uint16_t{16000}, uint16_t{50000}}) {
        Image in;
        in.width = 512;
        in.height = 256;
        in.bits = 16;
        in.bytes.resize(static_cast<size_t>(in.width) * in.height * 8);
        auto* words = reinterpret_cast<uint16_t*>(in.bytes.data());
        for (size_t i = 0; i < in.bytes.size() / 2; ++i)
            words[i] = i % 4 == 3 ? static_cast<uint16_t>(i * 7919) : grey;
        for (int32_t mode = 0; mode <= 7; ++mode) {
            double sums[3] = {};
            constexpr int kFrames = 8;
            for (int frame = 0; frame < kFrames; ++frame) {
                const FrameCall call = host_->run(1004, in, mode, 32, 32, state);
                ASSERT_EQ(call.faults, "");
                EXPECT_EQ(call.gets, mode == 0 ? 0 : 1);
                const auto* out = reinterpret_cast<const uint16_t*>(call.image.bytes.data());
                for (size_t i = 0; i < in.bytes.size() / 2; ++i) {
                    if (i % 4 == 3)
                        ASSERT_EQ(out[i], words[i]) << "alpha, mode " << mode;
                    else
                        sums[i % 4] += out[i];
                }
            }
            for (int c = 0; c < 3; ++c) {
                const double mean = sums[c] / (static_cast<double>(kFrames) * in.width * in.height);
                worst = std::max(worst, std::fabs(mean - grey) / 257.0);
                EXPECT_LE(std::fabs(mean - grey) / 257.0, 0.05)
                    << "grey " << grey << ", mode " << mode << ", channel " << c << ": mean " << mean;
            }
        }
    }
    std::printf("largest move of a channel's mean on flat grey: %.4f codes\n", worst);
    // The same noise (a fresh record each) on the 8-bit and the 16-bit
    // path: the same standard deviation, in 8-bit codes.
    void* deep = host_->create(1005, &faults);
    Image flat8 = random_image(256, 128, 1);
    std::fill(flat8.bytes.begin(), flat8.bytes.end(), 128);
    Image flat16;
    flat16.width = 256;
    flat16.height = 128;
    flat16.bits = 16;
    flat16.bytes.resize(flat8.bytes.size() * 2);
    for (size_t i = 0; i < flat16.bytes.size() / 2; ++i)
        reinterpret_cast<uint16_t*>(flat16.bytes.data())[i] = 128 * 257;
    void* shallow = host_->create(2001, &faults);
    const FrameCall narrow = host_->run(2001, flat8, 5, 100, 0, shallow);
    const FrameCall wide = host_->run(1005, flat16, 5, 100, 0, deep);
    double narrow_square = 0, wide_square = 0;
    for (size_t i = 0; i < flat8.bytes.size(); i += 4) {
        const double n = narrow.image.bytes[i] - 128.0;
        const double w = (reinterpret_cast<const uint16_t*>(wide.image.bytes.data())[i] - 128.0 * 257) / 257.0;
        narrow_square += n * n;
        wide_square += w * w;
    }
    const double ratio = std::sqrt(wide_square / narrow_square);
    std::printf("16-bit grain / 8-bit grain: %.4f\n", ratio);
    EXPECT_NEAR(ratio, 1.0, 0.02) << "16-bit grain / 8-bit grain";
    host_->destroy(1004, state, false, &faults);
    host_->destroy(1005, deep, false, &faults);
    host_->destroy(2001, shallow, false, &faults);
    EXPECT_EQ(faults, "");
}

// A host whose image calls are null: the frame passes unchanged and the
// record does not move on.
TEST_P(Auf2Module, NullImageCallsPassTheFrame)
{
    class NullCalls : public ModuleCalls {
    public:
        explicit NullCalls(Auf2Host& host) : host_(host) {}
        HostTable& table() override { return host_.table(); }
        bool proc_video(HostVideo* video, std::string* faults) override
        {
            video->get_image_data = nullptr;
            video->set_image_data = nullptr;
            return host_.proc_video(video, faults);
        }
        void* create(int64_t id, std::string* faults) override { return host_.create(id, faults); }
        void destroy(int64_t id, void* userdata, bool other, std::string* faults) override
        {
            host_.destroy(id, userdata, other, faults);
        }

    private:
        Auf2Host& host_;
    };
    NullCalls null_calls(*host_);
    const Image in = random_image(21, 9, 3);
    Step step;
    step.effect = 7;
    step.width = in.width;
    step.height = in.height;
    step.mode = 5;
    step.strength_y = step.strength_c = 80;
    const FrameCall call = play_frame(null_calls, step, false, nullptr, in);
    EXPECT_TRUE(call.result);
    EXPECT_EQ(call.faults, "");
    EXPECT_EQ(call.image.bytes, in.bytes);
    ReferenceEffect fresh;
    EXPECT_EQ(run(effect_id_of(7), in, Settings{5, 80, 80}).image.bytes, fresh.frame(in, Settings{5, 80, 80}).bytes);
}

// One frame far larger than the others: its buffer is given back once the
// recent frames no longer need it, not kept until unload.
TEST_P(Auf2Module, AFarLargerFrameDoesNotKeepItsBuffer)
{
    // Its field is refused, so the frame costs only its image.
    const size_t big_bytes = size_t{4200} * 4200 * 4;
    Image big;
    big.width = big.height = 4200;
    big.bytes.assign(big_bytes, 7);
    pe64::module_heap().set_failure_policy(
        [](const char* function, size_t) { return std::string(function) == "_aligned_malloc"; });
    run(11, big, Settings{2, 10, 10});
    pe64::module_heap().set_failure_policy(nullptr);
    auto largest = [&] {
        size_t most = 0;
        for (const pe64::HeapBlock& block : blocks_since_load(0))
            most = std::max(most, block.bytes);
        return most;
    };
    EXPECT_GE(largest(), big_bytes);
    const Image small = random_image(64, 32, 2);
    for (int frame = 0; frame < 16; ++frame)
        run(11, small, Settings{2, 10, 10});
    EXPECT_LT(largest(), size_t{1} << 20);
}

// An older host never says an effect is gone: records of effects not seen
// for kStaleFrames frames are released, so many short-lived effects do not
// pile up.
TEST_P(Auf2Module, RecordsOfEffectsNotSeenForLongAreReleased)
{
    if (GetParam() != "scalar")
        GTEST_SKIP() << "the record table does not depend on the kernel level; run once";
    const Image pixel = random_image(1, 1, 4);
    constexpr int kEffects = 70000;
    for (int effect = 0; effect < kEffects; ++effect)
        host_->run(100000 + effect, pixel, 2, 10, 10);
    // At most kStaleFrames records (with their 1 x 1 fields) and the table.
    EXPECT_LT(blocks_since_load(0).size(), size_t{65536} + 64);
    EXPECT_LE(blocks_since_load(kFieldAlignment).size(), size_t{65536});
    // The most recent effect is still the same record: its next frame
    // continues its grain.
    ReferenceEffect continued;
    continued.frame(pixel, Settings{2, 10, 10});
    EXPECT_EQ(host_->run(100000 + kEffects - 1, pixel, 2, 10, 10).image.bytes,
              continued.frame(pixel, Settings{2, 10, 10}).bytes);
}

INSTANTIATE_TEST_SUITE_P(KernelLevels, Auf2Module, ::testing::ValuesIn(levels_of_this_processor()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace auf2_test
