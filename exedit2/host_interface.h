// The 64-bit host's filter plug-in interface, as this filter sees it:
// written from the host's published record layouts (64-bit Windows calling
// convention, strings in UTF-16 wchar_t). Only the parts this filter uses
// are spelled out; the rest is reserved space of the documented size.
#pragma once

#include <cstddef>
#include <cstdint>

// One pixel as the host hands images over: bytes R, G, B, A.
struct PIXEL_RGBA {
    uint8_t r;
    uint8_t g;
    uint8_t b;
    uint8_t a;
};

struct SCENE_INFO {
    int32_t width;
    int32_t height;
    int32_t rate;
    int32_t scale;
    int32_t sample_rate;
};

// The object the filter is applied to, in the current frame. Hosts before
// the effect lifetimes (FILTER_FLAG_EFFECT_STATE) pass only the first 80
// bytes, up to `flag`; the rest is read only once the host has called
// func_create.
struct OBJECT_INFO {
    int64_t id;
    int32_t frame;
    int32_t frame_total;
    double time;
    double time_total;
    int32_t width;   // image size, in pixels
    int32_t height;
    int64_t sample_index;
    int64_t sample_total;
    int32_t sample_num;
    int32_t channel_num;
    int64_t effect_id;  // unique to one use of the filter inside one object
    int32_t flag;
    // The newer host's members.
    int32_t layer;
    int32_t index;  // which part of an object split into parts, from 0
    int32_t num;    // how many parts: 1 a single object, 0 unknown
    int32_t frame_s;
    int32_t frame_e;
    int32_t effect_layer;
    int32_t reserved;
};

// The first 80 bytes: all an older host's record holds.
constexpr size_t kOldObjectInfoBytes = 80;

// Image formats of the resource calls: 16-bit RGBA (four unsigned
// normalised 16-bit words, 0 to 65535) and 8-bit RGBA (PIXEL_RGBA).
constexpr int32_t IMAGE_FORMAT_RGBA16 = 11;
constexpr int32_t IMAGE_FORMAT_RGBA8 = 28;

// What the host passes with every video frame. Hosts before the effect
// lifetimes pass only the first six words; the rest (304 bytes in all) is
// read only once the host has called func_create.
struct FILTER_PROC_VIDEO {
    const SCENE_INFO* scene;
    const OBJECT_INFO* object;
    // Copies the object's image, width x height pixels in packed rows.
    void (*get_image_data)(PIXEL_RGBA* buffer);
    // Replaces the object's image.
    void (*set_image_data)(PIXEL_RGBA* buffer, int32_t width, int32_t height);
    // Direct3D textures of the image; this filter does not use them.
    void* (*get_image_texture2d)();
    void* (*get_framebuffer_texture2d)();
    void* reserved1[25];  // members this filter does not use
    // Copies a resource's image (L"object" or null: the current object)
    // into `buffer`, `pitch` bytes a row, in `format`; false when the host
    // cannot.
    bool (*get_image_resource_data)(const wchar_t* resource, void* buffer, int32_t width, int32_t height,
                                    int32_t pitch, int32_t format);
    // Replaces a resource's image; false when the host cannot.
    bool (*set_image_resource_data)(const wchar_t* resource, const void* buffer, int32_t width, int32_t height,
                                    int32_t pitch, int32_t format);
    void* reserved2[2];
    // What func_create returned for this effect.
    void* userdata;
    void* reserved3[2];
};

struct FILTER_PROC_AUDIO;

// A slider. The host writes `value` before every call of the filter.
struct FILTER_ITEM_TRACK {
    const wchar_t* type;  // L"track"
    const wchar_t* name;
    double value;
    const double s;     // minimum
    const double e;     // maximum
    const double step;  // 1.0, 0.1, 0.01 or 0.001
};

// A choice list item: `value` is the chosen entry's value; `list` ends
// with an entry whose name is null.
struct FILTER_ITEM_SELECT_ENTRY {
    const wchar_t* name;
    int32_t value;
};

struct FILTER_ITEM_SELECT {
    const wchar_t* type;  // L"select"
    const wchar_t* name;
    int32_t value;
    const FILTER_ITEM_SELECT_ENTRY* list;
};

// Flag bits of the filter table.
constexpr int32_t FILTER_FLAG_VIDEO = 1;    // an effect added to an object
constexpr int32_t FILTER_FLAG_AUDIO = 2;
constexpr int32_t FILTER_FLAG_INPUT = 4;    // the plug-in is a media object itself
constexpr int32_t FILTER_FLAG_FILTER = 8;   // also a filter object on what lies below it
// The host calls func_create and func_destroy for every effect.
constexpr int32_t FILTER_FLAG_EFFECT_STATE = 16;

struct FILTER_PLUGIN_TABLE {
    int32_t flag;
    const wchar_t* name;
    const wchar_t* label;  // menu group, or null for the default
    const wchar_t* information;
    void** items;          // null-terminated array of item records
    bool (*func_proc_video)(FILTER_PROC_VIDEO* video);
    bool (*func_proc_audio)(FILTER_PROC_AUDIO* audio);
    // With FILTER_FLAG_EFFECT_STATE: called when an effect is made (also
    // for an effect on no object); what it returns comes back in every
    // frame's `userdata`. func_destroy is called once every copy of the
    // effect, undo history included, is gone.
    void* (*func_create)(int64_t effect_id);
    void (*func_destroy)(int64_t effect_id, void* userdata);
};

#if defined(_WIN64)
// The host reads these records by their 64-bit layout: pin it down.
static_assert(sizeof(wchar_t) == 2, "the host's strings are UTF-16");
static_assert(offsetof(OBJECT_INFO, layer) == kOldObjectInfoBytes - 4, "an older host's record ends with flag");
static_assert(sizeof(OBJECT_INFO) == 104, "object record is 104 bytes");
static_assert(offsetof(OBJECT_INFO, layer) == 76, "layer at 76");
static_assert(offsetof(OBJECT_INFO, index) == 80, "index at 80");
static_assert(offsetof(OBJECT_INFO, num) == 84, "num at 84");
static_assert(offsetof(OBJECT_INFO, frame_s) == 88, "frame_s at 88");
static_assert(offsetof(OBJECT_INFO, frame_e) == 92, "frame_e at 92");
static_assert(offsetof(OBJECT_INFO, effect_layer) == 96, "effect_layer at 96");
static_assert(offsetof(OBJECT_INFO, frame) == 8, "frame at 8");
static_assert(offsetof(OBJECT_INFO, time) == 16, "time at 16");
static_assert(offsetof(OBJECT_INFO, width) == 32, "width at 32");
static_assert(offsetof(OBJECT_INFO, height) == 36, "height at 36");
static_assert(offsetof(OBJECT_INFO, sample_index) == 40, "sample_index at 40");
static_assert(offsetof(OBJECT_INFO, sample_num) == 56, "sample_num at 56");
static_assert(offsetof(OBJECT_INFO, effect_id) == 64, "effect_id at 64");
static_assert(offsetof(OBJECT_INFO, flag) == 72, "flag at 72");
static_assert(offsetof(FILTER_PROC_VIDEO, get_image_data) == 16, "get_image_data is the third word");
static_assert(offsetof(FILTER_PROC_VIDEO, set_image_data) == 24, "set_image_data is the fourth word");
static_assert(offsetof(FILTER_PROC_VIDEO, get_image_resource_data) == 248, "get_image_resource_data at 248");
static_assert(offsetof(FILTER_PROC_VIDEO, set_image_resource_data) == 256, "set_image_resource_data at 256");
static_assert(offsetof(FILTER_PROC_VIDEO, userdata) == 280, "userdata at 280");
static_assert(sizeof(FILTER_PROC_VIDEO) == 304, "video record is 304 bytes");
static_assert(sizeof(FILTER_ITEM_TRACK) == 48, "track item is six words");
static_assert(offsetof(FILTER_ITEM_SELECT, value) == 16, "select value at 16");
static_assert(offsetof(FILTER_ITEM_SELECT, list) == 24, "select list at 24");
static_assert(sizeof(FILTER_ITEM_SELECT_ENTRY) == 16, "select entry is 16 bytes");
static_assert(offsetof(FILTER_ITEM_TRACK, value) == 16, "value is the third word");
static_assert(sizeof(FILTER_PLUGIN_TABLE) == 72, "filter table is nine words");
static_assert(offsetof(FILTER_PLUGIN_TABLE, func_create) == 56, "func_create at 56");
static_assert(offsetof(FILTER_PLUGIN_TABLE, func_destroy) == 64, "func_destroy at 64");
static_assert(offsetof(FILTER_PLUGIN_TABLE, items) == 32, "items is the fifth word");
static_assert(offsetof(FILTER_PLUGIN_TABLE, func_proc_video) == 40, "func_proc_video is the sixth word");
#endif
