// Shift-JIS (code page 932) labels of the filter's trackbars, shown as UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavrik {

// Converts with iconv; bytes that are not valid Shift-JIS are shown as \xNN.
std::string shift_jis_to_utf8(const std::string& text);
// Columns a UTF-8 string takes on a terminal (East Asian wide characters
// count two), for aligning tables.
size_t display_width(const std::string& utf8);

}  // namespace tavrik
