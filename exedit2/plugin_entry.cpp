// The 64-bit module's entry points: the filter table with its three
// sliders, the per-frame procedure, and load and unload. Every call takes
// the module's lock: the host does not overlap calls, but may make them
// from different threads.
#include <windows.h>

#include "exedit2/effect_table.h"
#include "exedit2/host_interface.h"
#include "exedit2/track_settings.h"
#include "exedit2/video_frame.h"
#include "exedit2/worker_pool.h"

#ifndef TAVRIK_VERSION
#define TAVRIK_VERSION "?"
#endif
#define TAVRIK_WIDEN2(text) L##text
#define TAVRIK_WIDEN(text) TAVRIK_WIDEN2(text)

namespace {

// The sliders, all starting at 0 (off), as on the 32-bit module. The host
// writes each `value` before it calls the filter.
FILTER_ITEM_TRACK mode_slider{L"track", L"MODE", 0.0, 0.0, 7.0, 1.0};
FILTER_ITEM_TRACK luma_slider{L"track", L"強度Y", 0.0, 0.0, 256.0, 1.0};
FILTER_ITEM_TRACK chroma_slider{L"track", L"強度C", 0.0, 0.0, 256.0, 1.0};
void* items[] = {&mode_slider, &luma_slider, &chroma_slider, nullptr};

bool proc_video(FILTER_PROC_VIDEO* video);

FILTER_PLUGIN_TABLE filter_table{
    FILTER_FLAG_VIDEO | FILTER_FLAG_FILTER,
    L"tavrik",
    nullptr,
    L"tavrik " TAVRIK_WIDEN(TAVRIK_VERSION) L": grain (uniform or Gaussian noise) and temporal dither",
    items,
    proc_video,
    nullptr,
};

// Guards the table of records, the frame buffers and the worker pool.
SRWLOCK module_lock = SRWLOCK_INIT;
EffectTable effects;
FrameScratch scratch;

class LockHeld {
public:
    LockHeld() { AcquireSRWLockExclusive(&module_lock); }
    ~LockHeld() { ReleaseSRWLockExclusive(&module_lock); }
    LockHeld(const LockHeld&) = delete;
    LockHeld& operator=(const LockHeld&) = delete;
};

// Every frame returns true: a frame the filter could not work on (no
// memory) passes unchanged, which is no error for the host.
bool proc_video(FILTER_PROC_VIDEO* video)
{
    if (video == nullptr || video->object == nullptr)
        return true;
    LockHeld lock;
    const TrackValues track = track_values_from_sliders(mode_slider.value, luma_slider.value, chroma_slider.value);
    EffectRecord* effect = effects.use(video->object->effect_id);
    if (effect == nullptr)
        return true;
    // The worker threads start with the first frame the filter works on.
    const ParallelRunner* runner = track.mode != 0 ? start_worker_pool() : nullptr;
    filter_video_frame(*effect, track, *video, scratch, runner);
    effects.bound_field_memory(kFieldMemoryLimit, effect);
    return true;
}

} // namespace

#define TAVRIK_EXPORT extern "C" __declspec(dllexport)

TAVRIK_EXPORT FILTER_PLUGIN_TABLE* GetFilterPluginTable(void) { return &filter_table; }

TAVRIK_EXPORT bool InitializePlugin(DWORD /*host_version*/) { return true; }

TAVRIK_EXPORT void UninitializePlugin(void)
{
    LockHeld lock;
    effects.release_all();
    release_frame_scratch(scratch);
    stop_worker_pool();
}

// The module has no start-up work: on process attach it only turns off the
// per-thread notifications it has no use for.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/)
{
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(instance);
    return TRUE;
}
