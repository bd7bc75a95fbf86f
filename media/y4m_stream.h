// YUV4MPEG2 streams as a frame source and sink: today's reader and writer
// behind the interfaces of frame_stream.h.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "media/frame_stream.h"
#include "media/y4m.h"

namespace tavrik {

class Y4mSource : public FrameSource {
public:
    // Reads the header at once; `name` names the stream in messages.
    // `size` is the file's size in bytes, or -1, for the frame count.
    Y4mSource(std::FILE* file, const std::string& name, long long size);
    const std::string& name() const override { return name_; }
    const FrameFormat& format() const override { return reader_.header().format; }
    const StreamInfo& info() const override { return info_; }
    bool read_frame(PackedFrame& frame, FrameInfo& info) override;

private:
    std::string name_;
    Y4mReader reader_;
    StreamInfo info_;
};

// The header a YUV4MPEG2 output gets for frames of `output` from a source
// described by `info`: a YUV4MPEG2 input's own header (restated at another
// depth when that changes), else one made from the stream's tags.
Y4mHeader y4m_output_header(const StreamInfo& info, const FrameFormat& output);

class Y4mSink : public FrameSink {
public:
    Y4mSink(std::FILE* file, const std::string& name, const Y4mHeader& header) : writer_(file, name, header) {}
    void write_frame(const PackedFrame& frame, const FrameInfo& info) override {
        writer_.write_frame(frame, info.parameters);
    }
    void finish() override {}

private:
    Y4mWriter writer_;
};

}  // namespace tavrik
