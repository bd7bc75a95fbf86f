// A test host for tavrik.auf2 that plays the 64-bit editor's part inside
// the 64-bit loader: it loads the module, reads its filter table, writes
// the items' values into the module's items, makes and destroys effects
// and calls the per-frame procedure with an object's image, serving the
// image calls (auf2_scenario.h, shared with the Windows test host).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "auf2_records.h"
#include "auf2_scenario.h"
#include "windows_module64.h"

namespace auf2_test {

class Auf2Host : public ModuleCalls {
public:
    // Loads the module and calls InitializePlugin; null with a message in
    // `error` when that fails.
    static std::unique_ptr<Auf2Host> load(std::string* error);
    ~Auf2Host() override;

    HostTable& table() override { return *table_; }
    HostTrack& track(int index) const { return *static_cast<HostTrack*>(table_->items[index]); }
    HostSelect& mode_list() const { return *static_cast<HostSelect*>(table_->items[0]); }
    pe64::WindowsModule& module() { return *module_; }

    bool proc_video(HostVideo* video, std::string* faults) override;
    void* create(int64_t effect_id, std::string* faults) override;
    void destroy(int64_t effect_id, void* userdata, bool other_thread, std::string* faults) override;

    // One frame of effect `effect_id` on an 8-bit `image` with the given
    // item values, as an older host makes the call (no func_create, records
    // of 80 and 48 bytes), or with `userdata` as a newer host once create()
    // was called.
    FrameCall run(int64_t effect_id, const Image& image, int32_t mode, double strength_y, double strength_c,
                  void* userdata = nullptr, int32_t index = 0, int32_t num = 1);

    // Calls UninitializePlugin; true when the call kept the convention.
    bool uninitialize(std::string* faults);

private:
    std::unique_ptr<pe64::WindowsModule> module_;
    HostTable* table_ = nullptr;
    bool uninitialized_ = false;
    bool created_ = false;
};

}  // namespace auf2_test
