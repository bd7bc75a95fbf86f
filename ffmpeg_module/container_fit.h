// Whether an output container holds a stream of a codec, found before the
// output file exists.
//
// libavformat's own answer (avformat_query_codec) is yes, no or "don't
// know". "Don't know" is settled here: a raw elementary stream (.h264)
// holds its own codec only; MPEG program and transport streams take any
// codec without complaint but mark only some so that a reader finds them
// again (the rest become unreadable data); anything else is settled by a
// trial: the muxer's header and trailer written, with the run's streams,
// into nothing. The trial also catches what a "yes" misses: a codec the
// muxer takes only as experimental (FLAC in MP4), a layout it refuses (raw
// 10-bit video in Matroska), parameters it cannot store.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <vector>

namespace tavrik {

enum class Fit { kYes, kNo, kUnknown };

// What can be told from the container and the codec alone.
Fit container_fit(const AVOutputFormat* container, AVCodecID codec);

// Writes the header and trailer of `muxer`'s container, with copies of the
// streams `streams` (indices into muxer->streams) alone, into nothing.
// Returns libav's result: negative when the muxer refuses them. `muxer`
// itself is left untouched, and libav's error line is not kept.
int try_container_header(const AVFormatContext* muxer, const std::vector<int>& streams);

}  // namespace tavrik
