// Turning frames into RGB pictures for the previews and the contact sheet.
#pragma once

#include <string>
#include <vector>

#include "image.h"
#include "y4m.h"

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
// "(centre, 4x)" or "(at 10,20, 4x)".
std::string region_note(const Region& region, const Region* chosen, int zoom);

// The comparison view of `tavrik preview --compare`: original and filtered
// side by side, and below each the region enlarged `zoom` times.
RgbImage compare_view(const RgbImage& original, const RgbImage& filtered,
                      const std::string& original_caption, const std::string& filtered_caption,
                      const Region* chosen = nullptr, int zoom = 4);

// Pictures side by side with a gap, each with its caption, on one sheet.
RgbImage side_by_side(const std::vector<RgbImage>& pictures, const std::vector<std::string>& captions);

}  // namespace tavrik
