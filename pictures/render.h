// Turning frames into RGB pictures for the previews and the contact sheet.
#pragma once

#include <string>
#include <vector>

#include "pictures/image.h"
#include "media/y4m.h"

namespace tavrik {

// A frame of any supported format as RGB (through the filter's scale, with
// subsampled chroma repeated).
RgbImage frame_to_rgb(const Frame& frame, const FrameFormat& format);

// Height of the caption bar: its text is drawn at twice the font's size,
// readable at 100 %.
constexpr int32_t kCaptionHeight = 20;

// A picture with a caption bar above it (as wide as the caption needs).
RgbImage with_caption(const RgbImage& picture, const std::string& caption);

// The region of a w x h picture that the enlarged views show: `chosen`
// clipped to the picture, or the centre 1/zoom of it, where both the
// built-in picture and most footage are flat or smooth enough for grain to
// show. Throws UsageError when a chosen region lies outside the picture.
Region view_region(int32_t w, int32_t h, const Region* chosen, int zoom);
// "(centre, 4x)" or "(at 10,20, 4x)"; "(centre, 1:1)" at zoom 1.
std::string region_note(const Region& region, const Region* chosen, int zoom);

// The comparison view of `tavrik preview --compare`: original and filtered
// side by side, and below each the region enlarged `zoom` times.
RgbImage compare_view(const RgbImage& original, const RgbImage& filtered,
                      const std::string& original_caption, const std::string& filtered_caption,
                      const Region* chosen = nullptr, int zoom = 4);

// The screen the default previews fit at 1:1.
constexpr int32_t kScreenWidth = 1920;
constexpr int32_t kScreenHeight = 1080;

// `text` in lines of words (split at spaces) no wider than `width` pixels
// at the captions' size; a word wider than that has a line of its own.
std::vector<std::string> wrap_caption(const std::string& text, int32_t width);

// Pictures of one size side by side on a sheet that fits a screen of
// kScreenWidth x kScreenHeight at 1:1: the same region of each, at full
// resolution, in cells of an equal share of the width; the region is the
// centre, or `chosen` (its corner kept, its size cut to a cell). Each cell
// has its caption above it and the sheet `title` above all (none when
// empty), both wrapped to fit. `shown` receives the region shown.
RgbImage screen_sheet(const std::vector<const RgbImage*>& pictures, const std::vector<std::string>& captions,
                      const std::string& title, const Region* chosen, Region* shown = nullptr);

// Pictures side by side with a gap, each with its caption, on one sheet.
RgbImage side_by_side(const std::vector<RgbImage>& pictures, const std::vector<std::string>& captions);

}  // namespace tavrik
