// Warnings: one line `tavrik: warning: ...` on standard error, and the run
// goes on. Notes: one line `tavrik: note: ...`, on a choice made for the
// user that they may not expect.
#pragma once

#include <string>

namespace tavrik {

void warn(const std::string& message);
void note(const std::string& message);

}  // namespace tavrik
