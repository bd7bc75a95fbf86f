/*
 * Wraps a module opened with dlopen. The constructor checks and copies its filter record, points
 * the copy's trackbars at tracks_, and then calls func_init. Every per-frame entry point (process,
 * begin_frame, skip_frames) re-aims record_.track at tracks_ and arms exit_pending_. finish
 * therefore calls func_exit once after any use, and also once if nothing ran, because the flag
 * starts true. The extension features are guarded by can_* checks that need the extension record,
 * TAVRIK_EXTENSION_HAS for the field, and a non-null pointer. begin_frame, apply_rows and
 * skip_frames call through without that check, so callers test can_filter_in_bands or
 * can_skip_frames first.
 */
#include "pipeline/filter_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "common/arguments.h"
#include "common/error.h"

namespace tavrik {

std::string default_module_path() {
    std::vector<char> buffer(PATH_MAX + 1);
    // readlink writes no terminating NUL, so n alone bounds the string. A failure falls back to
    // the bare name, which the constructor then opens as ./tavrik.so.
    ssize_t n = readlink("/proc/self/exe", buffer.data(), PATH_MAX);
    if (n <= 0) return "tavrik.so";
    std::string exe(buffer.data(), static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    // /usr/bin/tavrik becomes /usr/bin/tavrik.so; a path without a slash uses the current
    // directory.
    return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/tavrik.so";
}

FilterModule::FilterModule(const std::string& path) : path_(path) {
    const std::string who = "module " + path;
    // Checking that the file exists first gives a missing module this hint instead of dlerror's
    // text.
    if (access(path.c_str(), F_OK) != 0)
        throw Error(who + " not found (build it, or point --module at tavrik.so)");
    // dlopen searches the library path for names without a slash; a path
    // given on the command line means that file.
    std::string open_path = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW resolves every symbol now, so unresolved ones fail here and not midway through a
    // frame. RTLD_LOCAL keeps the module's symbols out of later lookups.
    handle_ = dlopen(open_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        throw Error("cannot load " + who + ": " + (why ? why : "unknown error"));
    }
    try {
        using GetTableFn = FILTER_DLL* (*)();
        // Clears any error left over from earlier dl calls before dlsym.
        dlerror();
        void* symbol = dlsym(handle_, "GetFilterTable");
        if (symbol == nullptr) throw Error(who + " does not export GetFilterTable");
        FILTER_DLL* table = reinterpret_cast<GetTableFn>(symbol)();
        if (table == nullptr) throw Error(who + ": GetFilterTable returned no filter record");
        // Copied by value: later changes to track and check touch only this copy.
        record_ = *table;
        if (record_.track_n != 3)
            throw Error(who + " declares " + std::to_string(record_.track_n) +
                        " trackbars; this host drives a filter with exactly 3");
        if (!record_.track_name || !record_.track_default || !record_.track_s || !record_.track_e)
            throw Error(who + " declares trackbars without their labels, defaults or ranges");
        // Ranges are inclusive, so start equal to end is one allowed value. The defaults become
        // the starting values without a range check.
        for (int i = 0; i < 3; ++i) {
            if (record_.track_s[i] > record_.track_e[i])
                throw Error(who + ": trackbar " + std::to_string(i) + " has an empty range");
            tracks_[i] = record_.track_default[i];
        }
        if (record_.func_proc == nullptr) throw Error(who + " has no per-frame procedure (func_proc)");
        if (record_.func_exit == nullptr) throw Error(who + " has no exit procedure (func_exit)");
        // Optional: a module without it is a plain filter module.
        using GetExtensionFn = const TAVRIK_MODULE_EXTENSION* (*)();
        if (void* extension = dlsym(handle_, "GetTavrikExtension"))
            extension_ = reinterpret_cast<GetExtensionFn>(extension)();
    } catch (...) {
        dlclose(handle_);
        throw;
    }
    // Our copy of the record is the one the procedures get; it points at our
    // own trackbar values, never at the module's static record.
    record_.track = tracks_.data();
    record_.check = nullptr;
    // func_init is optional and runs once, after track points at tracks_.
    if (record_.func_init != nullptr) record_.func_init(&record_);
}

FilterModule::~FilterModule() {
    // func_exit must run while the module is still mapped, so finish comes before dlclose.
    finish();
    dlclose(handle_);
}

std::string FilterModule::track_label(int i) const {
    // i must be 0..2; a null label gives an empty string.
    const char* label = record_.track_name[i];
    return label ? std::string(label) : std::string();
}

void FilterModule::check_tracks(const std::array<int32_t, 3>& values,
                                const std::array<const char*, 3>& names) const {
    // Bounds are inclusive: with a range of 0..7, 7 passes and 8 throws, using the spelling in
    // names[i].
    for (int i = 0; i < 3; ++i)
        if (values[i] < track_min(i) || values[i] > track_max(i))
            throw UsageError(std::string(names[i]) + " takes " + whole_number_range(track_min(i), track_max(i)) +
                             " (not " + std::to_string(values[i]) + ")");
}

void FilterModule::set_tracks(const std::array<int32_t, 3>& values,
                              const std::array<const char*, 3>& names) {
    check_tracks(values, names);
    // Assigned only after all three values pass, so a rejected set leaves tracks_ as it was.
    tracks_ = values;
}

bool FilterModule::can_seed() const {
    return extension_ != nullptr && TAVRIK_EXTENSION_HAS(extension_, set_seed) && extension_->set_seed != nullptr;
}

void FilterModule::set_seed(uint32_t seed) {
    if (!can_seed())
        throw UsageError("module " + path_ + " cannot take a seed (it has no GetTavrikExtension with set_seed); "
                         "leave out --seed");
    extension_->set_seed(seed);
}

bool FilterModule::can_filter_in_bands() const {
    return extension_ != nullptr && TAVRIK_EXTENSION_HAS(extension_, apply_rows) &&
           extension_->begin_frame != nullptr && extension_->apply_rows != nullptr;
}

int FilterModule::begin_frame(int32_t w, int32_t h) {
    record_.track = tracks_.data();
    // Arms finish so func_exit follows this work.
    exit_pending_ = true;
    return extension_->begin_frame(&record_, w, h);
}

void FilterModule::apply_rows(PIXEL_YC* rows, int32_t max_w, int32_t first_row, int32_t end_row) const {
    extension_->apply_rows(rows, max_w, first_row, end_row);
}

bool FilterModule::can_show_window() const {
    return extension_ != nullptr && TAVRIK_EXTENSION_HAS(extension_, frame_window) &&
           extension_->frame_window != nullptr;
}

int FilterModule::frame_window(const PIXEL_YC*& window, int32_t& window_row) const {
    // A module without frame_window answers -1, like the dither, so the caller falls back to
    // apply_rows.
    if (!can_show_window()) return -1;
    return extension_->frame_window(&window, &window_row);
}

bool FilterModule::can_skip_frames() const {
    return extension_ != nullptr && TAVRIK_EXTENSION_HAS(extension_, skip_frames) && extension_->skip_frames != nullptr;
}

int FilterModule::skip_frames(int32_t w, int32_t h, int64_t count) {
    record_.track = tracks_.data();
    exit_pending_ = true;
    return extension_->skip_frames(&record_, w, h, static_cast<uint64_t>(count));
}

bool FilterModule::can_take_runner() const {
    return extension_ != nullptr && TAVRIK_EXTENSION_HAS(extension_, set_runner) && extension_->set_runner != nullptr;
}

void FilterModule::set_runner(const ParallelRunner* runner) {
    // A module without set_runner keeps whatever it had; nothing is thrown.
    if (can_take_runner()) extension_->set_runner(runner);
}

int FilterModule::process(PIXEL_YC* records, int32_t w, int32_t h, int32_t max_w) {
    // Value-initialised, so every field not set below is zero.
    FILTER_PROC_INFO info{};
    info.ycp_edit = records;
    info.ycp_temp = nullptr;  // the filter works in place and reads no scratch frame
    info.w = w;
    info.h = h;
    info.max_w = max_w;
    record_.track = tracks_.data();
    exit_pending_ = true;
    return record_.func_proc(&record_, &info);
}

void FilterModule::finish() {
    // Repeated calls do nothing until process, begin_frame or skip_frames arms the flag again.
    if (!exit_pending_) return;
    exit_pending_ = false;
    record_.func_exit(&record_);
}

}  // namespace tavrik
