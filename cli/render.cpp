/*
 * Converts frames to RGB and lays pictures out in captioned sheets. Each picture gets a caption
 * bar above it. Cells are placed side by side, or, for the comparison view, in a two-by-two grid
 * whose bottom row enlarges the region that view_region picks. One dark background fills the gaps
 * and any space a narrower cell leaves.
 */
#include "render.h"

#include <algorithm>
#include <vector>

#include "convert.h"
#include "error.h"

namespace tavrik {

namespace {

const Rgb kCaptionBackground = {24, 24, 24};
const Rgb kCaptionText = {235, 235, 235};
constexpr int kCaptionScale = 2;
constexpr int32_t kGap = 4;

}  // namespace

RgbImage frame_to_rgb(const Frame& frame, const FrameFormat& format) {
    // The output depth equals the input depth, so the converter only turns codes into records for
    // records_to_rgb.
    FrameConverter converter(format, format.depth);
    std::vector<PIXEL_YC> records(converter.record_count());
    converter.to_records(frame, records.data());
    return records_to_rgb(records.data(), format.width, format.height, converter.stride());
}

RgbImage with_caption(const RgbImage& picture, const std::string& caption) {
    // The sheet is wider than the picture when the caption's text plus 4 pixels of margin on each
    // side needs more room.
    RgbImage out(std::max(picture.width, text_width(caption, kCaptionScale) + 8), picture.height + kCaptionHeight,
                 kCaptionBackground);
    // The text is centred vertically in the bar; the picture starts just below it.
    draw_text(out, 4, (kCaptionHeight - text_height(kCaptionScale)) / 2, caption, kCaptionText, kCaptionScale);
    blit(out, picture, 0, kCaptionHeight);
    return out;
}

Region view_region(int32_t w, int32_t h, const Region* chosen, int zoom) {
    if (chosen == nullptr) {
        // With no chosen region, the centred 1/zoom of each side is shown, at least one pixel:
        // 1920x1080 at zoom 4 gives 480x270 at 720,405.
        const int32_t cw = std::max(1, w / zoom), ch = std::max(1, h / zoom);
        return {(w - cw) / 2, (h - ch) / 2, cw, ch};
    }
    // Only the corner must lie inside; the width and height are then cut to what remains of the
    // picture.
    if (chosen->x >= w || chosen->y >= h)
        throw UsageError("--crop " + std::to_string(chosen->x) + "," + std::to_string(chosen->y) +
                         " lies outside the " + std::to_string(w) + "x" + std::to_string(h) + " picture");
    return {chosen->x, chosen->y, std::min(chosen->width, w - chosen->x), std::min(chosen->height, h - chosen->y)};
}

std::string region_note(const Region& region, const Region* chosen, int zoom) {
    const std::string where =
        chosen == nullptr ? "centre" : "at " + std::to_string(region.x) + "," + std::to_string(region.y);
    return " (" + where + ", " + std::to_string(zoom) + "x)";
}

RgbImage side_by_side(const std::vector<RgbImage>& pictures, const std::vector<std::string>& captions) {
    std::vector<RgbImage> cells;
    int32_t width = 0, height = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
        cells.push_back(with_caption(pictures[i], i < captions.size() ? captions[i] : ""));
        // Each cell after the first adds a gap to the width; the height is the tallest cell's.
        width += cells.back().width + (i > 0 ? kGap : 0);
        height = std::max(height, cells.back().height);
    }
    // At least 1x1, so an empty list still gives a sheet.
    RgbImage out(std::max(width, 1), std::max(height, 1), kCaptionBackground);
    int32_t x = 0;
    for (const RgbImage& cell : cells) {
        blit(out, cell, x, 0);
        x += cell.width + kGap;
    }
    return out;
}

RgbImage compare_view(const RgbImage& original, const RgbImage& filtered,
                      const std::string& original_caption, const std::string& filtered_caption,
                      const Region* chosen, int zoom) {
    // The crop fills a cell about as large as the picture.
    const Region r = view_region(original.width, original.height, chosen, zoom);
    const RgbImage top_left = with_caption(original, original_caption);
    const RgbImage top_right = with_caption(filtered, filtered_caption);
    const std::string crop_note = region_note(r, chosen, zoom);
    const RgbImage bottom_left =
        with_caption(enlarge(original, r.x, r.y, r.width, r.height, zoom), original_caption + crop_note);
    const RgbImage bottom_right =
        with_caption(enlarge(filtered, r.x, r.y, r.width, r.height, zoom), filtered_caption + crop_note);
    // All four cells take the widest cell's width so the columns line up; the bottom row starts
    // below the taller top cell.
    const int32_t cell_w = std::max({top_left.width, bottom_left.width, top_right.width, bottom_right.width});
    const int32_t cell_h = std::max(top_left.height, top_right.height);
    RgbImage out(2 * cell_w + kGap, cell_h + kGap + bottom_left.height, kCaptionBackground);
    blit(out, top_left, 0, 0);
    blit(out, top_right, cell_w + kGap, 0);
    blit(out, bottom_left, 0, cell_h + kGap);
    blit(out, bottom_right, cell_w + kGap, cell_h + kGap);
    return out;
}

}  // namespace tavrik
