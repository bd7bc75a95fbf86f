// A 64-bit Windows DLL loaded into this process as Windows loads it:
// mapped away from its preferred base and relocated, bound to the
// stand-ins, its static TLS block in place behind the thread environment
// block, its TLS callbacks and entry point called with process attach.
// Destroying the object detaches and unmaps it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host_call64.h"
#include "pe_image64.h"

namespace pe64 {

class WindowsModule {
public:
    static std::unique_ptr<WindowsModule> load(const std::string& path, std::string* error);
    static std::unique_ptr<WindowsModule> load_bytes(const std::vector<uint8_t>& file, std::string* error);
    ~WindowsModule();

    const MappedImage& image() const { return *image_; }
    void* export_address(const std::string& name) const { return image_->export_address(name); }

    // Process detach: TLS callbacks, then the entry point. Returns the
    // entry point's result; faults of the calls are appended to `faults`.
    uint64_t detach(std::string* faults);

private:
    WindowsModule() = default;
    bool attach(std::string* error);
    // Calls a (handle, reason, reserved) procedure of the module.
    HostCall notify(uintptr_t procedure, uint32_t reason);

    std::unique_ptr<MappedImage> image_;
    void* tls_block_ = nullptr;
    int tls_index_ = -1;
    bool attached_ = false;
};

constexpr uint32_t kProcessDetach = 0;
constexpr uint32_t kProcessAttach = 1;

// Argument word for a pointer.
inline uint64_t word(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

}  // namespace pe64
