// common/: the command-line host's shared words, at the bottom of its
// rooms: this error type, the warnings and notices it prints (warning.h),
// option values read from their text (arguments.h), the modes' names
// (modes.h) and text for the terminal (text_encoding.h). It includes no
// other folder of the project.
//
// The one error type of the command-line host. Every failure the user can
// cause (bad input, bad arguments, a broken module, an unwritable output)
// becomes one of these, with a message that reads well on one line after
// "tavrik: ".
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tavrik {

class Error : public std::runtime_error {
public:
    // A NUL byte (from an input file's header, say) is kept as the text
    // "\x00": what() is read up to the first NUL, which would cut the
    // message short there.
    explicit Error(const std::string& message) : std::runtime_error(without_nul(message)) {}

private:
    static std::string without_nul(std::string text) {
        for (size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at + 4))
            text.replace(at, 1, "\\x00");
        return text;
    }
};

// A mistake in how tavrik was called (an option's value out of range, a
// missing argument, an existing output not to be replaced), found before
// any frame is read. tavrik exits with status 2 for these and 1 for every
// other failure but a damaged input (3, below).
class UsageError : public Error {
public:
    explicit UsageError(const std::string& message) : Error(message) {}
};

// An input that is damaged or cut short partway: the frames before `frame`
// were read whole, the one at `frame` could not be. `apply` writes the
// frames before it, finishes the output and exits with kExitDamagedInput.
class DamagedInput : public Error {
public:
    DamagedInput(const std::string& message, int64_t frame) : Error(message), frame_(frame) {}
    int64_t frame() const { return frame_; }

private:
    int64_t frame_;
};

constexpr int kExitRunFailure = 1;
constexpr int kExitUsage = 2;
// The output holds the frames of a damaged or truncated input up to the
// damage, and is complete; the input's damage is named in a warning.
constexpr int kExitDamagedInput = 3;

}  // namespace tavrik
