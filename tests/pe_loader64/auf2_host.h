// A test host for tavrik.auf2 that plays the 64-bit editor's part: it loads
// the module through the 64-bit loader, reads its filter table, writes the
// sliders' values into the module's items, and calls the per-frame
// procedure with an object's image, serving get_image_data and
// set_image_data. The host's records are written here from the published
// layout, independently of the module's own header.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "windows_module64.h"

namespace auf2_test {

#define HOST_CALLBACK __attribute__((ms_abi))

struct HostScene {
    int32_t width, height, rate, scale, sample_rate;
};

struct HostObject {
    int64_t id;
    int32_t frame, frame_total;
    double time, time_total;
    int32_t width, height;
    int64_t sample_index, sample_total;
    int32_t sample_num, channel_num;
    int64_t effect_id;
    int32_t flag;
};
static_assert(sizeof(HostObject) == 80, "object record is 80 bytes");

struct HostVideo {
    const HostScene* scene;
    const HostObject* object;
    HOST_CALLBACK void (*get_image_data)(uint8_t* buffer);
    HOST_CALLBACK void (*set_image_data)(uint8_t* buffer, int32_t width, int32_t height);
    void* get_image_texture2d;
    void* get_framebuffer_texture2d;
};

struct HostTrack {
    const char16_t* type;
    const char16_t* name;
    double value;
    double s, e, step;
};

struct HostTable {
    int32_t flag;
    const char16_t* name;
    const char16_t* label;
    const char16_t* information;
    void** items;
    void* func_proc_video;
    void* func_proc_audio;
};

// An RGBA image: width x height pixels of bytes R, G, B, A, rows packed.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> bytes;
};

// What one call of the per-frame procedure did.
struct FrameCall {
    bool result = false;
    int gets = 0;               // get_image_data calls
    int sets = 0;               // set_image_data calls
    Image image;                // the object's image afterwards
    std::string faults;         // calling-convention faults, wrong sizes
};

class Auf2Host {
public:
    // Loads the module and calls InitializePlugin; null with a message in
    // `error` when that fails.
    static std::unique_ptr<Auf2Host> load(std::string* error);
    ~Auf2Host();

    const HostTable& table() const { return *table_; }
    HostTrack& track(int index) const { return *static_cast<HostTrack*>(table_->items[index]); }
    pe64::WindowsModule& module() { return *module_; }

    // One frame of effect `effect_id` on `image` with the given slider
    // values, as the host makes the call.
    FrameCall run(int64_t effect_id, const Image& image, double mode, double strength_y, double strength_c);

    // Calls UninitializePlugin; true when the call kept the convention.
    bool uninitialize(std::string* faults);

private:
    std::unique_ptr<pe64::WindowsModule> module_;
    HostTable* table_ = nullptr;
    bool uninitialized_ = false;
};

}  // namespace auf2_test
