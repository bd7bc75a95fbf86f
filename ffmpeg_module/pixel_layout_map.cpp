/*
 * Maps libavutil pixel formats to and from FrameFormat through one table of the layouts the filter
 * handles. handled_layout and pixel_format_of look formats up in kEntries, one in each direction.
 * For a format outside the table, nearest_layout derives chroma subsampling, depth and alpha from
 * libavutil's descriptor, then snaps them onto what is_supported_depth accepts.
 * output_pixel_format checks --pix-fmt names, and the last two functions give depth and names for
 * messages.
 */
#include "ffmpeg_module/pixel_layout_map.h"

#include <algorithm>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "common/error.h"

namespace tavrik {

namespace {

// One row per handled pixel format; the four 8-bit chroma layouts without alpha each have two
// rows, told apart only by jpeg, which pixel_format_of uses to pick one.
struct Entry {
    AVPixelFormat pixel_format;
    ChromaLayout layout;
    int depth;
    bool alpha;
    bool jpeg;  // a yuvj* format: full range whatever the tags say
};

// Above 8 bits only little-endian formats are listed, so a big-endian one goes through
// nearest_layout; alpha appears only in 8-bit 4:4:4.
const Entry kEntries[] = {
    {AV_PIX_FMT_YUV420P, ChromaLayout::k420, 8, false, false},
    {AV_PIX_FMT_YUV422P, ChromaLayout::k422, 8, false, false},
    {AV_PIX_FMT_YUV444P, ChromaLayout::k444, 8, false, false},
    {AV_PIX_FMT_YUV411P, ChromaLayout::k411, 8, false, false},
    {AV_PIX_FMT_GRAY8, ChromaLayout::kMono, 8, false, false},
    {AV_PIX_FMT_YUVA444P, ChromaLayout::k444, 8, true, false},
    {AV_PIX_FMT_YUVJ420P, ChromaLayout::k420, 8, false, true},
    {AV_PIX_FMT_YUVJ422P, ChromaLayout::k422, 8, false, true},
    {AV_PIX_FMT_YUVJ444P, ChromaLayout::k444, 8, false, true},
    {AV_PIX_FMT_YUVJ411P, ChromaLayout::k411, 8, false, true},
    {AV_PIX_FMT_YUV420P9LE, ChromaLayout::k420, 9, false, false},
    {AV_PIX_FMT_YUV422P9LE, ChromaLayout::k422, 9, false, false},
    {AV_PIX_FMT_YUV444P9LE, ChromaLayout::k444, 9, false, false},
    {AV_PIX_FMT_GRAY9LE, ChromaLayout::kMono, 9, false, false},
    {AV_PIX_FMT_YUV420P10LE, ChromaLayout::k420, 10, false, false},
    {AV_PIX_FMT_YUV422P10LE, ChromaLayout::k422, 10, false, false},
    {AV_PIX_FMT_YUV444P10LE, ChromaLayout::k444, 10, false, false},
    {AV_PIX_FMT_GRAY10LE, ChromaLayout::kMono, 10, false, false},
    {AV_PIX_FMT_YUV420P12LE, ChromaLayout::k420, 12, false, false},
    {AV_PIX_FMT_YUV422P12LE, ChromaLayout::k422, 12, false, false},
    {AV_PIX_FMT_YUV444P12LE, ChromaLayout::k444, 12, false, false},
    {AV_PIX_FMT_GRAY12LE, ChromaLayout::kMono, 12, false, false},
    {AV_PIX_FMT_YUV420P14LE, ChromaLayout::k420, 14, false, false},
    {AV_PIX_FMT_YUV422P14LE, ChromaLayout::k422, 14, false, false},
    {AV_PIX_FMT_YUV444P14LE, ChromaLayout::k444, 14, false, false},
    {AV_PIX_FMT_YUV420P16LE, ChromaLayout::k420, 16, false, false},
    {AV_PIX_FMT_YUV422P16LE, ChromaLayout::k422, 16, false, false},
    {AV_PIX_FMT_YUV444P16LE, ChromaLayout::k444, 16, false, false},
    {AV_PIX_FMT_GRAY16LE, ChromaLayout::kMono, 16, false, false},
};

}  // namespace

bool handled_layout(AVPixelFormat pixel_format, bool full_range, FrameFormat& format) {
    for (const Entry& e : kEntries) {
        if (e.pixel_format != pixel_format) continue;
        format.layout = e.layout;
        format.depth = e.depth;
        format.alpha = e.alpha;
        // A yuvj* format forces full range, else the caller's range stands; width and height in
        // `format` are not touched.
        format.full_range = e.jpeg || full_range;
        return true;
    }
    return false;
}

void nearest_layout(AVPixelFormat pixel_format, FrameFormat& format) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(pixel_format);
    int depth = 8;
    bool alpha = false, rgb = false, grey = false;
    // Without a descriptor these defaults stand, and since neither rgb nor grey is set, the chain
    // below picks 4:2:0 at 8 bits.
    int log2_w = 1, log2_h = 1;
    if (d != nullptr) {
        for (int c = 0; c < d->nb_components; ++c) depth = std::max(depth, static_cast<int>(d->comp[c].depth));
        alpha = (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
        rgb = (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) != 0;
        // One or two components that are neither RGB nor palette count as grey, so grey with alpha
        // does too.
        grey = !rgb && d->nb_components <= 2 && (d->flags & AV_PIX_FMT_FLAG_PAL) == 0;
        log2_w = d->log2_chroma_w;
        log2_h = d->log2_chroma_h;
    }
    ChromaLayout layout = ChromaLayout::k444;
    // Other subsampling, such as 4:4:0 (log2 0 and 1) or 4:1:0 (2 and 2), and every RGB or palette
    // format, fall back to 4:4:4.
    if (grey)
        layout = ChromaLayout::kMono;
    else if (!rgb && log2_w == 1 && log2_h == 1)
        layout = ChromaLayout::k420;
    else if (!rgb && log2_w == 1 && log2_h == 0)
        layout = ChromaLayout::k422;
    else if (!rgb && log2_w == 2 && log2_h == 0)
        layout = ChromaLayout::k411;
    // Alpha is kept where a handled layout has it.
    alpha = alpha && layout == ChromaLayout::k444 && depth == 8;
    // The depth itself where the layout has it, else the next one up.
    int chosen = 16;
    // The smallest accepted depth at or above the source's: an 11-bit 4:2:0 format tries 12 first,
    // then 14, then 16.
    for (int candidate : {8, 9, 10, 12, 14, 16})
        if (candidate >= depth && is_supported_depth(layout, alpha, candidate)) {
            chosen = candidate;
            break;
        }
    // When nothing from the source's depth up to 16 is accepted, 8 bits without alpha is the last
    // resort; a depth above 16 gets its one try at 16 here, since chosen starts at 16.
    if (!is_supported_depth(layout, alpha, chosen)) {
        alpha = false;
        chosen = 8;
    }
    format.layout = layout;
    format.depth = chosen;
    format.alpha = alpha;
}

AVPixelFormat pixel_format_of(const FrameFormat& format, bool jpeg_formats) {
    for (const Entry& e : kEntries)
        if (e.layout == format.layout && e.depth == format.depth && e.alpha == format.alpha &&
            e.jpeg == (jpeg_formats && format.full_range && format.depth == 8 && format.layout != ChromaLayout::kMono &&
                       !format.alpha))
            return e.pixel_format;
    // Combinations absent from the table, such as 4:2:0 with alpha or 9-bit 4:1:1, give
    // AV_PIX_FMT_NONE.
    return AV_PIX_FMT_NONE;
}

AVPixelFormat output_pixel_format(const std::string& name) {
    const AVPixelFormat f = av_get_pix_fmt(name.c_str());
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
    if (f == AV_PIX_FMT_NONE || d == nullptr)
        throw UsageError("--pix-fmt " + name + ": no such pixel format (ffmpeg -pix_fmts lists them)");
    const uint64_t not_yuv = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL |
                             AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_BITSTREAM;
    // Formats are excluded by flags, not listed, so semi-planar YUV such as nv12 passes when
    // libswscale can write it; a descriptor with no components is refused.
    if ((d->flags & not_yuv) != 0 || d->nb_components == 0 || sws_isSupportedOutput(f) <= 0)
        throw UsageError("--pix-fmt " + name + ": the video is written in a YUV or grey layout (yuv420p, "
                         "yuv422p10le, nv12, gray, ...), not this one");
    return f;
}

int pixel_format_depth(AVPixelFormat pixel_format) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(pixel_format);
    // Without a descriptor or components the answer is 8; comp[0] is luma for YUV and grey, so
    // yuv420p10le gives 10.
    return d != nullptr && d->nb_components > 0 ? d->comp[0].depth : 8;
}

std::string pixel_format_name(AVPixelFormat pixel_format) {
    const char* name = av_get_pix_fmt_name(pixel_format);
    // AV_PIX_FMT_NONE has no name in libavutil, so messages get "unknown" rather than a null
    // pointer.
    return name ? name : "unknown";
}

}  // namespace tavrik
