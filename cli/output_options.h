// How a video file output is written, as given on the command line.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tavrik {

struct EncoderOptions {
    std::string codec;  // --codec; empty: the default (encoder_choice.h)
    std::vector<std::pair<std::string, std::string>> options;  // --codec-option key=value, in order
};

struct OutputOptions {
    std::string container;  // --container; empty: from the name
    EncoderOptions encoder;
};

}  // namespace tavrik
