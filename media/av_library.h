// The module that works through FFmpeg's libraries (ffmpeg_module/), as the rest of
// the command-line host sees it. Those libraries bring over a hundred
// shared libraries whose loading costs a tenth of a second at every start,
// so they live in a module of their own, tavrik_av.so beside the tool,
// loaded the first time a run reads or writes a video file (or asks about a
// pixel format). A YUV4MPEG2 run, --help and --version never load it.
//
// This header includes no header of FFmpeg's: what crosses into the module
// is these abstract classes and the standard library's types. The module
// itself uses files/ and common/ from the tool (the tool exports them), so
// the registry of outputs removed on a signal and the warnings' settings
// stay one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "media/frame_stream.h"
#include "media/output_options.h"

namespace tavrik {

class InputFile;

// A video file read through libav: its frames, and what a preview or a
// stretch of the run (apply --frames) asks of it beyond them.
class AvFile : public FrameSource {
public:
    // Frame `n` (from 0), reached by seeking to the keyframe before it and
    // decoding from there; false when the file has fewer frames.
    virtual bool read_frame_at(int64_t n, PackedFrame& frame, FrameInfo& info) = 0;
    // The frames the file was seen to have (after read_frame_at fails).
    virtual int64_t frames_read() const = 0;
    // The frames decoded to reach the last frame read_frame_at gave.
    virtual int64_t frames_decoded_to_reach() const = 0;
    // The clockwise turn, in degrees (0, 90, 180, 270), that the video
    // stream's display matrix asks for.
    virtual int rotation() const = 0;
    // Whether the file holds other streams or chapters than its video.
    virtual bool holds_more_than_video() const = 0;
};

// A video file written through libav.
class AvFileSink : public FrameSink {
public:
    // Starts writing to `file` (the header); `name` names it in messages.
    virtual void open(std::FILE* file, const std::string& name) = 0;
};

// The module's entry points. Every one may throw Error, UsageError or
// std::bad_alloc, which reach the caller with their types.
class AvLibrary {
public:
    // A video file that `input` holds (`prefix`: its first bytes, already
    // read from a pipe); see AvSource in av_input.h.
    virtual std::unique_ptr<AvFile> open_input(InputFile& input, const std::string& name, const std::string& prefix,
                                               bool seekable, std::optional<int> stream, bool allow_playlists) = 0;
    // Whether `path` (or `forced`, a --container name, when not empty) is
    // a container other than YUV4MPEG2, as ffmpeg chooses it. Throws
    // UsageError for a name libavformat does not know.
    virtual bool writes_container(const std::string& path, const std::string& forced) = 0;
    // A writer of that container for frames of `output`; every option is
    // checked here (UsageError). `source` is the input when it is a video
    // file, whose other streams are copied.
    virtual std::unique_ptr<AvFileSink> make_sink(const std::string& path, const std::string& forced,
                                                  const FrameFormat& output, const StreamInfo& info, AvFile* source,
                                                  const OutputOptions& options) = 0;
    // The bits of the first component of the pixel format --pix-fmt names;
    // UsageError for a name that is not a layout libswscale writes.
    virtual int pixel_format_depth(const std::string& name) = 0;
    // `format`'s layout and depth made the nearest handled one to that
    // pixel format (nearest_layout in pixel_layout_map.h).
    virtual void nearest_layout(const std::string& pixel_format, FrameFormat& format) = 0;

protected:
    ~AvLibrary() = default;
};

// The module, loaded on the first call (tavrik_av.so in the tool's own
// folder), or the same code linked into the program (the tests). Throws
// Error, in one line, when the module is missing or cannot be loaded.
AvLibrary& av_library();

// apply -v: libav's messages, and the encoders' logs, reach standard error.
// Kept here, so that it is set without loading the module.
void show_libav_log(bool shown);
bool libav_log_shown();

}  // namespace tavrik

// The module's one exported function, by this name.
extern "C" tavrik::AvLibrary* tavrik_av_library();
