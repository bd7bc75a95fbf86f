// The 64-bit module's entry points: the filter table with its items, the
// per-frame procedure, the effects' creation and destruction, and load and
// unload. Every call takes the module's lock: the host does not overlap
// frames, but may make its calls from different threads (func_destroy
// among them).
#include <windows.h>

#include "exedit2/effect_table.h"
#include "exedit2/host_interface.h"
#include "exedit2/track_settings.h"
#include "exedit2/video_frame.h"
#include "exedit2/worker_pool.h"

#include <cstdlib>
#include <new>

#ifndef TAVRIK_VERSION
#define TAVRIK_VERSION "?"
#endif
#define TAVRIK_WIDEN2(text) L##text
#define TAVRIK_WIDEN(text) TAVRIK_WIDEN2(text)

namespace {

// MODE as a list of named modes (the English names come with the language
// file of the package); the strengths are sliders. All start at 0 (off), as
// on the 32-bit module. The host writes each value before it calls the
// filter. The list keeps the item's name MODE, so a later version can still
// map values saved under it.
const FILTER_ITEM_SELECT_ENTRY mode_names[] = {
    {L"オフ", 0},
    {L"時間ディザ", 1},
    {L"一様ノイズ", 2},
    {L"一様ノイズ（横ペア）", 3},
    {L"一様ノイズ（2×2）", 4},
    {L"ガウスノイズ", 5},
    {L"ガウスノイズ（横ペア）", 6},
    {L"ガウスノイズ（2×2）", 7},
    {nullptr, 0},
};
FILTER_ITEM_SELECT mode_list{L"select", L"MODE", 0, mode_names};
FILTER_ITEM_TRACK luma_slider{L"track", L"強度Y", 0.0, 0.0, 256.0, 1.0};
FILTER_ITEM_TRACK chroma_slider{L"track", L"強度C", 0.0, 0.0, 256.0, 1.0};
void* items[] = {&mode_list, &luma_slider, &chroma_slider, nullptr};

bool proc_video(FILTER_PROC_VIDEO* video);
void* create_effect(int64_t effect_id);
void destroy_effect(int64_t effect_id, void* userdata);

FILTER_PLUGIN_TABLE filter_table{
    FILTER_FLAG_VIDEO | FILTER_FLAG_FILTER | FILTER_FLAG_EFFECT_STATE,
    L"tavrik",
    nullptr,
    L"tavrik " TAVRIK_WIDEN(TAVRIK_VERSION) L": grain (uniform or Gaussian noise) and temporal dither",
    items,
    proc_video,
    nullptr,
    create_effect,
    destroy_effect,
};

// Guards everything below.
SRWLOCK module_lock = SRWLOCK_INIT;
RecordRegistry registry;
// The records by effect id, for a host that never calls func_create.
RecordMap effects_by_id;
// The states func_create made and func_destroy has not taken back.
EffectState* live_states = nullptr;
// Set by the first func_create: the host is new enough for every newer
// record (the longer OBJECT_INFO and FILTER_PROC_VIDEO, the resource
// calls, userdata). Until then none of them is read.
bool newer_host = false;
FrameScratch scratch;

class LockHeld {
public:
    LockHeld() { AcquireSRWLockExclusive(&module_lock); }
    ~LockHeld() { ReleaseSRWLockExclusive(&module_lock); }
    LockHeld(const LockHeld&) = delete;
    LockHeld& operator=(const LockHeld&) = delete;
};

// The record of this frame: the part's within the effect's state on a
// newer host, the effect id's otherwise. Null when there is none to be had
// (no memory, or a userdata that is not one of ours).
EffectRecord* record_of(const FILTER_PROC_VIDEO& video)
{
    if (!newer_host)
        return registry.use(effects_by_id, video.object->effect_id);
    auto* state = static_cast<EffectState*>(video.userdata);
    if (state == nullptr || state->signature != kEffectStateSignature)
        return nullptr;
    // A single object, or a part whose count the host does not know, is
    // part `index` all the same; a negative index is taken as 0.
    const int32_t index = video.object->index;
    return registry.use(state->parts, index < 0 ? 0 : index);
}

// Every frame returns true: a frame the filter could not work on (no
// memory, no image calls) passes unchanged, which is no error for the host.
bool proc_video(FILTER_PROC_VIDEO* video)
{
    if (video == nullptr || video->object == nullptr)
        return true;
    LockHeld lock;
    const TrackValues track = track_values_from_items(mode_list.value, luma_slider.value, chroma_slider.value);
    EffectRecord* effect = record_of(*video);
    if (effect == nullptr)
        return true;
    // The worker threads start with the first frame the filter works on.
    const ParallelRunner* runner = track.mode != 0 ? start_worker_pool() : nullptr;
    filter_video_frame(*effect, track, *video, newer_host, scratch, runner);
    registry.after_frame(effect, kFieldMemoryLimit);
    bound_frame_scratch(scratch);
    return true;
}

void* create_effect(int64_t effect_id)
{
    LockHeld lock;
    newer_host = true;
    void* memory = std::malloc(sizeof(EffectState));
    if (memory == nullptr)
        return nullptr;
    auto* state = new (memory) EffectState;
    state->signature = kEffectStateSignature;
    state->effect_id = effect_id;
    state->next = live_states;
    if (live_states != nullptr)
        live_states->previous = state;
    live_states = state;
    return state;
}

void release_state(EffectState* state)
{
    registry.release_map(state->parts);
    (state->previous ? state->previous->next : live_states) = state->next;
    if (state->next != nullptr)
        state->next->previous = state->previous;
    state->signature = 0;
    state->~EffectState();
    std::free(state);
}

void destroy_effect(int64_t /*effect_id*/, void* userdata)
{
    LockHeld lock;
    auto* state = static_cast<EffectState*>(userdata);
    if (state == nullptr || state->signature != kEffectStateSignature)
        return;
    release_state(state);
}

} // namespace

#define TAVRIK_EXPORT extern "C" __declspec(dllexport)

TAVRIK_EXPORT FILTER_PLUGIN_TABLE* GetFilterPluginTable(void) { return &filter_table; }

TAVRIK_EXPORT bool InitializePlugin(DWORD /*host_version*/) { return true; }

TAVRIK_EXPORT void UninitializePlugin(void)
{
    LockHeld lock;
    while (live_states != nullptr)
        release_state(live_states);
    registry.release_map(effects_by_id);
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
