#include "host/filter_descriptor.h"

#include "host/host_procedures.h"

namespace {

// Trackbar labels in the host's code page (Shift-JIS): "MODE", then
// "strength Y" and "strength C" (the first two characters mean strength).
// The split literals keep the hex escape from swallowing the next letter.
const char kLabelMode[] = "MODE";
const char kLabelStrengthY[] = "\x8B\xAD\x93\x78" "Y";
const char kLabelStrengthC[] = "\x8B\xAD\x93\x78" "C";
const char* const kTrackLabels[3] = {kLabelMode, kLabelStrengthY, kLabelStrengthC};

const int32_t kTrackDefaults[3] = {0, 0, 0};
const int32_t kTrackMinimums[3] = {0, 0, 0};
const int32_t kTrackMaximums[3] = {7, 256, 256};

} // namespace

const char filter_information[] = "tavrik noise/dither v1";

FILTER_DLL filter_descriptor = {
    FILTER_FLAG_EX_INFORMATION, // flag
    0, 0,                       // window size
    "tavrik",                   // name
    3,                          // track_n
    kTrackLabels,
    kTrackDefaults,
    kTrackMinimums,
    kTrackMaximums,
    0,       // check_n: no check boxes
    nullptr, // check_name
    nullptr, // check_default
    filter_proc,
    nullptr, // func_init
    filter_exit,
    nullptr, // func_update
    nullptr, // func_window_message
    nullptr, // track: the host supplies it
    nullptr, // check
    nullptr, // ex_data
    0,       // ex_data_size
    filter_information,
    nullptr, nullptr,          // save start / end
    nullptr, nullptr, nullptr, // host functions, window, module instance
    nullptr,                   // ex_data_default
    nullptr, nullptr, nullptr, nullptr,
    nullptr, // module_path
    {0, 0},  // reserved
};

extern "C" TAVRIK_EXPORT FILTER_DLL* GetFilterTable(void) { return &filter_descriptor; }
