/*
 * Turns the filter's three trackbar values (mode, then luma and chroma strength) and a stream's
 * format into an AV1 film-grain table in text form. check_grain_mode and check_grain_format refuse
 * what a table cannot express. grain_request checks neither, and its depth shift needs a depth of
 * 8 or more, so the checks must run first. grain_request maps the mode's texture and rescales each
 * plane's deviation to an 8-bit scale. grain_table_text wraps that request in a single segment and
 * renders it.
 */
#include "cli/grain_request.h"

#include "common/error.h"
#include "grain_table/table_text.h"
#include "common/modes.h"
#include "cli/strength_units.h"

namespace tavrik {

std::string check_grain_mode(const std::array<int32_t, 3>& tracks) {
    const int32_t mode = tracks[0];
    if (mode == 0)
        throw UsageError("mode 0 adds no grain: a film-grain table describes the noise of modes 2 to 7");
    if (mode == 1)
        throw UsageError("mode 1 is a temporal dither, not grain: a film-grain table cannot describe it "
                         "(modes 2 to 7)");
    // Only a mode of 4 or below whose texture is not none gets the warning. For example, a
    // textured mode 3 returns the text, while mode 6 falls through to the empty string.
    if (mode_info(mode).texture != NoiseTexture::none && mode <= 4)
        return "mode " + std::to_string(mode) +
               " is uniform noise: the table gives Gaussian grain of the same deviation and correlation, "
               "whose histogram differs (modes 5 to 7 match it exactly)";
    return "";
}

void check_grain_format(const FrameFormat& format) {
    if (format.layout == ChromaLayout::k411)
        throw UsageError("AV1 has no 4:1:1: film-grain tables are for 4:2:0, 4:2:2, 4:4:4 or mono streams");
    if (format.depth != 8 && format.depth != 10 && format.depth != 12)
        throw UsageError("AV1 has 8, 10 and 12 bits, not " + std::to_string(format.depth) +
                         ": give the depth the stream is encoded at");
    if (format.alpha) throw UsageError("AV1 has no alpha plane: film-grain tables are for streams without one");
}

grain_table::GrainRequest grain_request(const std::array<int32_t, 3>& tracks, const FrameFormat& format) {
    grain_table::GrainRequest r;
    const int32_t mode = tracks[0];
    switch (mode_info(mode).texture) {
        case NoiseTexture::pair: r.texture = grain_table::Texture::pair; break;
        case NoiseTexture::box: r.texture = grain_table::Texture::box; break;
        // Every texture other than pair and box, none included, becomes white noise in the table.
        default: r.texture = grain_table::Texture::white; break;
    }
    // The decoder's grain is in 8-bit codes at every depth.
    const double per_8bit_code = static_cast<double>(1 << (format.depth - 8));
    r.luma_sd = grain_sd_in_codes(mode, tracks[1], 0, format) / per_8bit_code;
    r.depth = format.depth;
    r.mono = format.layout == ChromaLayout::kMono;
    // A mono stream leaves chroma_sd and both shifts at GrainRequest's defaults. Otherwise
    // chroma's deviation comes from tracks[2] with plane argument 1, as luma's came from tracks[1]
    // with 0.
    if (!r.mono) {
        r.chroma_sd = grain_sd_in_codes(mode, tracks[2], 1, format) / per_8bit_code;
        // Only a chroma step of exactly 2 becomes shift 1. Any other step gives 0.
        r.shift_x = format.chroma_step_x() == 2 ? 1 : 0;
        r.shift_y = format.chroma_step_y() == 2 ? 1 : 0;
    }
    return r;
}

std::string grain_table_text(const std::array<int32_t, 3>& tracks, const FrameFormat& format, int64_t start,
                             int64_t end, uint16_t seed) {
    grain_table::GrainSegment segment;
    segment.start = start;
    segment.end = end;
    segment.seed = seed;
    segment.params = grain_table::film_grain_params(grain_request(tracks, format));
    // The table always holds this one segment, with start and end passed through unchanged.
    return grain_table::table_text({segment});
}

}  // namespace tavrik
