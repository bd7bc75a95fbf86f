// Text shown on a terminal: Shift-JIS (code page 932) labels of the
// filter's trackbars as UTF-8, and messages made safe to print.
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

// `text` with everything that could move the cursor or command a terminal
// escaped: control characters (C0, DEL and C1) as \r, \n, \t or \xNN, and
// bytes that are not valid UTF-8 as \xNN. Input files and paths can hold
// anything; messages that quote them stay on one line.
std::string printable(const std::string& text);

}  // namespace tavrik
