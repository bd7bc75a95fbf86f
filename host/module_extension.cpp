// The Linux module's extension record (host/module_extension.h).
#include "host/module_extension.h"

#include "host/host_procedures.h"

namespace {
// Initializers follow the struct's field order, and size covers the whole record, so
// TAVRIK_EXTENSION_HAS finds every field present.
const TAVRIK_MODULE_EXTENSION extension = {
    sizeof(TAVRIK_MODULE_EXTENSION),
    seed_module_record,
    begin_module_frame,
    apply_module_rows,
    set_module_runner,
    skip_module_frames,
    module_frame_window,
};
} // namespace

// Returns the same static record on every call.
extern "C" TAVRIK_EXPORT const TAVRIK_MODULE_EXTENSION* GetTavrikExtension(void) { return &extension; }
