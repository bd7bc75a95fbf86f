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
#include <thread>

#include "auf2_host.h"
#include "core/cpu_level.h"
#include "filter/frame_procedure.h"
#include "plugin_host.h"
#include "rgba/colour_conversion.h"
#include "stand_ins64.h"
#include "thread_stand_ins64.h"
#include "win_thread64.h"

namespace auf2_test {
namespace {

// The module's documented bound on the noise fields of all its effects.
constexpr size_t kFieldMemoryLimit = size_t{1} << 30;
// Fields are the module's only 64-byte aligned blocks.
constexpr size_t kFieldAlignment = 64;

struct Settings {
    int32_t mode;
    int32_t strength_y;
    int32_t strength_c;
};

Image random_image(int32_t width, int32_t height, uint32_t seed)
{
    Image image;
    image.width = width;
    image.height = height;
    image.bytes = tavrik_frei0r_test::random_frames(width, height, 1, seed)[0];
    return image;
}

// The filter library's answer for one frame of a record: the same
// conversion and frame procedure, unchanged image in mode 0 or when the
// field cannot be had.
struct ReferenceEffect {
    FilterRecord record;
    ~ReferenceEffect() { release_filter_memory(record); }

    Image frame(const Image& in, const Settings& s)
    {
        const TrackValues track{s.mode, s.strength_y, s.strength_c};
        const int32_t padded = static_cast<int32_t>(padded_width(in.width));
        if (s.mode == 0) {
            process_frame(record, track, FrameBuffer{nullptr, in.width, in.height, padded});
            return in;
        }
        std::vector<PIXEL_YC> records(static_cast<size_t>(padded) * in.height);
        rgba_frame_to_records(in.bytes.data(), in.width, in.height, records.data(), padded);
        if (process_frame(record, track, FrameBuffer{records.data(), in.width, in.height, padded}) == 0)
            return in;
        Image out = in;
        records_to_rgba_frame(records.data(), padded, in.width, in.height, in.bytes.data(), out.bytes.data(),
                              ColourPath::portable, colour_rule_for_mode(s.mode));
        return out;
    }
};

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
    EXPECT_EQ(table.flag, 1 | 8);  // an effect on objects, and a filter object
    EXPECT_EQ(text(table.name), u"tavrik");
    EXPECT_EQ(table.label, nullptr);
    EXPECT_EQ(text(table.information).rfind(u"tavrik ", 0), 0u);
    EXPECT_TRUE(host_->module().image().contains(table.func_proc_video, 1));
    EXPECT_EQ(table.func_proc_audio, nullptr);
    const char16_t* const names[3] = {u"MODE", u"強度Y", u"強度C"};
    const double maxima[3] = {7.0, 256.0, 256.0};
    for (int i = 0; i < 3; ++i) {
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
        double mode = random() % 8;
        double strength_y = random() % 257;
        double strength_c = random() % 257;
        if (random() % 5 == 0) {
            mode = odd_values[random() % 10];
            strength_y = odd_values[random() % 10];
        }
        auto slider = [](double value, int32_t maximum) {
            if (!(value > 0.0))
                return 0;
            return value >= maximum ? maximum : static_cast<int32_t>(std::floor(value + 0.5));
        };
        const Settings settings{slider(mode, 7), slider(strength_y, 256), slider(strength_c, 256)};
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

INSTANTIATE_TEST_SUITE_P(KernelLevels, Auf2Module, ::testing::ValuesIn(levels_of_this_processor()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace auf2_test
