/*
 * Turns frames into RGB through the filter's pixel records and lays pictures out with caption bars
 * on dark sheets. with_caption, side_by_side, compare_view and screen_sheet all blit cells onto a
 * kCaptionBackground picture, so any area no cell covers shows that colour. view_region picks the
 * part of a picture the enlarged views show and throws UsageError for a --crop corner beyond the
 * picture; screen_sheet also uses it and then cuts the region to a screen-sized cell. Captions are
 * drawn at kCaptionScale from x = 4, and every width measured for them adds 8 pixels, a 4-pixel
 * margin on each side.
 */
#include "pictures/render.h"

#include <algorithm>
#include <vector>

#include "pixels/convert.h"
#include "common/error.h"

namespace tavrik {

namespace {

const Rgb kCaptionBackground = {24, 24, 24};
const Rgb kCaptionText = {235, 235, 235};
constexpr int kCaptionScale = 2;
constexpr int32_t kGap = 4;

}  // namespace

// Converts at the frame's own depth into a buffer of record_count records, then passes the
// converter's stride so that records_to_rgb reads each row where the converter wrote it.
RgbImage frame_to_rgb(const Frame& frame, const FrameFormat& format) {
    FrameConverter converter(format, format.depth);
    std::vector<PIXEL_YC> records(converter.record_count());
    converter.to_records(frame, records.data());
    return records_to_rgb(records.data(), format.width, format.height, converter.stride());
}

// The result is as wide as the wider of the picture and the caption with its margins, so a long
// caption widens the cell and leaves background to the right of a narrower picture. At scale 2 the
// text is 14 pixels high, so it starts (20 - 14) / 2 = 3 pixels below the bar's top.
RgbImage with_caption(const RgbImage& picture, const std::string& caption) {
    RgbImage out(std::max(picture.width, text_width(caption, kCaptionScale) + 8), picture.height + kCaptionHeight,
                 kCaptionBackground);
    draw_text(out, 4, (kCaptionHeight - text_height(kCaptionScale)) / 2, caption, kCaptionText, kCaptionScale);
    blit(out, picture, 0, kCaptionHeight);
    return out;
}

// With no chosen region, it takes the central 1/zoom of each side, at least 1 pixel: 1920x1080 at
// zoom 4 gives 480x270 at (720, 405). A chosen region keeps its corner and is cut at the right and
// bottom edges; a corner at or past either edge throws.
Region view_region(int32_t w, int32_t h, const Region* chosen, int zoom) {
    if (chosen == nullptr) {
        const int32_t cw = std::max(1, w / zoom), ch = std::max(1, h / zoom);
        return {(w - cw) / 2, (h - ch) / 2, cw, ch};
    }
    if (chosen->x >= w || chosen->y >= h)
        throw UsageError("--crop " + std::to_string(chosen->x) + "," + std::to_string(chosen->y) +
                         " lies outside the " + std::to_string(w) + "x" + std::to_string(h) + " picture");
    return {chosen->x, chosen->y, std::min(chosen->width, w - chosen->x), std::min(chosen->height, h - chosen->y)};
}

std::string region_note(const Region& region, const Region* chosen, int zoom) {
    const std::string where =
        chosen == nullptr ? "centre" : "at " + std::to_string(region.x) + "," + std::to_string(region.y);
    return " (" + where + ", " + (zoom == 1 ? std::string("1:1") : std::to_string(zoom) + "x") + ")";
}

// Each cell gets its caption first, so the sheet can be sized from the final widths: their sum
// plus kGap between neighbours, by the tallest cell. Shorter cells leave background below them,
// and an empty list still gives a 1x1 sheet.
RgbImage side_by_side(const std::vector<RgbImage>& pictures, const std::vector<std::string>& captions) {
    std::vector<RgbImage> cells;
    int32_t width = 0, height = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
        cells.push_back(with_caption(pictures[i], i < captions.size() ? captions[i] : ""));
        width += cells.back().width + (i > 0 ? kGap : 0);
        height = std::max(height, cells.back().height);
    }
    RgbImage out(std::max(width, 1), std::max(height, 1), kCaptionBackground);
    int32_t x = 0;
    for (const RgbImage& cell : cells) {
        blit(out, cell, x, 0);
        x += cell.width + kGap;
    }
    return out;
}

// The index at moves one past each space, so the loop runs once more for the text after the last
// space and stops when at reaches size + 1. Runs of spaces give empty words, each of which adds
// one more space to a non-empty line, so the spacing is kept.
std::vector<std::string> wrap_caption(const std::string& text, int32_t width) {
    std::vector<std::string> lines;
    std::string line;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        if (word.empty()) {
            if (!line.empty()) line += ' ';
            continue;
        }
        const std::string joined = line.empty() ? word : line + word;
        // A word starts a new line only when the line already holds something, so a word too wide
        // for any line keeps a line of its own. The joined text counts the spaces: at width 100,
        // (7 * 6 - 1) * 2 + 8 = 90 fits but 8 characters give 102, so a line holds 7 characters.
        if (!line.empty() && text_width(joined, kCaptionScale) + 8 > width) {
            while (!line.empty() && line.back() == ' ') line.pop_back();
            lines.push_back(line);
            line = word;
        } else {
            line = joined;
        }
        if (at <= text.size()) line += ' ';
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // Empty or all-space text still yields one empty line, so each caption takes at least one bar.
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

namespace {

// Lines of a caption drawn in a bar `width` wide.
RgbImage caption_bar(const std::vector<std::string>& lines, int32_t width) {
    // One kCaptionHeight band per line, with each line's text centred in its band.
    RgbImage bar(std::max(width, 1), kCaptionHeight * static_cast<int32_t>(lines.size()), kCaptionBackground);
    for (size_t i = 0; i < lines.size(); ++i)
        draw_text(bar, 4, static_cast<int32_t>(i) * kCaptionHeight + (kCaptionHeight - text_height(kCaptionScale)) / 2,
                  lines[i], kCaptionText, kCaptionScale);
    return bar;
}

}  // namespace

// The cell width is an equal share of kScreenWidth after the gaps: three pictures give (1920 - 8)
// / 3 = 637. Every caption wraps to that width, and the caption with the most lines sets one bar
// height for all cells, so the pictures line up. The crop height is what kScreenHeight leaves
// after the title and caption bars.
RgbImage screen_sheet(const std::vector<const RgbImage*>& pictures, const std::vector<std::string>& captions,
                      const std::string& title, const Region* chosen, Region* shown) {
    const int32_t count = std::max<int32_t>(1, static_cast<int32_t>(pictures.size()));
    const int32_t cell_w = std::max<int32_t>(1, (kScreenWidth - (count - 1) * kGap) / count);
    std::vector<std::vector<std::string>> caption_lines;
    size_t most_lines = 0;
    for (int32_t i = 0; i < count; ++i) {
        caption_lines.push_back(wrap_caption(i < static_cast<int32_t>(captions.size()) ? captions[i] : "", cell_w));
        most_lines = std::max(most_lines, caption_lines.back().size());
    }
    const std::vector<std::string> title_lines =
        title.empty() ? std::vector<std::string>() : wrap_caption(title, kScreenWidth);
    const int32_t bars = kCaptionHeight * static_cast<int32_t>(title_lines.size() + most_lines);
    // The first picture's size stands for all, so every picture must be at least as large for the
    // shared region to lie inside it.
    const int32_t w = pictures.empty() ? 0 : pictures[0]->width, h = pictures.empty() ? 0 : pictures[0]->height;
    const int32_t crop_w = std::max(1, std::min(w, cell_w));
    const int32_t crop_h = std::max(1, std::min(h, kScreenHeight - bars));
    Region r = {(w - crop_w) / 2, (h - crop_h) / 2, crop_w, crop_h};
    // A chosen region goes through view_region at zoom 1, which checks it and clips it to the
    // picture; it is then cut to the crop size, keeping its corner.
    if (chosen != nullptr) {
        r = view_region(w, h, chosen, 1);
        r.width = std::min(r.width, crop_w);
        r.height = std::min(r.height, crop_h);
    }
    if (shown != nullptr) *shown = r;
    const int32_t title_h = kCaptionHeight * static_cast<int32_t>(title_lines.size());
    const int32_t cell_h = kCaptionHeight * static_cast<int32_t>(most_lines) + r.height;
    // A small region's cell is as wide as its caption needs.
    int32_t col_w = r.width, title_w = 0;
    for (const std::vector<std::string>& lines : caption_lines)
        for (const std::string& line : lines) col_w = std::max(col_w, text_width(line, kCaptionScale) + 8);
    for (const std::string& line : title_lines) title_w = std::max(title_w, text_width(line, kCaptionScale) + 8);
    // A caption may widen a column past the region, but never past the cell share, so count
    // columns and their gaps stay within kScreenWidth.
    col_w = std::min(col_w, cell_w);
    const int32_t sheet_w = std::max(count * col_w + (count - 1) * kGap, std::min(title_w, kScreenWidth));
    RgbImage out(std::max(sheet_w, 1), title_h + cell_h, kCaptionBackground);
    if (!title_lines.empty()) blit(out, caption_bar(title_lines, out.width), 0, 0);
    for (int32_t i = 0; i < static_cast<int32_t>(pictures.size()); ++i) {
        const int32_t x = i * (col_w + kGap);
        blit(out, caption_bar(caption_lines[i], col_w), x, title_h);
        // Each picture sits at the bottom of its cell, below the shared caption band; at zoom 1,
        // enlarge only copies the region.
        blit(out, enlarge(*pictures[i], r.x, r.y, r.width, r.height, 1), x, title_h + cell_h - r.height);
    }
    return out;
}

// The top row holds both whole pictures and the bottom row the same region of each enlarged, with
// the region_note added to the captions.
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
    // One width for both columns, the widest of the four cells, so the right column starts at the
    // same x in both rows.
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
