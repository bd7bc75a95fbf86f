// Built-in pictures: the test picture that `tavrik preview` filters when no
// input is given, and the short clip that `tavrik demo` runs through every
// mode. Both are made at 10 bits so that 8-bit output shows banding that
// grain and dither can break up.
#pragma once

#include <cstdint>

#include "media/y4m.h"

namespace tavrik {

// Limited-range 10-bit codes of an RGB colour (components 0..1), BT.601.
struct Yuv10 {
    uint16_t y, cb, cr;
};
Yuv10 rgb_to_yuv10(double r, double g, double b);

// The test picture, 4:4:4 at 10 bits: a grey ramp from black to white across
// the top third, flat grey patches at five levels in the middle third and
// 75% colour bars in the bottom third.
FrameFormat test_picture_format(int32_t width = 640, int32_t height = 360);
Frame make_test_picture(const FrameFormat& format);

// The demo clip, 4:2:0 at 10 bits: a smooth dark-to-mid grey gradient with a
// gentle colour gradient that band at 8 bits, a soft bright disc moving
// across, and the background drifting one pixel a frame.
FrameFormat demo_clip_format(int32_t width = 320, int32_t height = 180);
Frame make_demo_frame(const FrameFormat& format, int index, int frame_count);

}  // namespace tavrik
