// Whether a file ends where its own structure says it ends.
//
// Some demuxers take a file cut short for a normal end: libavformat's
// Matroska reader drops a cluster cut in half and reports the end of the
// file, and its MPEG-TS reader drops a transport packet cut in half. What
// the file says of its own size tells the difference, read from its top
// level only (a few small reads at the end of a run):
//   Matroska, WebM   the Segment's size; when that is unknown (a file
//                    written to a pipe), the sizes of its top-level
//                    elements (clusters, cues, tags, ...)
//   MP4, MOV         the sizes of the top-level boxes (ftyp, moov, mdat, ...)
//   AVI              the sizes of its RIFF chunks (RIFF AVI, RIFF AVIX)
//   MPEG-TS          a whole number of transport packets (188, 192 or 204
//                    bytes) after the last one whose sync bytes line up
// Anything else the structure does not say (an element of unknown size,
// bytes that are not the structure expected, another container) gives no
// verdict: only a structure that plainly declares more bytes than the file
// holds counts as cut short, so that no whole file is called damaged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tavrik {

// Reads up to `size` bytes at `offset` into `buffer`; returns how many
// were read (fewer at the end of the file, 0 on a failure).
using ReadAt = std::function<size_t(int64_t offset, uint8_t* buffer, size_t size)>;

// Why a file of `file_size` bytes, of libavformat's input format named
// `format` ("matroska,webm", "mov,mp4,m4a,3gp,3g2,mj2", "avi", "mpegts"),
// ends before its structure does: "the file ends at byte 61024, inside its
// Matroska segment, which ends at byte 86999". Empty when it ends where its
// structure does, or the structure does not say.
std::string cut_short_by_structure(const std::string& format, int64_t file_size, const ReadAt& read_at);

}  // namespace tavrik
