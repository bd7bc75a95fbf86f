// Warnings: one line `tavrik: warning: ...` on standard error, and the run
// goes on.
#pragma once

#include <string>

namespace tavrik {

void warn(const std::string& message);

}  // namespace tavrik
