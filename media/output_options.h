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

// What becomes of the audio or subtitle streams of the input.
enum class StreamTreatment {
    kCopy,       // copied packet for packet (the default)
    kTranscode,  // audio encoded, text subtitles converted, to the container's usual codec
    kLeaveOut,
};

struct OutputOptions {
    std::string container;  // --container; empty: from the name
    EncoderOptions encoder;
    StreamTreatment audio = StreamTreatment::kCopy;      // --audio copy|encode|none
    StreamTreatment subtitles = StreamTreatment::kCopy;  // --subtitles copy|convert|none
    std::string pixel_format;  // --pix-fmt: the layout the video is written in; empty: the frames'
    // A stretch of the input's frames (apply --frames): the video alone,
    // without the input's other streams, chapters and metadata, which
    // belong to the whole.
    bool video_only = false;
};

}  // namespace tavrik
