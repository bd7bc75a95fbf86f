/*
 * Drives the module through scenarios and acts as the host for its image calls. play_scenario
 * walks the steps: it keeps each effect's userdata from create and hands it to that effect's
 * frames. play_frame builds scene, object and video records; for an older host it copies a
 * shortened version of them to just before an inaccessible page. play_frame publishes the frame in
 * the file-wide `served` only for the length of proc_video, so the callbacks may run only inside
 * that call. They count gets and sets and add faults to the FrameCall instead of stopping the run.
 * Frame results are written as, and read back from, little-endian 32-bit fields.
 */
#include "auf2_scenario.h"

#include <cstring>
#include <map>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace auf2_test {

namespace {

// The frame being served to the module's image calls.
struct ServedFrame {
    const HostObject* object = nullptr;
    FrameCall* call = nullptr;
    bool refuse_deep = false;
};
// Shared by every callback and set by play_frame, so only one frame can be served at a time.
ServedFrame served;

bool right_size(int32_t width, int32_t height)
{
    // The size the module asks for must equal the object record's width and height; any other size
    // is added to the faults.
    if (width == served.object->width && height == served.object->height)
        return true;
    served.call->faults += " image call with another size;";
    return false;
}

HOST_CALLBACK void get_image_data(uint8_t* buffer)
{
    FrameCall& call = *served.call;
    ++call.gets;
    // The call is counted before the depth check, so a wrong-depth call still shows up in gets.
    if (call.image.bits != 8) {
        call.faults += " get_image_data on a 16-bit image;";
        return;
    }
    // Copies the whole image, so the module's buffer must hold width * height * 4 bytes.
    std::memcpy(buffer, call.image.bytes.data(), call.image.bytes.size());
}

HOST_CALLBACK void set_image_data(uint8_t* buffer, int32_t width, int32_t height)
{
    FrameCall& call = *served.call;
    ++call.sets;
    // Size is checked before depth, so a wrong size is reported even on a 16-bit image.
    if (!right_size(width, height))
        return;
    if (call.image.bits != 8) {
        call.faults += " set_image_data on a 16-bit image;";
        return;
    }
    std::memcpy(call.image.bytes.data(), buffer, call.image.bytes.size());
}

bool resource_call_fits(const char16_t* resource, int32_t width, int32_t height, int32_t pitch, int32_t format)
{
    FrameCall& call = *served.call;
    // A null resource is taken to mean the object itself.
    if (resource != nullptr && std::u16string(resource) != u"object") {
        call.faults += " a resource other than the object;";
        return false;
    }
    if (!right_size(width, height))
        return false;
    // RGBA16 uses 8 bytes per pixel and RGBA8 uses 4; any other format gives 0 and is a fault. A
    // 45-pixel row in RGBA16 must have a pitch of 360.
    const int32_t pixel_bytes = format == kFormatRgba16 ? 8 : format == kFormatRgba8 ? 4 : 0;
    if (pixel_bytes == 0 || pitch != width * pixel_bytes) {
        call.faults += " a format or pitch the test host does not serve;";
        return false;
    }
    // The host holds the image in one depth and refuses the other.
    return (format == kFormatRgba16) == (call.image.bits == 16) && !(served.refuse_deep && format == kFormatRgba16);
}

HOST_CALLBACK bool get_image_resource_data(const char16_t* resource, void* buffer, int32_t width, int32_t height,
                                           int32_t pitch, int32_t format)
{
    FrameCall& call = *served.call;
    // Counted even when refused. Refusing a known format of the other depth, or 16 bits under
    // refuse_deep, returns false without adding a fault.
    ++call.gets;
    if (!resource_call_fits(resource, width, height, pitch, format))
        return false;
    std::memcpy(buffer, call.image.bytes.data(), call.image.bytes.size());
    return true;
}

HOST_CALLBACK bool set_image_resource_data(const char16_t* resource, const void* buffer, int32_t width,
                                           int32_t height, int32_t pitch, int32_t format)
{
    FrameCall& call = *served.call;
    ++call.sets;
    if (!resource_call_fits(resource, width, height, pitch, format))
        return false;
    std::memcpy(call.image.bytes.data(), buffer, call.image.bytes.size());
    return true;
}

// Memory whose last `bytes` end where an inaccessible page begins, so a
// module that reads past an older host's records faults.
uint8_t* guarded_end(size_t bytes)
{
    // Four 64 KiB pages are mapped once and kept: pages 0 and 2 are writable, pages 1 and 3 cannot
    // be accessed.
    static uint8_t* pages = nullptr;
    const size_t page = 65536;
    if (pages == nullptr) {
#ifdef _WIN32
        pages = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        VirtualProtect(pages + page, page, PAGE_NOACCESS, &old);
        VirtualProtect(pages + 3 * page, page, PAGE_NOACCESS, &old);
#else
        pages = static_cast<uint8_t*>(
            mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(pages + page, page, PROT_NONE);
        mprotect(pages + 3 * page, page, PROT_NONE);
#endif
    }
    // Two slots: the object record's and the video record's.
    static int turn = 0;
    turn ^= 1;
    // Turn alternates between 1 and 0, so the first call of each pair ends at page 1 and the
    // second at page 3. play_frame asks twice per frame, giving the object and video records their
    // own slots. For 80 bytes the result is pages + 65536 - 80.
    return pages + (turn ? page : 3 * page) - bytes;
}

uint32_t next_random(uint32_t& state)
{
    // A linear congruential step. Dropping the low 8 bits leaves bits 8 to 15 of the state as the
    // byte the caller keeps.
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

}  // namespace

Image scenario_image(int32_t width, int32_t height, int32_t bits, uint32_t seed)
{
    Image image;
    image.width = width;
    image.height = height;
    image.bits = bits;
    // 4 bytes per pixel at 8 bits, 8 at 16: a 45x9 16-bit image has 3240 bytes.
    image.bytes.resize(static_cast<size_t>(width) * height * (bits == 16 ? 8 : 4));
    // The seed is spread by a multiply; the same seed gives the same bytes on both hosts and in
    // expected_frames.
    uint32_t state = seed * 2654435761u + 12345u;
    for (uint8_t& byte : image.bytes)
        byte = static_cast<uint8_t>(next_random(state));
    return image;
}

void set_items(HostTable& table, int32_t mode, double strength_y, double strength_c)
{
    // Assumes the table's items are, in order, a select followed by two tracks.
    static_cast<HostSelect*>(table.items[0])->value = mode;
    static_cast<HostTrack*>(table.items[1])->value = strength_y;
    static_cast<HostTrack*>(table.items[2])->value = strength_c;
}

FrameCall play_frame(ModuleCalls& calls, const Step& step, bool newer_host, void* userdata, const Image& image)
{
    set_items(calls.table(), step.mode, step.strength_y, step.strength_c);
    const HostScene scene{1920, 1080, 30, 1, 48000};
    HostObject object_record{};
    // Integer division makes effects 1 to 3 share object id 0, and effects 4 to 7 share id 1.
    object_record.id = step.effect / 4;
    object_record.width = step.width;
    object_record.height = step.height;
    object_record.effect_id = effect_id_of(step.effect);
    object_record.index = step.index;
    object_record.num = step.num;
    HostVideo video_record{};
    video_record.scene = &scene;
    video_record.get_image_data = get_image_data;
    video_record.set_image_data = set_image_data;
    video_record.get_image_resource_data = get_image_resource_data;
    video_record.set_image_resource_data = set_image_resource_data;
    video_record.userdata = userdata;

    HostObject* object = &object_record;
    HostVideo* video = &video_record;
    // An older host's records end at 80 and 48 bytes, so index and num (offsets 80 and 84), the
    // resource calls and userdata are not present. Reading them hits the inaccessible page.
    if (!newer_host) {
        // Only what an older host has, right before an inaccessible page.
        object = reinterpret_cast<HostObject*>(guarded_end(kOldObjectBytes));
        std::memcpy(static_cast<void*>(object), &object_record, kOldObjectBytes);
        video = reinterpret_cast<HostVideo*>(guarded_end(kOldVideoBytes));
        std::memcpy(static_cast<void*>(video), &video_record, kOldVideoBytes);
    }
    // Set after the copy because the video record copied above held a null object pointer.
    video->object = object;

    FrameCall call;
    call.image = image;
    served = ServedFrame{object, &call, step.refuse_deep};
    call.result = calls.proc_video(video, &call.faults);
    // Cleared so that a callback arriving outside proc_video dereferences null rather than a
    // finished call.
    served = ServedFrame{};
    return call;
}

std::vector<FrameCall> play_scenario(ModuleCalls& calls, const Scenario& scenario, std::string* faults)
{
    // operator[] gives a null userdata to an effect that was never created, as in the older
    // scenario, which has no create steps.
    std::map<int64_t, void*> userdata;
    std::vector<FrameCall> frames;
    for (const Step& step : scenario.steps) {
        switch (step.op) {
        case Step::Op::create:
            userdata[step.effect] = calls.create(effect_id_of(step.effect), faults);
            break;
        case Step::Op::destroy:
        case Step::Op::destroy_on_other_thread:
            calls.destroy(effect_id_of(step.effect), userdata[step.effect],
                          step.op == Step::Op::destroy_on_other_thread, faults);
            // Erased so a later create stores a fresh value and a frame after destroy gets null.
            userdata.erase(step.effect);
            break;
        case Step::Op::frame:
            frames.push_back(play_frame(calls, step, scenario.newer_host, userdata[step.effect],
                                        scenario_image(step.width, step.height, step.bits, step.seed)));
            break;
        }
    }
    return frames;
}

std::vector<Scenario> standard_scenarios()
{
    std::vector<Scenario> scenarios;
    uint32_t seed = 1;
    // Every frame step takes the next seed, so each frame gets its own image and the list is the
    // same on every run.
    auto frame = [&](int32_t effect, int32_t width, int32_t height, int32_t bits, int32_t mode, int32_t sy,
                     int32_t sc) {
        Step step;
        step.effect = effect;
        step.width = width;
        step.height = height;
        step.bits = bits;
        step.mode = mode;
        step.strength_y = sy;
        step.strength_c = sc;
        step.seed = seed++;
        return step;
    };
    auto op = [](Step::Op kind, int32_t effect) {
        Step step;
        step.op = kind;
        step.effect = effect;
        return step;
    };

    // An older host: effect ids only, each effect at its own size, modes
    // and strengths changing.
    Scenario older{"older host", false, {}};
    const int32_t modes[] = {5, 1, 1, 3, 0, 7, 2, 1, 6, 4, 5, 5};
    for (int i = 0; i < 12; ++i) {
        older.steps.push_back(frame(1, 19, 7, 8, modes[i], 40 + 10 * i, 200 - 10 * i));
        // Effect 2 reads the modes five places ahead of effect 1, and effect 3 (every other pass)
        // three places ahead. The scenario has 12 + 12 + 6 = 30 frames.
        older.steps.push_back(frame(2, 1, 1, 8, modes[(i + 5) % 12], 256, 17));
        if (i % 2 == 0)
            older.steps.push_back(frame(3, 37, 11, 8, modes[(i + 3) % 12], 90, 90));
    }
    scenarios.push_back(older);

    // A newer host.
    Scenario newer{"newer host", true, {}};
    for (int32_t effect = 1; effect <= 7; ++effect)
        newer.steps.push_back(op(Step::Op::create, effect));
    // Effect 5 is destroyed before it ever sees a frame.
    newer.steps.push_back(op(Step::Op::destroy, 5));
    for (int i = 0; i < 10; ++i) {
        const int32_t mode = modes[i];
        // A single object in 16 bits, one whose host refuses 16 bits.
        newer.steps.push_back(frame(1, 45, 9, 16, mode, 60, 120));
        Step refused = frame(2, 23, 6, 16, modes[(i + 1) % 12], 200, 30);
        // Built as 16-bit, then served as 8-bit with refuse_deep set, so a 16-bit request is
        // refused and only the 8-bit image is served.
        refused.bits = 8;
        refused.refuse_deep = true;
        newer.steps.push_back(refused);
        // A text of three characters, each part its own size, in 16 bits.
        for (int32_t part = 0; part < 3; ++part) {
            // Part sizes are 5x9, 12x8 and 19x7.
            Step step = frame(3, 5 + 7 * part, 9 - part, 16, modes[(i + 2) % 12], 128, 64);
            step.index = part;
            step.num = 3;
            newer.steps.push_back(step);
        }
        // Parts whose count the host does not know, in 8 bits.
        for (int32_t part = 0; part < 2; ++part) {
            Step step = frame(4, 11 + part, 4 + 3 * part, 8, modes[(i + 3) % 12], 100, 100);
            step.refuse_deep = true;
            step.index = part;
            step.num = 0;
            newer.steps.push_back(step);
        }
        if (i < 4)
            newer.steps.push_back(frame(6, 33, 3, 16, 1 + i % 2 * 4, 70, 70));
        if (i == 4)
            newer.steps.push_back(op(Step::Op::destroy_on_other_thread, 6));
        if (i == 6) {
            // Destroyed and made again: a fresh effect.
            newer.steps.push_back(op(Step::Op::destroy, 7));
            newer.steps.push_back(op(Step::Op::create, 7));
        }
        // Effect 7 has frames on both sides of its re-creation in pass 6, so its reference
        // restarts at generation 2.
        newer.steps.push_back(frame(7, 130, 5, 16, modes[(i + 4) % 12], 256, 256));
    }
    // Only effects still alive are destroyed, since 5 and 6 are already gone.
    for (int32_t effect : {1, 2, 3, 4, 7})
        newer.steps.push_back(op(Step::Op::destroy, effect));
    scenarios.push_back(newer);
    return scenarios;
}

namespace {

void put32(std::vector<uint8_t>* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// With fewer than 4 bytes left it fails and leaves *at where it was.
bool get32(const uint8_t** at, const uint8_t* end, uint32_t* value)
{
    if (end - *at < 4)
        return false;
    *value = 0;
    for (int i = 0; i < 4; ++i)
        *value |= static_cast<uint32_t>((*at)[i]) << (8 * i);
    *at += 4;
    return true;
}

}  // namespace

void append_frame_calls(const std::vector<FrameCall>& calls, std::vector<uint8_t>* out)
{
    // Layout: count, then per call seven words (result, gets, sets, width, height, bits, byte
    // count), the bytes, a fault length and the fault text.
    put32(out, static_cast<uint32_t>(calls.size()));
    for (const FrameCall& call : calls) {
        put32(out, call.result);
        put32(out, static_cast<uint32_t>(call.gets));
        put32(out, static_cast<uint32_t>(call.sets));
        put32(out, static_cast<uint32_t>(call.image.width));
        put32(out, static_cast<uint32_t>(call.image.height));
        put32(out, static_cast<uint32_t>(call.image.bits));
        put32(out, static_cast<uint32_t>(call.image.bytes.size()));
        out->insert(out->end(), call.image.bytes.begin(), call.image.bytes.end());
        put32(out, static_cast<uint32_t>(call.faults.size()));
        out->insert(out->end(), call.faults.begin(), call.faults.end());
    }
}

// On failure, calls may already hold the earlier entries and *at stays partway through the input.
bool read_frame_calls(const uint8_t** at, const uint8_t* end, std::vector<FrameCall>* calls)
{
    uint32_t count;
    if (!get32(at, end, &count))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        FrameCall call;
        uint32_t v[7];
        for (uint32_t& value : v)
            if (!get32(at, end, &value))
                return false;
        call.result = v[0] != 0;
        call.gets = static_cast<int>(v[1]);
        call.sets = static_cast<int>(v[2]);
        call.image.width = static_cast<int32_t>(v[3]);
        call.image.height = static_cast<int32_t>(v[4]);
        call.image.bits = static_cast<int32_t>(v[5]);
        // The stated byte count is checked against what is left before anything is copied.
        if (static_cast<size_t>(end - *at) < v[6])
            return false;
        call.image.bytes.assign(*at, *at + v[6]);
        *at += v[6];
        uint32_t fault_bytes;
        if (!get32(at, end, &fault_bytes) || static_cast<size_t>(end - *at) < fault_bytes)
            return false;
        call.faults.assign(reinterpret_cast<const char*>(*at), fault_bytes);
        *at += fault_bytes;
        calls->push_back(std::move(call));
    }
    return true;
}

}  // namespace auf2_test
