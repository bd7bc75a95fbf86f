// A stretch of a stream's frames as a stream of its own (apply --frames):
// a source that starts at frame `first` and ends before frame `end`, and a
// sink that leaves out the frames before the stretch when the caller must
// run them through the filter (mode 1, whose state follows the pictures).
#pragma once

#include <cstdint>

#include "media/frame_stream.h"

namespace tavrik {

class AvFile;

class FrameRangeSource : public FrameSource {
public:
    // Frames [start, end) of `source` (end -1: to its end), where `source`
    // gives frames from 0. The frames before `start` are passed over on the
    // first read: `seekable`, when not null, is `source`'s own libav file,
    // sought to the keyframe before `start` and decoded from there
    // (AvFile::read_frame_at); any other source is read and its frames
    // dropped, which costs their reading but no filtering. `start` = `end`
    // reads nothing.
    FrameRangeSource(FrameSource& source, AvFile* seekable, int64_t start, int64_t end);
    const std::string& name() const override { return source_.name(); }
    const FrameFormat& format() const override { return source_.format(); }
    const StreamInfo& info() const override { return source_.info(); }
    bool read_frame(PackedFrame& frame, FrameInfo& info) override;

    // Once the reading is over: whether the input ended before frame
    // `start` (an input that ends before `end` only ends the stretch
    // there), and the frames it was seen to have then.
    bool started_past_end() const { return past_end_; }
    int64_t frames_seen() const { return next_; }

private:
    FrameSource& source_;
    AvFile* seekable_;
    int64_t start_, end_;
    int64_t next_ = 0;  // the input's frame that the next read gives
    bool ended_ = false;
    bool past_end_ = false;
};

// Passes frames to `sink` from the `skip`-th on; the ones before go
// nowhere.
class DropFirstFrames : public FrameSink {
public:
    DropFirstFrames(FrameSink& sink, int64_t skip) : sink_(sink), skip_(skip) {}
    void write_frame(const PackedFrame& frame, const FrameInfo& info) override {
        if (seen_++ >= skip_) sink_.write_frame(frame, info);
    }
    void finish() override { sink_.finish(); }

private:
    FrameSink& sink_;
    int64_t skip_;
    int64_t seen_ = 0;
};

}  // namespace tavrik
