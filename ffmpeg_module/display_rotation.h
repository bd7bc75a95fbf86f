// How a video stream asks to be turned for display: a phone records its
// frames as the sensor lies and says in the file how to turn them upright.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

namespace tavrik {

// The clockwise turn, 0, 90, 180 or 270 degrees, that shows the stream's
// frames upright: from its display matrix, else its "rotate" tag; 0 when
// it names none (or a turn that is no multiple of 90 degrees).
int display_rotation(const AVStream& stream);

}  // namespace tavrik
