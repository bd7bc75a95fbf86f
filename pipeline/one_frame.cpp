/*
 * Reads one frame of an input and filters it as a whole run would. read_one_frame seeks with
 * AvFile where the input has one, and otherwise reads frames in order. filter_one_frame first
 * tries pass_over_frames to move the module's state forward. If that fails, it reopens the file
 * and filters every earlier frame through the same FilterPipeline. filter_frames_up_to does the
 * same in a single pass for inputs read once, and needs_frames_before tells callers in advance
 * which case applies.
 */
#include "pipeline/one_frame.h"

#include <sys/stat.h>

#include "media/av_library.h"
#include "common/error.h"
#include "media/media_io.h"
#include "pipeline/pipeline.h"
#include "pictures/test_media.h"

namespace tavrik {

namespace {

// count is how many frames were actually found, for the message.
Error past_the_end(int64_t frame, const std::string& name, int64_t count) {
    return Error("frame " + std::to_string(frame) + " is past the end of " + name + " (it has " +
                 std::to_string(count) + " frames)");
}

}  // namespace

OneFrame read_one_frame(const std::string& input_path, int64_t index) {
    OneFrame chosen;
    // With no input the index is ignored, and chosen.index stays 0.
    if (input_path.empty()) {
        chosen.format = test_picture_format();
        chosen.frame = make_test_picture(chosen.format);
        chosen.name = "the test picture";
        return chosen;
    }
    MediaInput input(input_path);
    FrameSource& from = input.source();
    chosen.format = from.format();
    chosen.name = from.name();
    chosen.index = index;
    PackedFrame packed;
    FrameInfo info;
    if (AvFile* av = input.av_source()) {
        chosen.rotation = av->rotation();
        const bool found = av->read_frame_at(index, packed, info);
        // A seek lands on the keyframe before the frame, so this can be fewer than index + 1.
        chosen.decoded = av->frames_decoded_to_reach();
        if (!found) throw past_the_end(index, chosen.name, av->frames_read());
    } else {
        // Reads index + 1 frames. If read k fails, the input has k frames: index 5 of a 3-frame
        // file fails at read 3 and says it has 3.
        for (int64_t read = 0; read <= index; ++read)
            if (!from.read_frame(packed, info)) throw past_the_end(index, chosen.name, read);
        chosen.decoded = index + 1;
    }
    unpack_frame(packed, chosen.format, chosen.frame);
    return chosen;
}

Frame filter_one_frame(FilterModule& module, const OneFrame& chosen, const std::string& input) {
    FilterPipeline pipeline(module, chosen.format, chosen.format.depth);
    pipeline.set_source_name(chosen.name);
    Frame filtered;
    // True for index 0 or a module that jumped its state; false in mode 1 or without skip_frames,
    // with the module unchanged.
    if (!pass_over_frames(module, chosen.format, chosen.index, chosen.name)) {
        // The frames before it go through the filter first, read again from
        // the start one at a time.
        struct stat st {};
        // The input is opened a second time, so it must be a regular file; "-" means standard
        // input.
        if (input == "-" || stat(input.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            throw Error("frames 0 to " + std::to_string(chosen.index - 1) + " of " + chosen.name +
                        " must go through the filter again, which takes a file that can be read twice, not a pipe");
        MediaInput again(input);
        FrameSource& from = again.source();
        PackedFrame packed;
        FrameInfo info;
        Frame frame;
        // Each earlier frame is filtered only to advance the module; run reallocates filtered, and
        // only the last frame's output is kept.
        for (int64_t index = 0; index < chosen.index; ++index) {
            if (!from.read_frame(packed, info)) throw past_the_end(chosen.index, chosen.name, index);
            unpack_frame(packed, chosen.format, frame);
            pipeline.run(frame, filtered, index);
        }
    }
    pipeline.run(chosen.frame, filtered, chosen.index);
    return filtered;
}

bool needs_frames_before(const FilterModule& module, int64_t index) {
    // Frame 0 never needs earlier frames. Track 0 is the mode, and mode 1's state follows the
    // pictures.
    return index > 0 && (module.tracks()[0] == 1 || !module.can_skip_frames());
}

Frame filter_frames_up_to(FilterModule& module, const std::string& input, int64_t index, OneFrame& chosen) {
    MediaInput in(input);
    FrameSource& from = in.source();
    chosen = OneFrame();
    chosen.format = from.format();
    chosen.name = from.name();
    chosen.index = index;
    if (AvFile* av = in.av_source()) chosen.rotation = av->rotation();
    FilterPipeline pipeline(module, chosen.format, chosen.format.depth);
    pipeline.set_source_name(chosen.name);
    PackedFrame packed;
    FrameInfo info;
    Frame filtered;
    // Every frame up to the chosen one goes through the filter; chosen.frame ends holding the
    // chosen frame unfiltered.
    for (int64_t read = 0; read <= index; ++read) {
        if (!from.read_frame(packed, info)) throw past_the_end(index, chosen.name, read);
        unpack_frame(packed, chosen.format, chosen.frame);
        pipeline.run(chosen.frame, filtered, read);
    }
    // Nothing is sought here, so every frame up to the chosen one was decoded.
    chosen.decoded = index + 1;
    return filtered;
}

}  // namespace tavrik
