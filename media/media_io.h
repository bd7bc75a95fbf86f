// media/: streams of frames in and out. It owns YUV4MPEG2 (y4m.h,
// y4m_stream.h), every container and codec through FFmpeg's libraries
// (av_input.h, av_output.h and their helpers: encoder choice, pixel layouts,
// what a container holds, audio and subtitle transcoding, rotation) and the
// choice between them (this header). It may include files/ and common/.
//
// Opening what `tavrik apply` (and preview) read and write, by kind: a
// YUV4MPEG2 stream for "-", a .y4m name or content that starts like one;
// any other file through FFmpeg's libraries. Outputs: "-", .y4m and names
// without an extension (devices, pipes) get YUV4MPEG2 as before; any other
// name gets the container its extension says, as ffmpeg chooses it.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "media/frame_stream.h"
#include "files/output_file.h"
#include "media/output_options.h"

namespace tavrik {

class AvFile;

class MediaInput {
public:
    // Opens the input and reads its header (or probes the file); throws
    // Error. `stream` chooses a video stream of a libav file;
    // `allow_playlists` lets a playlist or list of files read the local
    // files it names (AvSource in av_input.h).
    MediaInput(const std::string& path, std::optional<int> stream = std::nullopt, bool allow_playlists = false);
    ~MediaInput();
    MediaInput(const MediaInput&) = delete;
    MediaInput& operator=(const MediaInput&) = delete;
    FrameSource& source() { return *source_; }
    // The libav source, or null for a YUV4MPEG2 stream.
    AvFile* av_source() { return av_; }
    // Cuts short a read that waits for the input's data, and fails every
    // later one; safe from any thread (InputFile::stop_reading).
    void stop_reading() { file_.stop_reading(); }
    // The file read, when it is a regular file (OutputRules::inputs).
    std::optional<FileIdentity> identity() const { return file_.identity(); }

private:
    InputFile file_;
    std::FILE* prefixed_ = nullptr;  // a pipe with its first bytes put back
    std::unique_ptr<FrameSource> source_;
    AvFile* av_ = nullptr;
};

class MediaOutput {
public:
    // Chooses the kind of output and checks every option against it
    // (throwing UsageError) before the file is created; then creates it
    // under `rules`. `format` is the layout of the frames written.
    MediaOutput(const std::string& path, const OutputOptions& options, MediaInput& input, const FrameFormat& format,
                const OutputRules& rules);
    ~MediaOutput();
    FrameSink& sink() { return *sink_; }
    const std::string& name() const { return file_->name(); }
    // Ends the output (an encoder drained, a container closed) and puts
    // the file in place; throws Error.
    void commit();

private:
    std::unique_ptr<FrameSink> sink_;
    std::unique_ptr<OutputFile> file_;
};

}  // namespace tavrik
