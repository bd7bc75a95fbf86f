/*
 * Builds the built-in 10-bit pictures by converting RGB values in 0..1 to limited-range BT.601
 * codes and writing them sample by sample. The test picture is 4:4:4, so put444 writes all three
 * planes at one shared index. The demo frame writes luma over the full frame, then fills the
 * chroma planes at their own size from plane_width and plane_height. Both allocate the Frame from
 * the format before writing and set every sample of every plane.
 */
#include "pictures/test_media.h"

#include <algorithm>
#include <cmath>

namespace tavrik {

namespace {

// Rounds to the nearest whole code and clamps it to 0..1023, so 1100.4 becomes 1023 and -3 becomes
// 0.
uint16_t code10(double v) { return static_cast<uint16_t>(std::clamp(std::lround(v), 0L, 1023L)); }

// Indexes every plane with fmt.width samples per row, so it holds only for the 4:4:4 layout of the
// test picture.
void put444(Frame& f, const FrameFormat& fmt, int32_t x, int32_t y, Yuv10 c) {
    const size_t i = static_cast<size_t>(y) * fmt.width + x;
    f.planes[0][i] = c.y;
    f.planes[1][i] = c.cb;
    f.planes[2][i] = c.cr;
}

}  // namespace

Yuv10 rgb_to_yuv10(double r, double g, double b) {
    // pb and pr are divided by 1.772 and 1.402 so that each spans -0.5..0.5 for inputs in 0..1.
    const double y = 0.299 * r + 0.587 * g + 0.114 * b;
    const double pb = (b - y) / 1.772, pr = (r - y) / 1.402;
    // Luma maps to 64..940 and chroma to 512±448. For example, 75% red (0.75, 0, 0) gives y
    // 0.22425 and code 260, pb -0.1266 and code 399, and pr 0.375 and code 848.
    return {code10(64 + 876 * y), code10(512 + 896 * pb), code10(512 + 896 * pr)};
}

FrameFormat test_picture_format(int32_t width, int32_t height) {
    return {width, height, ChromaLayout::k444, 10};
}

Frame make_test_picture(const FrameFormat& fmt) {
    Frame f;
    f.allocate(fmt);
    // Integer division makes the last third take the leftover rows: height 361 gives bands of 120,
    // 120 and 121 rows.
    const int32_t band = fmt.height / 3;
    const double greys[] = {0.0, 0.2, 0.5, 0.75, 1.0};
    const double bars[7][3] = {{0.75, 0.75, 0.75}, {0.75, 0.75, 0}, {0, 0.75, 0.75}, {0, 0.75, 0},
                               {0.75, 0, 0.75},    {0.75, 0, 0},    {0, 0, 0.75}};
    for (int32_t y = 0; y < fmt.height; ++y) {
        for (int32_t x = 0; x < fmt.width; ++x) {
            // Runs from 0 at the left column to 1 at the right. A one-pixel-wide frame uses 0 so
            // nothing is divided by zero.
            const double across = fmt.width > 1 ? static_cast<double>(x) / (fmt.width - 1) : 0.0;
            Yuv10 c;
            if (y < band) {
                c = rgb_to_yuv10(across, across, across);
            } else if (y < 2 * band) {
                // Each patch is width/5 wide. With width 640, x 128 gives 128*5/640 = 1, which is
                // grey 0.2.
                const double g = greys[std::min<int32_t>(4, x * 5 / fmt.width)];
                c = rgb_to_yuv10(g, g, g);
            } else {
                // The bars run grey, yellow, cyan, green, magenta, red, blue. With width 640, x
                // 100 gives 700/640 = 1, which is yellow.
                const double* rgb = bars[std::min<int32_t>(6, x * 7 / fmt.width)];
                c = rgb_to_yuv10(rgb[0], rgb[1], rgb[2]);
            }
            put444(f, fmt, x, y, c);
        }
    }
    return f;
}

FrameFormat demo_clip_format(int32_t width, int32_t height) {
    return {width, height, ChromaLayout::k420, 10};
}

Frame make_demo_frame(const FrameFormat& fmt, int index, int frame_count) {
    Frame f;
    f.allocate(fmt);
    const double w = fmt.width, h = fmt.height;
    // The disc crosses the picture once over the clip.
    const double progress = frame_count > 1 ? static_cast<double>(index) / (frame_count - 1) : 0.0;
    // The centre moves from 20% to 80% of the width at mid-height. At 320x180 it goes from x 64 to
    // x 256 with radius 32.4.
    const double disc_x = w * (0.2 + 0.6 * progress), disc_y = h * 0.5, radius = h * 0.18;
    for (int32_t y = 0; y < fmt.height; ++y) {
        for (int32_t x = 0; x < fmt.width; ++x) {
            // 8-bit grey 70 to 125 across, plus a little downwards: about
            // 55 codes over the width, so 8-bit bands are ~6 pixels wide.
            const double u = (x + index) / w, v = y / h;
            double grey = 280.0 + 220.0 * u + 40.0 * v;
            // d is the distance from the centre in radii.
            const double d = std::hypot(x - disc_x, y - disc_y) / radius;
            // Inside the radius the disc adds 300*exp(-2d²): 300 at the centre and about 41 at the
            // edge. From d 1 to 1.5 that is scaled by (1.5 - d)*2 down to 0. At d 1.25 this adds
            // about 6.6.
            if (d < 1.5) grey += 300.0 * std::exp(-2.0 * d * d) * (d < 1.0 ? 1.0 : (1.5 - d) * 2.0);
            f.planes[0][static_cast<size_t>(y) * fmt.width + x] = code10(grey);
        }
    }
    // The chroma planes follow the layout's own size, so 4:2:0 loops over about half the width and
    // height.
    const int32_t cw = fmt.plane_width(1), ch = fmt.plane_height(1);
    for (int32_t y = 0; y < ch; ++y) {
        for (int32_t x = 0; x < cw; ++x) {
            // max(1, ...) keeps a one-sample plane from dividing by zero. Cb runs from 536 at the
            // top row to 488 at the bottom; Cr runs from 496 at the left to 528 at the right.
            const double u = static_cast<double>(x) / std::max(1, cw - 1);
            const double v = static_cast<double>(y) / std::max(1, ch - 1);
            const size_t i = static_cast<size_t>(y) * cw + x;
            f.planes[1][i] = code10(512.0 + 24.0 - 48.0 * v);  // bluish at the top
            f.planes[2][i] = code10(512.0 - 16.0 + 32.0 * u);  // warmer to the right
        }
    }
    return f;
}

}  // namespace tavrik
