/*
 * Flushes standard output first so earlier output comes before the message, then writes one
 * prefixed, escaped line to standard error.
 */
#include "common/warning.h"

#include <cstdio>

#include "common/text_encoding.h"

namespace tavrik {

void warn(const std::string& message) {
    std::fflush(stdout);
    const std::string line = "tavrik: warning: " + printable(message) + "\n";
    std::fputs(line.c_str(), stderr);
}

void note(const std::string& message) {
    std::fflush(stdout);
    const std::string line = "tavrik: note: " + printable(message) + "\n";
    std::fputs(line.c_str(), stderr);
}

}  // namespace tavrik
