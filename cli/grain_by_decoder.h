// apply --grain-by-decoder: the clean picture encoded with an AV1 encoder
// that takes a film-grain table, the table written from the same settings
// and handed to it; the filter paints nothing and the decoder synthesises
// the grain.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "cli/commands.h"
#include "media/y4m.h"

namespace tavrik {

// The encoders that take a table through libavcodec, as a user names them.
constexpr const char* kGrainTableEncoders = "libaom-av1";

// Checks, before anything is opened or written, that the output can carry
// signalled grain: a video file (not YUV4MPEG2) and an encoder that takes a
// table. Returns `options` with the encoder chosen. Throws UsageError.
OutputOptions grain_by_decoder_output(const ApplyOptions& options);

// The table's seed for a part of a video that starts at frame `first`
// (apply --frames). An encoder starts every encode from the table's seed
// and steps it by 3381 a frame, so parts given the same seed would all
// open with the same grain: each part gets `seed` + 3381 x `first`
// (modulo 65536), a seed of its own for every start fewer than 65536
// frames apart (3381 is odd). Frame 0 keeps `seed`.
uint16_t part_grain_seed(uint16_t seed, int64_t first);

// The table for the settings, in a temporary file handed to the encoder
// (its aom-params film-grain-table), removed when this ends. The table
// covers the whole encode from time 0, seeded from --seed (0 to 65535),
// for frames of `frames` as written (after --pix-fmt, if given).
class DecoderGrainTable {
public:
    DecoderGrainTable(const std::array<int32_t, 3>& tracks, const FrameFormat& frames, uint16_t seed,
                      OutputOptions& output);
    ~DecoderGrainTable();
    DecoderGrainTable(const DecoderGrainTable&) = delete;
    DecoderGrainTable& operator=(const DecoderGrainTable&) = delete;

private:
    std::string path_;
    int interrupt_handle_ = -1;
};

}  // namespace tavrik
