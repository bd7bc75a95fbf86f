// pictures/: still pictures. It owns this RGB picture and its drawing,
// the preview sheets (render.h), PNG files (png_writer.h), test pictures
// (test_media.h) and noise statistics (noise_stats.h, frame_average.h). It
// may include pixels/, media/, common/ and the pixel record
// (core/filter_types.h).
//
// A plain 8-bit RGB picture and the few drawing operations the previews and
// the contact sheet need: conversion from pixel records, copying, integer
// enlargement, filled rectangles and text in a small built-in bitmap font.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/filter_types.h"

namespace tavrik {

// A rectangle of a picture, in pixels.
struct Region {
    int32_t x, y, width, height;
};

struct Rgb {
    uint8_t r, g, b;
};

struct RgbImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // rows of width * 3 bytes, R G B

    RgbImage() = default;
    RgbImage(int32_t w, int32_t h, Rgb fill = {0, 0, 0});
    uint8_t* at(int32_t x, int32_t y) { return &pixels[(static_cast<size_t>(y) * width + x) * 3]; }
    const uint8_t* at(int32_t x, int32_t y) const {
        return &pixels[(static_cast<size_t>(y) * width + x) * 3];
    }
};

// Pixel records (filter scale: luma 0..4096, chroma -2048..2048) to RGB with
// the BT.601 matrix, the common default for untagged video.
RgbImage records_to_rgb(const PIXEL_YC* records, int32_t width, int32_t height, int32_t stride);

// Copies `src` into `dst` with its top-left corner at (x, y), clipped.
void blit(RgbImage& dst, const RgbImage& src, int32_t x, int32_t y);
// The region (sx, sy, w, h) of `src` enlarged `zoom` times by repetition.
RgbImage enlarge(const RgbImage& src, int32_t sx, int32_t sy, int32_t w, int32_t h, int zoom);
// `src` turned clockwise by 90, 180 or 270 degrees (any other value: a copy).
RgbImage turn_clockwise(const RgbImage& src, int degrees);
void fill_rect(RgbImage& img, int32_t x, int32_t y, int32_t w, int32_t h, Rgb colour);
// Draws `text` (ASCII; lower case is shown as upper case, unknown characters
// as blanks) with its top-left corner at (x, y), each font dot `scale` pixels.
void draw_text(RgbImage& img, int32_t x, int32_t y, const std::string& text, Rgb colour,
               int scale = 1);
// Width and height in pixels of `text` as draw_text draws it.
int32_t text_width(const std::string& text, int scale = 1);
int32_t text_height(int scale = 1);

}  // namespace tavrik
