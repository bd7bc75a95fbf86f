// A Windows DLL loaded into this process as Windows loads it: mapped,
// relocated, bound to the stand-ins, its static TLS block in place behind
// the thread environment block, its TLS callbacks and entry point called
// with process attach. Destroying the object detaches and unmaps it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "host_call.h"
#include "pe_image.h"

namespace pe {

class WindowsModule {
public:
    static std::unique_ptr<WindowsModule> load(const std::string& path, std::string* error);
    static std::unique_ptr<WindowsModule> load_bytes(const std::vector<uint8_t>& file, std::string* error);
    ~WindowsModule();

    const MappedImage& image() const { return *image_; }
    void* export_address(const std::string& name) const { return image_->export_address(name); }
    void* tls_block() const { return tls_block_; }
    int tls_index() const { return tls_index_; }

    // Process detach: TLS callbacks, then the entry point. Returns the
    // entry point's result; faults of the calls are appended to `faults`.
    uint32_t detach(std::string* faults);

    // A cdecl call of module code with the foreign host's conditions; the
    // returned record holds the result and what the callee left behind.
    static HostCall call(void* function, std::initializer_list<uint32_t> args,
                         uint32_t misalign = next_misalignment());

private:
    WindowsModule() = default;
    bool attach(std::string* error);
    // Calls a stdcall (handle, reason, reserved) procedure of the module.
    HostCall notify(uintptr_t procedure, uint32_t reason);

    std::unique_ptr<MappedImage> image_;
    void* tls_block_ = nullptr;
    int tls_index_ = -1;
    bool attached_ = false;
};

constexpr uint32_t kProcessDetach = 0;
constexpr uint32_t kProcessAttach = 1;

// Argument word for a pointer.
inline uint32_t word(const void* pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }

}  // namespace pe
