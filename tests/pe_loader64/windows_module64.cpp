#include "windows_module64.h"

#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "stand_ins64.h"
#include "win_thread64.h"

namespace pe64 {

namespace {

// A fault inside module code is reported with its place in the module
// (RVA and section), which a bare "segmentation fault" does not give; then
// the fault is taken again with the default action, so the process still
// dies by the signal (which the alignment tests expect).
void report_fault(int signal_number, siginfo_t*, void* context)
{
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
    const uint64_t rip = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
    const uint64_t rsp = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
    char text[256];
    int length;
    // RIP is looked up among the registered images; inside one it is printed as an offset from the
    // image base with the section name.
    if (const MappedImage* image = image_containing(reinterpret_cast<void*>(rip))) {
        const Section* section = image->section_at(reinterpret_cast<void*>(rip));
        length = std::snprintf(text, sizeof text,
                               "\n*** signal %d in module code at RVA 0x%llx (%s), stack pointer 0x%llx\n",
                               signal_number, static_cast<unsigned long long>(rip - word(image->base())),
                               section ? section->name.c_str() : "?", static_cast<unsigned long long>(rsp));
    } else {
        length = std::snprintf(text, sizeof text, "\n*** signal %d at 0x%llx, outside every loaded module\n",
                               signal_number, static_cast<unsigned long long>(rip));
    }
    // Built with snprintf into a stack buffer and written with write(2) on the raw descriptor, not
    // through stdio.
    if (length > 0 && write(STDERR_FILENO, text, static_cast<size_t>(length)) < 0)
        return;
}

void install_fault_report()
{
    // Installed once per process; later loads skip it.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    struct sigaction action {};
    action.sa_sigaction = report_fault;
    // SA_RESETHAND restores the default action on entry, so when the handler returns the faulting
    // instruction runs again and kills the process by the same signal; SA_NODEFER leaves that
    // signal unblocked for the retry.
    action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGSEGV, SIGBUS, SIGILL, SIGFPE})
        sigaction(signal_number, &action, nullptr);
}

}  // namespace

std::unique_ptr<WindowsModule> WindowsModule::load(const std::string& path, std::string* error)
{
    std::vector<uint8_t> file;
    if (!read_file(path, &file, error))
        return nullptr;
    return load_bytes(file, error);
}

std::unique_ptr<WindowsModule> WindowsModule::load_bytes(const std::vector<uint8_t>& file, std::string* error)
{
    // The TEB must be behind %gs before any module code runs, which attach below does.
    if (!prepare_windows_thread(error))
        return nullptr;
    install_fault_report();
    std::unique_ptr<WindowsModule> module(new WindowsModule());
    module->image_ = MappedImage::load(file, [](const ImportRef& ref) { return find_stand_in(ref); }, error);
    if (!module->image_)
        return nullptr;
    if (!module->image_->is_dll()) {
        *error = "the file is not a DLL";
        return nullptr;
    }
    if (!module->image_->protect_sections(error))
        return nullptr;
    register_image(module->image_.get());
    if (!module->attach(error))
        return nullptr;
    return module;
}

HostCall WindowsModule::notify(uintptr_t procedure, uint32_t reason)
{
    // The image base serves as the module handle; the reserved argument is always 0.
    return call_module(reinterpret_cast<void*>(procedure), word(image_->base()), reason, 0);
}

bool WindowsModule::attach(std::string* error)
{
    const TlsDirectory& tls = image_->tls();
    if (tls.present) {
        tls_index_ = allocate_tls_index();
        if (tls_index_ < 0) {
            *error = "no static TLS index left";
            return false;
        }
        const size_t bytes = static_cast<size_t>(tls.template_size) + tls.zero_fill;
        // Template bytes plus zero fill. Example: template 16 and zero fill 8 gives 24 bytes, the
        // first 16 copied, the rest zero from calloc; a size of 0 still allocates 1 byte so the
        // slot is never null.
        tls_block_ = std::calloc(bytes ? bytes : 1, 1);
        if (!tls_block_) {
            *error = "cannot allocate the TLS block";
            return false;
        }
        if (tls.template_size)
            std::memcpy(tls_block_, tls.template_start, tls.template_size);
        set_tls_block(tls_index_, tls_block_);
        const Section* section = image_->section_at(tls.index_slot);
        // The index slot must be writable; when it lies in no section it is written without this
        // check.
        if (section && !(section->characteristics & format::kSectionWrite)) {
            *error = "TLS index slot is in a read-only section";
            return false;
        }
        *tls.index_slot = static_cast<uint32_t>(tls_index_);
    }
    std::string faults;
    for (uintptr_t callback : tls.callbacks)
        faults += call_faults(notify(callback, kProcessAttach));
    if (void* entry = image_->entry_point()) {
        const HostCall record = notify(reinterpret_cast<uintptr_t>(entry), kProcessAttach);
        faults += call_faults(record);
        // Only the low 32 bits count, as for a Windows BOOL; 0 means the DLL refused to load.
        if (static_cast<uint32_t>(record.result) == 0) {
            *error = "the entry point refused process attach";
            return false;
        }
    }
    // A fault in any call fails the load even when the entry point returned nonzero.
    if (!faults.empty()) {
        *error = "process attach:" + faults;
        return false;
    }
    attached_ = true;
    return true;
}

uint64_t WindowsModule::detach(std::string* faults)
{
    if (!attached_)
        return 1;
    // Cleared before the calls, so a later detach (the destructor after an explicit one) returns 1
    // without calling the module again.
    attached_ = false;
    for (uintptr_t callback : image_->tls().callbacks)
        *faults += call_faults(notify(callback, kProcessDetach));
    // Reported as success when the image has no entry point.
    uint64_t result = 1;
    if (void* entry = image_->entry_point()) {
        const HostCall record = notify(reinterpret_cast<uintptr_t>(entry), kProcessDetach);
        *faults += call_faults(record);
        result = static_cast<uint32_t>(record.result);
    }
    return result;
}

WindowsModule::~WindowsModule()
{
    std::string ignored;
    // Runs after an explicit detach too, where it does nothing; its faults are discarded.
    detach(&ignored);
    if (image_)
        unregister_image(image_.get());
    if (tls_index_ >= 0)
        release_tls_index(tls_index_);
    std::free(tls_block_);
}

}  // namespace pe64
