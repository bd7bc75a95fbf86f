/*
 * Wraps a source so a DamagedInput past frame 0 ends reading like an end of input, keeping its
 * message and frame; later reads then return false, and damage_warning turns that record into
 * text.
 */
#include "media/up_to_damage.h"

#include "common/error.h"

namespace tavrik {

bool UpToDamage::read_frame(PackedFrame& frame, FrameInfo& info) {
    if (damaged()) return false;
    try {
        return source_.read_frame(frame, info);
    } catch (const DamagedInput& e) {
        if (e.frame() == 0) throw;
        damage_ = e.what();
        frame_ = e.frame();
        return false;
    }
}

std::string UpToDamage::damage_warning(const std::string& output, int64_t first) const {
    // With first 3, frame_ 4 gives "frame 3 is"; frame_ 10 gives "frames 3 to 9 are".
    const std::string frames = frame_ == first + 1 ? "frame " + std::to_string(first) + " is"
                                                   : "frames " + std::to_string(first) + " to " +
                                                         std::to_string(frame_ - 1) + " are";
    return damage_ + "; " + frames + " in " + output;
}

}  // namespace tavrik
