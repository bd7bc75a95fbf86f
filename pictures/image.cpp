/*
 * Converts pixel records to 8-bit RGB and draws on RgbImage buffers: copying, integer enlargement,
 * quarter turns, filled rectangles and bitmap text. Every pixel is reached through RgbImage::at,
 * which checks nothing, so each function either clips or clamps its coordinates itself (blit,
 * fill_rect, enlarge) or relies on the sizes it is given. Text is drawn as one filled rectangle
 * per lit font dot, so draw_text inherits fill_rect's clipping. text_width and text_height give
 * the area draw_text covers at the same scale.
 */
#include "pictures/image.h"

#include <algorithm>
#include <cmath>

namespace tavrik {

namespace {

// Rounds before clamping, so results of the colour matrix outside 0..1 saturate instead of
// wrapping: 1.02 gives 260.1, rounded to 260 and clamped to 255, while -0.01 gives -2.55, rounded
// to -3 and clamped to 0.
uint8_t to_byte(double v) {
    double scaled = std::round(v * 255.0);
    return static_cast<uint8_t>(std::clamp(scaled, 0.0, 255.0));
}

// 5x7 glyphs, one byte a row, bit 4 the leftmost dot.
struct Glyph {
    char c;
    uint8_t rows[7];
};
const Glyph kFont[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}},
    {'=', {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}}, {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}}, {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}}, {'%', {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03}},
};

// Linear search over the table; any character it lacks, such as space, gives null, which draw_text
// skips.
const Glyph* find_glyph(char c) {
    // The font has capitals only; lower case is drawn with them.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const Glyph& g : kFont)
        if (g.c == c) return &g;
    return nullptr;
}

// draw_text and text_width both step by this, so the measured width matches the drawing.
constexpr int kGlyphAdvance = 6;  // 5 dots and one of spacing

}  // namespace

// The size product is taken in size_t, so a large picture does not overflow int32_t, and every
// pixel is painted with fill.
RgbImage::RgbImage(int32_t w, int32_t h, Rgb fill) : width(w), height(h) {
    pixels.resize(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < pixels.size(); i += 3) {
        pixels[i] = fill.r;
        pixels[i + 1] = fill.g;
        pixels[i + 2] = fill.b;
    }
}

// Records are read at y * stride + x, so stride counts records per row and need not equal width.
// Luma divided by 4096 falls in 0..1, and the inverse matrix gives R, G and B: a record with luma
// 2048 and zero chroma gives 0.5 in each, which to_byte turns into 128.
RgbImage records_to_rgb(const PIXEL_YC* records, int32_t width, int32_t height, int32_t stride) {
    RgbImage img(width, height);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const PIXEL_YC& r = records[static_cast<size_t>(y) * stride + x];
            const double luma = r.y / 4096.0;
            const double pb = r.cb / 4096.0, pr = r.cr / 4096.0;  // -0.5 .. 0.5
            uint8_t* out = img.at(x, y);
            out[0] = to_byte(luma + 1.402 * pr);
            out[1] = to_byte(luma - 0.344136 * pb - 0.714136 * pr);
            out[2] = to_byte(luma + 1.772 * pb);
        }
    }
    return img;
}

// Each destination row and column is tested against dst, so src may hang over any edge or lie
// wholly outside, and pixels that fall outside are dropped.
void blit(RgbImage& dst, const RgbImage& src, int32_t x, int32_t y) {
    for (int32_t row = 0; row < src.height; ++row) {
        const int32_t dy = y + row;
        if (dy < 0 || dy >= dst.height) continue;
        for (int32_t col = 0; col < src.width; ++col) {
            const int32_t dx = x + col;
            if (dx < 0 || dx >= dst.width) continue;
            std::copy_n(src.at(col, row), 3, dst.at(dx, dy));
        }
    }
}

// Output pixel (x, y) takes source pixel (sx + x / zoom, sy + y / zoom), so each source pixel
// becomes a zoom x zoom block: at zoom 4, output columns 0..3 come from sx and 4..7 from sx + 1.
// Coordinates past src's edges are clamped to its last row or column, so zoom must be at least 1
// and src must have a pixel.
RgbImage enlarge(const RgbImage& src, int32_t sx, int32_t sy, int32_t w, int32_t h, int zoom) {
    RgbImage out(w * zoom, h * zoom);
    for (int32_t y = 0; y < out.height; ++y) {
        const int32_t from_y = std::clamp(sy + y / zoom, 0, src.height - 1);
        for (int32_t x = 0; x < out.width; ++x) {
            const int32_t from_x = std::clamp(sx + x / zoom, 0, src.width - 1);
            std::copy_n(src.at(from_x, from_y), 3, out.at(x, y));
        }
    }
    return out;
}

// The rectangle is cut to the picture before the loops, so negative corners and overhanging edges
// are clipped, and a zero or negative w or h draws nothing.
void fill_rect(RgbImage& img, int32_t x, int32_t y, int32_t w, int32_t h, Rgb colour) {
    for (int32_t row = std::max(0, y); row < std::min(img.height, y + h); ++row)
        for (int32_t col = std::max(0, x); col < std::min(img.width, x + w); ++col) {
            uint8_t* p = img.at(col, row);
            p[0] = colour.r;
            p[1] = colour.g;
            p[2] = colour.b;
        }
}

void draw_text(RgbImage& img, int32_t x, int32_t y, const std::string& text, Rgb colour,
               int scale) {
    for (size_t i = 0; i < text.size(); ++i) {
        const Glyph* g = find_glyph(text[i]);
        if (g == nullptr) continue;
        // The position comes from the character's index, so a skipped character still leaves a
        // blank cell.
        const int32_t gx = x + static_cast<int32_t>(i) * kGlyphAdvance * scale;
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (g->rows[row] & (0x10 >> col))
                    fill_rect(img, gx + col * scale, y + row * scale, scale, scale, colour);
    }
}

// 90 and 270 swap width and height. At 90, source (x, y) goes to (height - 1 - y, x): in a 4x2
// picture, the top-left (0, 0) lands at (1, 0), the top-right of the turned 2x4 picture.
RgbImage turn_clockwise(const RgbImage& src, int degrees) {
    if (degrees != 90 && degrees != 180 && degrees != 270) return src;
    const bool across = degrees != 180;
    RgbImage out(across ? src.height : src.width, across ? src.width : src.height);
    for (int32_t y = 0; y < src.height; ++y)
        for (int32_t x = 0; x < src.width; ++x) {
            int32_t tx = 0, ty = 0;
            if (degrees == 90) {
                tx = src.height - 1 - y;
                ty = x;
            } else if (degrees == 180) {
                tx = src.width - 1 - x;
                ty = src.height - 1 - y;
            } else {
                // At 270, (x, y) goes to (y, width - 1 - x), so the source's top-right corner
                // becomes the top-left.
                tx = y;
                ty = src.width - 1 - x;
            }
            const uint8_t* from = src.at(x, y);
            uint8_t* to = out.at(tx, ty);
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
    return out;
}

// n advances less the trailing spacing column, times scale: "AB" at scale 2 is (2 * 6 - 1) * 2 =
// 22 pixels. An empty string gives 0 rather than -scale.
int32_t text_width(const std::string& text, int scale) {
    return text.empty() ? 0 : (static_cast<int32_t>(text.size()) * kGlyphAdvance - 1) * scale;
}

int32_t text_height(int scale) { return 7 * scale; }

}  // namespace tavrik
