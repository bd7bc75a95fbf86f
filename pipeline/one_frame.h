// One frame of an input as a whole `apply` run gives it, without the run:
// the input sought to the keyframe before the frame, the filter brought to
// where the run stands there (pipeline.h: pass_over_frames). What preview
// shows.
#pragma once

#include <cstdint>
#include <string>

#include "pipeline/filter_module.h"
#include "media/y4m.h"

namespace tavrik {

struct OneFrame {
    FrameFormat format;
    Frame frame;        // unfiltered
    std::string name;   // how messages name the input
    int64_t index = 0;  // its number in the input, from 0 (0 for the test picture)
    int rotation = 0;   // the clockwise turn that shows it upright (0, 90, 180, 270)
    int64_t decoded = 0;  // frames decoded to reach it (a file sought to its keyframe decodes fewer than index + 1)
};

// Frame `index` of `input` (empty: the built-in test picture, whatever the
// index). Throws Error when the input has no such frame, naming how many
// it has.
OneFrame read_one_frame(const std::string& input, int64_t index);

// Whether frame `index` needs the frames before it filtered first: mode 1,
// whose state follows the pictures, or a module that cannot pass over
// frames.
bool needs_frames_before(const FilterModule& module, int64_t index);

// `chosen` filtered with the module's trackbars as a whole run from the
// module's present state (a load, or a seed) gives it: in modes 2 to 7
// without the frames before it; else after reading `input` again from the
// start and filtering every frame before it, which takes a file that can
// be read twice (Error for a pipe). Throws Error.
Frame filter_one_frame(FilterModule& module, const OneFrame& chosen, const std::string& input);

// Frame `index` of `input` filtered as the whole run gives it, in one pass
// from the start that filters every frame before it (for an input that
// can be read only once). `chosen` receives the frame unfiltered.
Frame filter_frames_up_to(FilterModule& module, const std::string& input, int64_t index, OneFrame& chosen);

}  // namespace tavrik
