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

}  // namespace tavrik
