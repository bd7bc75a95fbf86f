// Writes an RGB picture as an 8-bit PNG with libpng.
#pragma once

#include <cstdio>
#include <string>

#include "pictures/image.h"

namespace tavrik {

// Writes `image` to `file`; `name` is how errors refer to it. Throws Error.
void write_png(const RgbImage& image, std::FILE* file, const std::string& name);

}  // namespace tavrik
