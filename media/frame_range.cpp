#include "media/frame_range.h"

#include "media/av_library.h"

namespace tavrik {

FrameRangeSource::FrameRangeSource(FrameSource& source, AvFile* seekable, int64_t start, int64_t end)
    : source_(source), seekable_(seekable), start_(start), end_(end) {}

bool FrameRangeSource::read_frame(PackedFrame& frame, FrameInfo& info) {
    if (ended_ || (end_ >= 0 && (next_ >= end_ || end_ <= start_))) {
        ended_ = true;
        return false;
    }
    bool got = false;
    if (next_ < start_ && seekable_ != nullptr) {
        // The libav file is sought; it says how many frames it has when
        // it has too few.
        got = seekable_->read_frame_at(start_, frame, info);
        next_ = got ? start_ : seekable_->frames_read();
    } else {
        // The frames before the stretch are read into the same buffer and
        // dropped.
        while (next_ < start_ && source_.read_frame(frame, info)) ++next_;
        got = next_ >= start_ && source_.read_frame(frame, info);
    }
    if (!got) {
        ended_ = true;
        past_end_ = next_ < start_;
        return false;
    }
    ++next_;
    return true;
}

}  // namespace tavrik
