/*
 * Converts Shift-JIS text to UTF-8 with iconv, counts the terminal columns a UTF-8 string takes,
 * and escapes text for printing. Each function decodes UTF-8 lead bytes itself, and whatever bytes
 * none of them can show become \xNN through one shared helper.
 */
#include "common/text_encoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace tavrik {

namespace {

// Upper-case hex, four characters: byte 0x1B gives \x1B, which fits the 8-byte buffer with its
// terminator.
std::string escape_byte(unsigned char c) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
    return buffer;
}

}  // namespace

std::string shift_jis_to_utf8(const std::string& text) {
    // CP932 is Microsoft's Shift-JIS, what Windows programs write; plain
    // SHIFT_JIS is the fallback on systems without it.
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-8", "SHIFT_JIS");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::string out;  // no converter at all: ASCII as is, the rest escaped
        for (unsigned char c : text) out += c < 0x80 ? std::string(1, static_cast<char>(c)) : escape_byte(c);
        return out;
    }
    std::string out;
    // iconv takes its input as a non-const char**, so the text is copied into a writable buffer
    // first.
    std::vector<char> input(text.begin(), text.end());
    char* in_ptr = input.data();
    size_t in_left = input.size();
    while (in_left > 0) {
        char buffer[256];
        char* out_ptr = buffer;
        size_t out_left = sizeof buffer;
        // Converts as much as fits in 256 bytes; E2BIG only means the buffer filled, so the loop
        // appends it and goes round again.
        size_t result = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
        out.append(buffer, static_cast<size_t>(out_ptr - buffer));
        if (result == static_cast<size_t>(-1) && errno != E2BIG) {
            // An invalid or incomplete sequence: show its first byte and go on.
            out += escape_byte(static_cast<unsigned char>(*in_ptr));
            ++in_ptr;
            --in_left;
            // Clears the converter's shift state after the skipped byte.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

size_t display_width(const std::string& utf8) {
    size_t width = 0;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the length: 110xxxxx two, 1110xxxx three, 11110xxx four; a stray
        // continuation byte or invalid lead counts as one byte.
        size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        uint32_t code = c;
        // A sequence cut off at the end keeps the lead byte's value, and the full step past the
        // end stops the loop.
        if (length > 1 && i + length <= utf8.size()) {
            // 0x7F >> length keeps the lead's payload bits; E3 81 82 gives 3, then 0xC1, then
            // 0x3042, which counts two columns.
            code = c & (0x7F >> length);
            for (size_t k = 1; k < length; ++k) code = (code << 6) | (utf8[i + k] & 0x3F);
        }
        width += (code >= 0x1100 && (code <= 0x115F || (code >= 0x2E80 && code <= 0xA4CF) ||
                                     (code >= 0xAC00 && code <= 0xD7A3) ||
                                     (code >= 0xF900 && code <= 0xFAFF) ||
                                     (code >= 0xFF00 && code <= 0xFF60)))
                     ? 2
                     : 1;
        i += length;
    }
    return width;
}

std::string printable(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c == '\r') out += "\\r";
            else if (c == '\n') out += "\\n";
            else if (c == '\t') out += "\\t";
            else if (c < 0x20 || c == 0x7F) out += escape_byte(c);
            else out += static_cast<char>(c);
            ++i;
            continue;
        }
        // A well-formed UTF-8 sequence (no overlong forms, no surrogates)
        // passes unless it encodes a C1 control, U+0080 to U+009F.
        const size_t length = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool valid = length != 0 && i + length <= text.size();
        uint32_t code = valid ? c & (0x7F >> length) : 0;
        for (size_t k = 1; valid && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // The smallest code for each length rejects overlong forms: C0 80 decodes to 0, below
        // 0x80, and is escaped.
        static const uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && code >= kSmallest[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF) &&
                !(code >= 0x80 && code <= 0x9F);
        // Only the lead byte is escaped; the bytes after it are looked at again on their own.
        if (!valid) {
            out += escape_byte(c);
            ++i;
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return out;
}

}  // namespace tavrik
