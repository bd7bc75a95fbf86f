/*
 * Turns a stream's display matrix, or failing that its "rotate" tag, into a clockwise quarter
 * turn; both go through quarter_turn, which rounds, wraps into 0 to 359 and keeps only multiples
 * of 90.
 */
#include "ffmpeg_module/display_rotation.h"

extern "C" {
#include <libavutil/display.h>
}

#include <cmath>
#include <cstdlib>

namespace tavrik {

namespace {

int quarter_turn(double degrees) {
    // -90.4 rounds to -90, fmod keeps -90 and the wrap gives 270; 45 gives 0, and 360 wraps to 0.
    double turn = std::fmod(std::round(degrees), 360.0);
    if (turn < 0) turn += 360.0;
    const int whole = static_cast<int>(turn);
    return whole % 90 == 0 ? whole : 0;
}

}  // namespace

int display_rotation(const AVStream& stream) {
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // av_display_rotation_get reads nine 32-bit entries; a shorter block falls through to the tag.
    if (matrix != nullptr && size >= 9 * sizeof(int32_t))
        // The matrix's angle is counter-clockwise: the turn that undoes it.
        return quarter_turn(-av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix)));
    if (const AVDictionaryEntry* tag = av_dict_get(stream.metadata, "rotate", nullptr, 0)) {
        char* end = nullptr;
        const double degrees = std::strtod(tag->value, &end);
        // Only a tag that parses whole counts: "90" does, "90deg" gives 0.
        if (end != tag->value && *end == '\0') return quarter_turn(degrees);
    }
    return 0;
}

}  // namespace tavrik
