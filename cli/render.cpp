#include "render.h"

#include <algorithm>
#include <vector>

#include "convert.h"

namespace tavrik {

namespace {

const Rgb kCaptionBackground = {24, 24, 24};
const Rgb kCaptionText = {235, 235, 235};
constexpr int32_t kCaptionHeight = 13;
constexpr int32_t kGap = 4;

}  // namespace

RgbImage frame_to_rgb(const Frame& frame, const FrameFormat& format) {
    FrameConverter converter(format, format.depth);
    std::vector<PIXEL_YC> records(converter.record_count());
    converter.to_records(frame, records.data());
    return records_to_rgb(records.data(), format.width, format.height, converter.stride());
}

RgbImage with_caption(const RgbImage& picture, const std::string& caption) {
    RgbImage out(picture.width, picture.height + kCaptionHeight, kCaptionBackground);
    draw_text(out, 3, 3, caption, kCaptionText);
    blit(out, picture, 0, kCaptionHeight);
    return out;
}

RgbImage compare_view(const RgbImage& original, const RgbImage& filtered,
                      const std::string& original_caption, const std::string& filtered_caption,
                      int zoom) {
    const int32_t w = original.width, h = original.height;
    // The crop fills a cell as large as the picture; it is taken from the
    // centre, where both the built-in picture and most footage are flat or
    // smooth enough for grain to show.
    const int32_t cw = std::max(1, w / zoom), ch = std::max(1, h / zoom);
    const int32_t cx = (w - cw) / 2, cy = (h - ch) / 2;
    const RgbImage top_left = with_caption(original, original_caption);
    const RgbImage top_right = with_caption(filtered, filtered_caption);
    const std::string crop_note = " (centre, " + std::to_string(zoom) + "x)";
    const RgbImage bottom_left =
        with_caption(enlarge(original, cx, cy, cw, ch, zoom), original_caption + crop_note);
    const RgbImage bottom_right =
        with_caption(enlarge(filtered, cx, cy, cw, ch, zoom), filtered_caption + crop_note);
    const int32_t cell_w = std::max(top_left.width, bottom_left.width);
    const int32_t cell_h = top_left.height;
    RgbImage out(2 * cell_w + kGap, cell_h + kGap + bottom_left.height, kCaptionBackground);
    blit(out, top_left, 0, 0);
    blit(out, top_right, cell_w + kGap, 0);
    blit(out, bottom_left, 0, cell_h + kGap);
    blit(out, bottom_right, cell_w + kGap, cell_h + kGap);
    return out;
}

}  // namespace tavrik
