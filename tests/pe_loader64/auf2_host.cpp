#include "auf2_host.h"

#include <cstring>

namespace auf2_test {

namespace {

// The frame being served to the module's calls of get/set_image_data.
struct ServedFrame {
    const HostObject* object = nullptr;
    FrameCall* call = nullptr;
};
ServedFrame served;

HOST_CALLBACK void get_image_data(uint8_t* buffer)
{
    FrameCall& call = *served.call;
    ++call.gets;
    std::memcpy(buffer, call.image.bytes.data(), call.image.bytes.size());
}

HOST_CALLBACK void set_image_data(uint8_t* buffer, int32_t width, int32_t height)
{
    FrameCall& call = *served.call;
    ++call.sets;
    if (width != served.object->width || height != served.object->height) {
        call.faults += " set_image_data with another size;";
        return;
    }
    std::memcpy(call.image.bytes.data(), buffer, call.image.bytes.size());
}

}  // namespace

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
    if ((init.result & 0xff) != 1 || !pe64::call_faults(init).empty()) {
        *error = "InitializePlugin failed:" + pe64::call_faults(init);
        return nullptr;
    }
    pe64::HostCall table = pe64::call_module(get_table);
    if (!pe64::call_faults(table).empty() || table.result == 0) {
        *error = "GetFilterPluginTable failed:" + pe64::call_faults(table);
        return nullptr;
    }
    host->table_ = reinterpret_cast<HostTable*>(table.result);
    return host;
}

Auf2Host::~Auf2Host()
{
    std::string faults;
    if (module_ && !uninitialized_)
        uninitialize(&faults);
}

bool Auf2Host::uninitialize(std::string* faults)
{
    uninitialized_ = true;
    const pe64::HostCall call = pe64::call_module(module_->export_address("UninitializePlugin"));
    *faults = pe64::call_faults(call);
    return faults->empty();
}

FrameCall Auf2Host::run(int64_t effect_id, const Image& image, double mode, double strength_y, double strength_c)
{
    track(0).value = mode;
    track(1).value = strength_y;
    track(2).value = strength_c;
    const HostScene scene{1920, 1080, 30, 1, 48000};
    HostObject object{};
    object.id = effect_id / 4;
    object.width = image.width;
    object.height = image.height;
    object.effect_id = effect_id;
    HostVideo video{&scene, &object, get_image_data, set_image_data, nullptr, nullptr};

    FrameCall call;
    call.image = image;
    served = ServedFrame{&object, &call};
    const pe64::HostCall made = pe64::call_module(table_->func_proc_video, pe64::word(&video));
    served = ServedFrame{};
    call.result = (made.result & 0xff) == 1;
    call.faults += pe64::call_faults(made);
    return call;
}

}  // namespace auf2_test
