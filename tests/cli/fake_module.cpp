// Stand-in filter modules for testing the host's loading checks and its
// calling conventions. One source, built several times; the FAKE_* macros
// choose what is wrong (or slow) with each build. The well-formed one adds the luma
// and chroma trackbar values to its samples and counts the calls it gets.
#include <time.h>

#include "fake_probe.h"
#include "host/filter_dll.h"
#include "host/module_extension.h"

#ifndef FAKE_TRACK_COUNT
#define FAKE_TRACK_COUNT 3
#endif
#ifndef FAKE_PROC_RESULT
#define FAKE_PROC_RESULT 1
#endif

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

FakeModuleProbe probe;

const char* const track_names[3] = {"MODE", "\x8B\xAD\x93\x78" "Y", "\x8B\xAD\x93\x78" "C"};
const int32_t track_default[3] = {0, 5, 6};
const int32_t track_min[3] = {0, 0, 0};
const int32_t track_max[3] = {7, 256, 256};

#ifdef FAKE_ONE_THREAD
// Fails every call made from another thread than the first call's, as a
// filter that keeps per-thread state would misbehave.
#include <pthread.h>
bool called_before = false;
pthread_t first_caller;
bool same_thread_as_before() {
    if (!called_before) {
        called_before = true;
        first_caller = pthread_self();
    }
    return pthread_equal(first_caller, pthread_self()) != 0;
}
#else
bool same_thread_as_before() { return true; }
#endif

// Adds trackbar 1 to every visible luma sample and trackbar 2 to both chroma
// samples, then stamps the call number on the first luma sample of every
// row, so the tests see values, visible area and call order.
[[maybe_unused]] int fake_proc(FILTER_DLL* fp, FILTER_PROC_INFO* fpip) {
    ++probe.proc_calls;
    probe.last_w = fpip->w;
    probe.last_h = fpip->h;
    probe.last_max_w = fpip->max_w;
    probe.last_record = fp;
    for (int i = 0; i < 3; ++i) probe.last_tracks[i] = fp->track[i];
#ifdef FAKE_PROC_SLEEP_MS
    // A slow filter, so that a run can be caught in the middle.
    const timespec pause{0, FAKE_PROC_SLEEP_MS * 1000000L};
    nanosleep(&pause, nullptr);
#endif
    for (int32_t y = 0; y < fpip->h; ++y) {
        PIXEL_YC* row = fpip->ycp_edit + static_cast<int64_t>(y) * fpip->max_w;
        for (int32_t x = 0; x < fpip->w; ++x) {
            row[x].y = static_cast<int16_t>(row[x].y + fp->track[1]);
            row[x].cb = static_cast<int16_t>(row[x].cb + fp->track[2]);
            row[x].cr = static_cast<int16_t>(row[x].cr + fp->track[2]);
        }
        row[0].y = static_cast<int16_t>(probe.proc_calls * 100);
    }
    return same_thread_as_before() ? FAKE_PROC_RESULT : 0;
}

[[maybe_unused]] int fake_exit(FILTER_DLL*) {
    ++probe.exit_calls;
    return same_thread_as_before() ? 1 : 0;
}

FILTER_DLL make_record() {
    FILTER_DLL r{};
    r.flag = FILTER_FLAG_EX_INFORMATION;
    r.name = "fake";
    r.track_n = FAKE_TRACK_COUNT;
    r.track_name = track_names;
    r.track_default = track_default;
    r.track_s = track_min;
    r.track_e = track_max;
#ifndef FAKE_NO_PROC
    r.func_proc = fake_proc;
#endif
#ifndef FAKE_NO_EXIT
    r.func_exit = fake_exit;
#endif
    r.information = "fake module for tests";
    return r;
}
FILTER_DLL record = make_record();

}  // namespace

#ifndef FAKE_NO_ENTRY
FILTER_DLL* GetFilterTable(void) {
#ifdef FAKE_NULL_TABLE
    return nullptr;
#else
    return &record;
#endif
}
#endif

#ifdef FAKE_EXTENSION_SIZE
// The extension record, FAKE_EXTENSION_SIZE bytes long as it says: a short
// one stands for an older module that has fewer fields.
namespace {
void fake_set_seed(uint32_t seed) {
    ++probe.seed_calls;
    probe.last_seed = seed;
}
#ifdef FAKE_SKIP_FRAMES
// Passes over frames as a module in modes 2 to 7 does: nothing to change
// in a stand-in, and the next frame is the one the host asked for.
int fake_skip_frames(FILTER_DLL*, int32_t, int32_t, uint64_t) { return 1; }
#else
constexpr int (*fake_skip_frames)(FILTER_DLL*, int32_t, int32_t, uint64_t) = nullptr;
#endif
const TAVRIK_MODULE_EXTENSION extension = {FAKE_EXTENSION_SIZE, fake_set_seed,   nullptr, nullptr,
                                           nullptr,             fake_skip_frames, nullptr};
}  // namespace
FAKE_EXPORT const TAVRIK_MODULE_EXTENSION* GetTavrikExtension(void) { return &extension; }
#endif

FAKE_EXPORT const FakeModuleProbe* fake_probe() { return &probe; }
FAKE_EXPORT const FILTER_DLL* fake_static_record() { return &record; }
