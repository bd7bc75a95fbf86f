// Where `tavrik apply` takes frames from and where it puts them: a
// YUV4MPEG2 stream, or any video file through FFmpeg's libraries. The
// pipeline sees only these two interfaces; what a source knows about its
// video stream beyond the frame layout (timing, aspect, colour tags) travels
// to the sink as a StreamInfo, and what it knows about each frame (its
// timestamp, a FRAME line's parameters) as a FrameInfo.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/y4m.h"

namespace tavrik {

// A fraction; 0/0 (or any zero denominator) when unknown.
struct Ratio {
    int64_t num = 0;
    int64_t den = 0;
    bool known() const { return num > 0 && den > 0; }
};

// Interlacing of a whole stream, in the YUV4MPEG2 letters: "p"
// progressive, "t" top field first, "b" bottom field first, "m" mixed,
// "" unknown.
// Colour tags are the code points of ITU-T H.273 (which libavutil's
// enumerations follow); 2 is "unspecified" for the three of them. Chroma
// location follows libavutil's numbering: 0 unspecified, 1 left, 2 centre,
// 3 top left.
struct StreamInfo {
    Ratio time_base;      // unit of FrameInfo::pts
    Ratio frame_rate;     // nominal (average) frame rate
    Ratio sample_aspect;  // pixel aspect ratio
    std::string interlacing;
    int matrix = 2, primaries = 2, transfer = 2;
    int range = 0;  // 0 unspecified, 1 limited, 2 full (the frame format says which the codes are)
    int chroma_location = 0;
    int64_t frame_count = -1;   // expected frames, for the progress line; -1 unknown
    std::string codec;          // the input's codec (libavcodec's name); empty for YUV4MPEG2
    // A YUV4MPEG2 input's header, passed on whole to a YUV4MPEG2 output.
    std::optional<Y4mHeader> y4m_header;
};

// What travels with one frame.
struct FrameInfo {
    static constexpr int64_t kNoTimestamp = INT64_MIN;
    int64_t pts = kNoTimestamp;  // in StreamInfo::time_base
    std::string parameters;      // a YUV4MPEG2 FRAME line's parameters
    int interlaced = -1;         // 1 interlaced, 0 progressive, -1 not said
    bool top_field_first = false;
};

class FrameSource {
public:
    virtual ~FrameSource() = default;
    // How messages name the input (a path, "standard input").
    virtual const std::string& name() const = 0;
    virtual const FrameFormat& format() const = 0;
    virtual const StreamInfo& info() const = 0;
    // The next frame in `frame` (sized here, of format()); false at the end.
    // Throws Error naming the input and the frame when it is damaged.
    virtual bool read_frame(PackedFrame& frame, FrameInfo& info) = 0;
};

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Writes one frame of the output format; throws Error.
    virtual void write_frame(const PackedFrame& frame, const FrameInfo& info) = 0;
    // After the last frame: drains an encoder, ends the file. Throws Error.
    virtual void finish() = 0;
};

}  // namespace tavrik
