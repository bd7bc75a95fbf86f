// Turning frames into RGB pictures for the previews and the contact sheet.
#pragma once

#include <string>

#include "image.h"
#include "y4m.h"

namespace tavrik {

// A frame of any supported format as RGB (through the filter's scale, with
// subsampled chroma repeated).
RgbImage frame_to_rgb(const Frame& frame, const FrameFormat& format);

// A picture with a caption bar above it.
RgbImage with_caption(const RgbImage& picture, const std::string& caption);

// The comparison view of `tavrik preview --compare`: original and filtered
// side by side, and below each the same crop enlarged `zoom` times.
RgbImage compare_view(const RgbImage& original, const RgbImage& filtered,
                      const std::string& original_caption, const std::string& filtered_caption,
                      int zoom = 4);

}  // namespace tavrik
