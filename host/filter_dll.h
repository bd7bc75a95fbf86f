// The host's plug-in interface, as this filter sees it: the frame record
// passed with every frame and the 35-word filter record that describes the
// filter to the host. Written from the host's documented record layouts; on
// 32-bit Windows every word is 4 bytes, so the filter record is 140 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/filter_types.h"

// The frame the host hands to the per-frame procedure. The filter reads
// ycp_edit, w, h and max_w only; nothing follows them here.
struct FILTER_PROC_INFO {
    int32_t flag;
    PIXEL_YC* ycp_edit;   // first pixel record of the frame, changed in place
    PIXEL_YC* ycp_temp;   // the host's scratch frame (unused by this filter)
    int32_t w;            // visible width in pixels
    int32_t h;            // height in rows
    int32_t max_w;        // row stride in pixel records
};

struct FILTER_DLL;

// Procedures the host calls; all use the C calling convention.
using FilterProcFn = int (*)(FILTER_DLL* fp, FILTER_PROC_INFO* fpip);
using FilterInitFn = int (*)(FILTER_DLL* fp);
using FilterExitFn = int (*)(FILTER_DLL* fp);
using FilterUpdateFn = int (*)(FILTER_DLL* fp, int32_t status);
using FilterWindowMessageFn = int (*)(void* window, uint32_t message, uintptr_t wparam,
                                      intptr_t lparam, void* edit, FILTER_DLL* fp);
using FilterSaveStartFn = int (*)(FILTER_DLL* fp, int32_t first, int32_t last, void* edit);
using FilterSaveEndFn = int (*)(FILTER_DLL* fp, void* edit);
using FilterIsSaveFrameFn = int (*)(FILTER_DLL* fp, void* edit, int32_t save_index, int32_t frame,
                                    int32_t fps, int32_t edit_flag, int32_t interlace);
using FilterProjectLoadFn = int (*)(FILTER_DLL* fp, void* edit, void* data, int32_t size);
using FilterProjectSaveFn = int (*)(FILTER_DLL* fp, void* edit, void* data, int32_t* size);
using FilterModifyTitleFn = int (*)(FILTER_DLL* fp, void* edit, int32_t frame, char* title,
                                    int32_t max_title);

// Flag word: the `information` word holds a valid string.
constexpr int32_t FILTER_FLAG_EX_INFORMATION = 0x00040000;

struct FILTER_DLL {
    int32_t flag;                              // word 0
    int32_t window_x;                          // word 1
    int32_t window_y;                          // word 2
    const char* name;                          // word 3
    int32_t track_n;                           // word 4
    const char* const* track_name;             // word 5
    const int32_t* track_default;              // word 6
    const int32_t* track_s;                    // word 7
    const int32_t* track_e;                    // word 8
    int32_t check_n;                           // word 9
    const char* const* check_name;             // word 10
    const int32_t* check_default;              // word 11
    FilterProcFn func_proc;                    // word 12
    FilterInitFn func_init;                    // word 13
    FilterExitFn func_exit;                    // word 14
    FilterUpdateFn func_update;                // word 15
    FilterWindowMessageFn func_window_message; // word 16
    int32_t* track;                            // word 17: current trackbar values, set by the host
    int32_t* check;                            // word 18
    void* ex_data;                             // word 19
    int32_t ex_data_size;                      // word 20
    const char* information;                   // word 21
    FilterSaveStartFn func_save_start;         // word 22
    FilterSaveEndFn func_save_end;             // word 23
    void* host_functions;                      // word 24
    void* window_handle;                       // word 25
    void* module_instance;                     // word 26
    void* ex_data_default;                     // word 27
    FilterIsSaveFrameFn func_is_save_frame;    // word 28
    FilterProjectLoadFn func_project_load;     // word 29
    FilterProjectSaveFn func_project_save;     // word 30
    FilterModifyTitleFn func_modify_title;     // word 31
    char* module_path;                         // word 32
    int32_t reserved[2];                       // words 33 and 34
};

#if UINTPTR_MAX == 0xFFFFFFFFu
// The host reads this record by its 32-bit layout: pin it down.
static_assert(sizeof(FILTER_DLL) == 140, "filter record is 35 words");
static_assert(offsetof(FILTER_DLL, func_proc) == 48, "func_proc is word 12");
static_assert(offsetof(FILTER_DLL, func_exit) == 56, "func_exit is word 14");
static_assert(offsetof(FILTER_DLL, track) == 68, "track is word 17");
static_assert(offsetof(FILTER_DLL, information) == 84, "information is word 21");
static_assert(offsetof(FILTER_PROC_INFO, ycp_edit) == 4, "ycp_edit at offset 4");
static_assert(offsetof(FILTER_PROC_INFO, w) == 12, "w at offset 12");
static_assert(offsetof(FILTER_PROC_INFO, h) == 16, "h at offset 16");
static_assert(offsetof(FILTER_PROC_INFO, max_w) == 20, "max_w at offset 20");
#endif

// The module's one export: the address of the filter's record.
#if defined(_WIN32)
#define TAVRIK_EXPORT __declspec(dllexport)
#else
#define TAVRIK_EXPORT __attribute__((visibility("default")))
#endif

extern "C" TAVRIK_EXPORT FILTER_DLL* GetFilterTable(void);
