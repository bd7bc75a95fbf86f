/*
 * Auf2Host loads the 64-bit module, calls InitializePlugin and then GetFilterPluginTable, and
 * keeps the table pointer that call returns. Every later call (proc_video, create, destroy) goes
 * through that table with pe64::call_module, and the faults each call reports are appended to the
 * caller's string. uninitialize calls UninitializePlugin once; the destructor calls it only if it
 * has not already run. create sets created_, and run forwards that flag, so after any create,
 * frames are played as a host with effect lifetimes plays them.
 */
#include "auf2_host.h"

#include <cstring>
#include <thread>

#include "win_thread64.h"

namespace auf2_test {

std::unique_ptr<Auf2Host> Auf2Host::load(std::string* error)
{
    std::unique_ptr<Auf2Host> host(new Auf2Host());
    host->module_ = pe64::WindowsModule::load(TAVRIK_WIN64_MODULE_PATH, error);
    if (!host->module_) {
        *error = std::string(TAVRIK_WIN64_MODULE_PATH) + ": " + *error +
                 " (build it with: cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake"
                 " && cmake --build build-win64)";
        return nullptr;
    }
    void* initialize = host->module_->export_address("InitializePlugin");
    void* get_table = host->module_->export_address("GetFilterPluginTable");
    if (!initialize || !get_table || !host->module_->export_address("UninitializePlugin")) {
        *error = "the module lacks one of its three exports";
        return nullptr;
    }
    // The host passes its version number; any value is accepted.
    pe64::HostCall init = pe64::call_module(initialize, 2003300);
    // Only the low byte is compared, so any upper bits left in the result are ignored.
    if ((init.result & 0xff) != 1 || !pe64::call_faults(init).empty()) {
        *error = "InitializePlugin failed:" + pe64::call_faults(init);
        return nullptr;
    }
    pe64::HostCall table = pe64::call_module(get_table);
    if (!pe64::call_faults(table).empty() || table.result == 0) {
        *error = "GetFilterPluginTable failed:" + pe64::call_faults(table);
        return nullptr;
    }
    // The table lives in the module; it stays usable only while the module is loaded.
    host->table_ = reinterpret_cast<HostTable*>(table.result);
    return host;
}

Auf2Host::~Auf2Host()
{
    // Faults from the destructor's UninitializePlugin are collected and dropped.
    std::string faults;
    if (module_ && !uninitialized_)
        uninitialize(&faults);
}

bool Auf2Host::uninitialize(std::string* faults)
{
    // The flag is set before the call, so a faulting UninitializePlugin is never repeated by the
    // destructor.
    uninitialized_ = true;
    const pe64::HostCall call = pe64::call_module(module_->export_address("UninitializePlugin"));
    *faults = pe64::call_faults(call);
    return faults->empty();
}

bool Auf2Host::proc_video(HostVideo* video, std::string* faults)
{
    const pe64::HostCall made = pe64::call_module(table_->func_proc_video, pe64::word(video));
    *faults += pe64::call_faults(made);
    return (made.result & 0xff) == 1;
}

void* Auf2Host::create(int64_t effect_id, std::string* faults)
{
    // Once set, the flag stays true for this host's lifetime.
    created_ = true;
    const pe64::HostCall made = pe64::call_module(table_->func_create, static_cast<uint64_t>(effect_id));
    *faults += pe64::call_faults(made);
    return reinterpret_cast<void*>(made.result);
}

void Auf2Host::destroy(int64_t effect_id, void* userdata, bool other_thread, std::string* faults)
{
    auto call = [&] {
        const pe64::HostCall made =
            pe64::call_module(table_->func_destroy, static_cast<uint64_t>(effect_id), pe64::word(userdata));
        *faults += pe64::call_faults(made);
    };
    if (!other_thread) {
        call();
        return;
    }
    // A fresh std::thread has no TEB behind %fs, so it prepares one before any module code runs;
    // on failure the message is appended and no call is made.
    std::thread other([&] {
        std::string error;
        if (!pe64::prepare_windows_thread(&error)) {
            *faults += " " + error;
            return;
        }
        call();
    });
    // The join keeps the by-reference captures of both lambdas valid.
    other.join();
}

FrameCall Auf2Host::run(int64_t effect_id, const Image& image, int32_t mode, double strength_y, double strength_c,
                        void* userdata, int32_t index, int32_t num)
{
    Step step;
    // The effect is stored as its difference from effect_id_of(0).
    step.effect = effect_id - effect_id_of(0);
    step.width = image.width;
    step.height = image.height;
    step.bits = image.bits;
    step.index = index;
    step.num = num;
    step.mode = mode;
    step.strength_y = strength_y;
    step.strength_c = strength_c;
    return play_frame(*this, step, created_, userdata, image);
}

}  // namespace auf2_test
