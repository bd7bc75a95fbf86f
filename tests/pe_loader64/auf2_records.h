// The 64-bit editor's records as its test hosts build them, written from
// the published layout, independently of the module's
// exedit2/host_interface.h. Shared by the host inside the 64-bit PE loader
// (Linux) and the Windows test host run under wine64 (MinGW).
#pragma once

#include <cstddef>
#include <cstdint>

namespace auf2_test {

#define HOST_CALLBACK __attribute__((ms_abi))

struct HostScene {
    int32_t width, height, rate, scale, sample_rate;
};

// 104 bytes; a host older than the effect lifetimes has only the first 80
// (up to `flag`).
struct HostObject {
    int64_t id;
    int32_t frame, frame_total;
    double time, time_total;
    int32_t width, height;
    int64_t sample_index, sample_total;
    int32_t sample_num, channel_num;
    int64_t effect_id;
    int32_t flag;
    int32_t layer;
    int32_t index, num;
    int32_t frame_s, frame_e;
    int32_t effect_layer;
    int32_t reserved;
};
static_assert(sizeof(HostObject) == 104, "object record is 104 bytes");
static_assert(offsetof(HostObject, flag) == 72 && offsetof(HostObject, index) == 80 && offsetof(HostObject, num) == 84,
              "flag, index and num at 72, 80, 84");
constexpr size_t kOldObjectBytes = 80;

using GetImage = HOST_CALLBACK void (*)(uint8_t* buffer);
using SetImage = HOST_CALLBACK void (*)(uint8_t* buffer, int32_t width, int32_t height);
using GetResource = HOST_CALLBACK bool (*)(const char16_t* resource, void* buffer, int32_t width, int32_t height,
                                           int32_t pitch, int32_t format);
using SetResource = HOST_CALLBACK bool (*)(const char16_t* resource, const void* buffer, int32_t width,
                                           int32_t height, int32_t pitch, int32_t format);

// 304 bytes; an older host has only the first six words.
struct HostVideo {
    const HostScene* scene;
    const HostObject* object;
    GetImage get_image_data;
    SetImage set_image_data;
    void* get_image_texture2d;
    void* get_framebuffer_texture2d;
    void* unused1[25];
    GetResource get_image_resource_data;  // 248
    SetResource set_image_resource_data;  // 256
    void* unused2[2];
    void* userdata;                       // 280
    void* unused3[2];
};
static_assert(sizeof(HostVideo) == 304, "video record is 304 bytes");
static_assert(offsetof(HostVideo, get_image_resource_data) == 248 && offsetof(HostVideo, userdata) == 280,
              "resource calls at 248 and 256, userdata at 280");
constexpr size_t kOldVideoBytes = 48;

constexpr int32_t kFormatRgba16 = 11;
constexpr int32_t kFormatRgba8 = 28;

struct HostTrack {
    const char16_t* type;
    const char16_t* name;
    double value;
    double s, e, step;
};

struct HostSelectEntry {
    const char16_t* name;
    int32_t value;
};

struct HostSelect {
    const char16_t* type;
    const char16_t* name;
    int32_t value;
    const HostSelectEntry* list;
};
static_assert(sizeof(HostSelectEntry) == 16 && offsetof(HostSelect, list) == 24, "select layout");

struct HostTable {
    int32_t flag;
    const char16_t* name;
    const char16_t* label;
    const char16_t* information;
    void** items;
    void* func_proc_video;
    void* func_proc_audio;
    void* func_create;   // 56
    void* func_destroy;  // 64
};
static_assert(sizeof(HostTable) == 72, "filter table is nine words");

}  // namespace auf2_test
