#include "media/av_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "common/error.h"

// Set only where the module's code is linked into the program itself.
extern "C" tavrik::AvLibrary* tavrik_av_library() __attribute__((weak));

namespace tavrik {

namespace {

std::atomic<bool> log_shown{false};

std::string module_path() {
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), PATH_MAX);
    if (n <= 0) return "./tavrik_av.so";
    const std::string exe(buffer.data(), static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/tavrik_av.so";
}

AvLibrary& load_module() {
    if (tavrik_av_library != nullptr) return *tavrik_av_library();
    const std::string path = module_path();
    const std::string fix = " (video files other than YUV4MPEG2 need it; install it beside tavrik)";
    if (access(path.c_str(), F_OK) != 0) throw Error("FFmpeg's module " + path + " not found" + fix);
    // Loaded once for the process and never closed. The module's own
    // undefined symbols (files/, common/) are the tool's, which it exports.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        throw Error("cannot load FFmpeg's module " + std::string(why ? why : path.c_str()) + fix);
    }
    dlerror();
    auto entry = reinterpret_cast<AvLibrary* (*)()>(dlsym(handle, "tavrik_av_library"));
    AvLibrary* library = entry != nullptr ? entry() : nullptr;
    if (library == nullptr) {
        dlclose(handle);
        throw Error("FFmpeg's module " + path + " is not tavrik's (no tavrik_av_library)" + fix);
    }
    return *library;
}

}  // namespace

AvLibrary& av_library() {
    // A failed load is tried again by the next call, and throws again.
    static AvLibrary& library = load_module();
    return library;
}

void show_libav_log(bool shown) { log_shown.store(shown); }

bool libav_log_shown() { return log_shown.load(); }

}  // namespace tavrik
