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

// The object the filter is applied to, in the current frame.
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
};

// What the host passes with every video frame.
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

// Flag bits of the filter table.
constexpr int32_t FILTER_FLAG_VIDEO = 1;    // an effect added to an object
constexpr int32_t FILTER_FLAG_AUDIO = 2;
constexpr int32_t FILTER_FLAG_INPUT = 4;    // the plug-in is a media object itself
constexpr int32_t FILTER_FLAG_FILTER = 8;   // also a filter object on what lies below it

struct FILTER_PLUGIN_TABLE {
    int32_t flag;
    const wchar_t* name;
    const wchar_t* label;  // menu group, or null for the default
    const wchar_t* information;
    void** items;          // null-terminated array of item records
    bool (*func_proc_video)(FILTER_PROC_VIDEO* video);
    bool (*func_proc_audio)(FILTER_PROC_AUDIO* audio);
};

#if defined(_WIN64)
// The host reads these records by their 64-bit layout: pin it down.
static_assert(sizeof(wchar_t) == 2, "the host's strings are UTF-16");
static_assert(sizeof(OBJECT_INFO) == 80, "object record is 80 bytes");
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
static_assert(sizeof(FILTER_ITEM_TRACK) == 48, "track item is six words");
static_assert(offsetof(FILTER_ITEM_TRACK, value) == 16, "value is the third word");
static_assert(sizeof(FILTER_PLUGIN_TABLE) == 56, "filter table is seven words");
static_assert(offsetof(FILTER_PLUGIN_TABLE, items) == 32, "items is the fifth word");
static_assert(offsetof(FILTER_PLUGIN_TABLE, func_proc_video) == 40, "func_proc_video is the sixth word");
#endif
