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

#include <stdexcept>
#include <string>

namespace tavrik {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// A mistake in how tavrik was called (an option's value out of range, a
// missing argument), found before any input is read. tavrik exits with
// status 2 for these and 1 for every other failure.
class UsageError : public Error {
public:
    explicit UsageError(const std::string& message) : Error(message) {}
};

constexpr int kExitRunFailure = 1;
constexpr int kExitUsage = 2;

}  // namespace tavrik
