// A source read up to where it is damaged: an input cut short or damaged
// partway ends there as if it ended, so that the frames before the damage
// are written and the output finished; the damage is kept, to be reported
// once they are (a warning, and exit status kExitDamagedInput).
#pragma once

#include <cstdint>
#include <string>

#include "media/frame_stream.h"

namespace tavrik {

class UpToDamage : public FrameSource {
public:
    explicit UpToDamage(FrameSource& source) : source_(source) {}
    const std::string& name() const override { return source_.name(); }
    const FrameFormat& format() const override { return source_.format(); }
    const StreamInfo& info() const override { return source_.info(); }
    // The next frame, or false at the end or at the damage. A damage
    // before any frame is thrown: there is nothing to write.
    bool read_frame(PackedFrame& frame, FrameInfo& info) override;

    bool damaged() const { return !damage_.empty(); }
    // The frame at fault, counted from 0.
    int64_t damaged_frame() const { return frame_; }
    // The warning: what was wrong, and which frames were used (from
    // `first` on, for a stretch of the input; `first` must lie before the
    // damage).
    std::string damage_warning(const std::string& output, int64_t first = 0) const;
    // The input's own message on the damage.
    const std::string& damage() const { return damage_; }

private:
    FrameSource& source_;
    std::string damage_;  // the input's error message
    int64_t frame_ = 0;   // the frame at fault
};

}  // namespace tavrik
