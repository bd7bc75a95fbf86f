// pixels/: each pixel layout's codes to the filter's pixel records and
// back, with the vector forms of the 4:2:0 paths. It may include media/ (for
// the layouts), common/, and of the filter the pixel record's layout (host/,
// core/).
//
// Conversion between the integer codes of a YUV4MPEG2 frame and the pixel
// records the filter works on.
//
// Luma of limited range maps onto the filter's 0..4096 scale (black at 0,
// white at 4096) and chroma onto -2048..2048 (the neutral code at 0). A
// stream marked full range (XCOLORRANGE=FULL, as ffmpeg marks grey video)
// maps its whole code range instead: luma 0..max onto 0..4096 and chroma
// 0..max onto -2048..2048. The filter's scale holds whole units only; what a
// source sample had below one unit is kept aside and added back on the way
// out. Going back to integer codes follows one of two rules (CodeRounding):
// noise, which has a mean of zero, is rounded to the nearest code, so grain
// neither darkens nor brightens the picture; the temporal dither's amount
// (0 to 18 units, what it added to the source's value) becomes a threshold
// on the source's own position within one output code, (2 amount + 1) / 38
// of a code, and the sum is rounded down, so a sample whose source lies a
// fraction f above an output code moves up on about f of the frames: an
// unbiased dither to any output depth. Either way mode 0 returns every
// sample exactly at the same depth, even at 16 bits, where one filter unit
// spans about 13.7 codes, and the dither changes nothing unless the output
// depth is below the input's (the source then has no fraction to dither).
//
// Subsampled chroma is upsampled by repetition (every pixel a chroma sample
// covers gets its value) and downsampled by averaging the covered pixels.
// Mono frames give the filter neutral chroma, and only luma is written back.
// An alpha plane is not the filter's: it is copied through unchanged.
//
// What a sample had below one unit depends on its code alone, so it is kept
// aside as the source frame itself: from_records takes the frame the records
// came from. Both directions go through tables indexed by code, built once
// per converter from the exact arithmetic, and shifts; no division per
// sample. Frames are converted as the stream stores them (PackedFrame), so
// reading and writing only move bytes; the Frame forms are for pictures made
// or inspected in memory. A frame can be converted in bands of rows, on
// several threads at once: the converter is not changed by converting.
#pragma once

#include <cstdint>
#include <vector>

#include "host/filter_dll.h"
#include "media/y4m.h"

namespace tavrik {

// The codes of one sample kind at one depth that the filter's scale spans:
// code `zero` is filter value 0 and `zero + range` is `units`.
struct SampleScale {
    int64_t zero;
    int64_t range;
    int64_t units;
};
SampleScale luma_scale(int depth, bool full_range);
SampleScale chroma_scale(int depth, bool full_range);
// The scale of plane 0 (luma) or 1, 2 (chroma) of a format.
SampleScale sample_scale(int plane, const FrameFormat& format);

// Rounds toward minus infinity; `divisor` must be positive.
inline int64_t floor_div(int64_t value, int64_t divisor) {
    int64_t q = value / divisor;
    return (value % divisor != 0 && value < 0) ? q - 1 : q;
}

// The record buffer stride for a width: rounded up to a multiple of 4, the
// filter's group size, so whole rows are the filter's to work on.
int32_t record_stride(int32_t width);

// Which loops convert 4:2:0 frames: the portable ones, or the vector ones
// for AVX2 or AVX-512 (convert_420_vectors.h). All give the same bytes.
enum class ConversionPath { portable, avx2, avx512 };
// Whether a path may run here: the processor has its instruction set, and
// TAVRIK_CPU does not cap the level below it (scalar and sse2 leave the
// portable loops, avx2 the AVX2 ones).
bool conversion_path_usable(ConversionPath path);
// The widest usable path.
ConversionPath best_conversion_path();

// How records become codes again: to the nearest code (noise, and frames
// the filter leaves alone), or as the temporal dither's partner (above).
enum class CodeRounding { nearest, dither };
// The rule for a filter mode: the dither for mode 1, the nearest code for
// every other.
CodeRounding rounding_for_mode(int mode);

// Converts frames of one format to records and back, possibly to another
// output depth. The dither rule runs in the portable loops only: the vector
// loops take the nearest rule, whose arithmetic is rounding down with
// half a code added in the tables.
class FrameConverter {
public:
    FrameConverter(const FrameFormat& input, int output_depth, ConversionPath path = best_conversion_path(),
                   CodeRounding rounding = CodeRounding::nearest);
    ConversionPath path() const { return path_; }
    CodeRounding rounding() const { return rounding_; }
    const FrameFormat& input_format() const { return input_; }
    const FrameFormat& output_format() const { return output_; }
    int32_t stride() const { return stride_; }
    size_t record_count() const { return static_cast<size_t>(stride_) * input_.height; }
    // Bands of rows start at multiples of this: the rows one chroma sample covers.
    int32_t row_step() const { return input_.colour_plane_count() > 1 ? input_.chroma_step_y() : 1; }

    // Fills `records` (height rows of stride() records) from `frame`;
    // padding records past the width are set to zero. The band form fills
    // rows [row_begin, row_end) only, into `records` holding just those
    // rows (row_begin's first); row_begin must be a multiple of row_step().
    // Codes above the depth's maximum count as the maximum.
    void to_records(const PackedFrame& frame, PIXEL_YC* records, int32_t row_begin, int32_t row_end) const;
    void to_records(const PackedFrame& frame, PIXEL_YC* records) const;
    void to_records(const Frame& frame, PIXEL_YC* records) const;

    // Writes `out` (of the output format) from `records` and the frame
    // `source` (of the input format) they were made from. The band form
    // writes the samples of rows [row_begin, row_end) only, with the same
    // rule for row_begin. Alpha is copied from `source`.
    void from_records(const PIXEL_YC* records, const PackedFrame& source, PackedFrame& out, int32_t row_begin,
                      int32_t row_end) const;
    void from_records(const PIXEL_YC* records, const PackedFrame& source, PackedFrame& out) const;
    void from_records(const PIXEL_YC* records, const Frame& source, Frame& out) const;

    // Rows [row_begin, row_end) of `source` with a window of the noise
    // field added, written to `out` as codes, without records in memory:
    // exactly to_records, each record's samples plus the window's record
    // for its pixel saturated to the signed 16-bit range, then
    // from_records, under the nearest rule (a converter made for the dither
    // rule throws). `window` is the record added to pixel 0 of row
    // row_begin; each row's records follow the last's `window_row` records
    // on (0: the same records for every row). row_begin must be a multiple
    // of row_step(). Alpha is copied from `source`.
    void add_window(const PackedFrame& source, const PIXEL_YC* window, int32_t window_row, PackedFrame& out,
                    int32_t row_begin, int32_t row_end) const;
    // Whether add_window runs vector loops here (4:2:0 on the AVX2 and
    // AVX-512 paths), where it is faster than records with the window added
    // by the filter's vector kernels. Its portable loops are about a fifth
    // slower than that (a 1080p frame: 9.3 ms against 6.8 ms for the two
    // conversions and about 1 ms for the filter's window).
    bool adds_window_in_vectors() const;

private:
    // Everything one sample kind (luma or chroma) needs in both directions.
    struct KindTables {
        SampleScale in, out;
        int32_t block;   // pixels a sample of this kind covers: 1, 2 or 4
        int32_t shift;   // log2(block * out.units)
        // Filter value of each input code; codes above the maximum (up to
        // 65535 in deep streams) have the maximum's entries.
        std::vector<int16_t> value;
        // floor(block * remainder * out.range / in.range) of each input code:
        // what the code had below one unit, in output codes times block *
        // out.units; plus out.zero times block * out.units, plus half of
        // that (half a code) under the nearest rule.
        std::vector<int32_t> fraction;
        // Under the dither rule: block * value * out.range plus the fraction
        // (without the half code), the source code itself in output codes
        // times block * out.units.
        std::vector<int64_t> base;
    };
    KindTables make_tables(int plane) const;
    template <typename Code>
    void rows_to_records(const PackedFrame& frame, PIXEL_YC* records, int32_t row_begin, int32_t row_end) const;
    template <typename Code, typename Out>
    void rows_from_records(const PIXEL_YC* records, const PackedFrame& source, PackedFrame& out,
                           int32_t row_begin, int32_t row_end) const;
    template <int ChromaUnits, typename Code, typename Out>
    int32_t rows_from_records_of(int32_t sx, int32_t sy, const PIXEL_YC* top, int32_t rows, const Code* luma,
                                 const Code* cb, const Code* cr, Out* luma_out, Out* cb_out, Out* cr_out,
                                 const void* tables) const;
    template <typename Code, typename Out>
    void rows_with_window(const PackedFrame& source, const PIXEL_YC* window, int32_t window_row, PackedFrame& out,
                          int32_t row_begin, int32_t row_end) const;
    template <int ChromaUnits, typename Code, typename Out>
    int32_t rows_with_window_of(const PIXEL_YC* window, int32_t window_row, int32_t rows, const Code* luma,
                                const Code* cb, const Code* cr, Out* luma_out, Out* cb_out, Out* cr_out) const;
    uint16_t exact_code(int64_t sum, int64_t count, uint16_t source_code, const KindTables& kind) const;
    template <typename Code, typename Out>
    void rows_from_records_dither(const PIXEL_YC* records, const PackedFrame& source, PackedFrame& out,
                                  int32_t row_begin, int32_t row_end) const;

    FrameFormat input_;
    FrameFormat output_;
    ConversionPath path_;
    CodeRounding rounding_;
    int32_t stride_;
    int32_t max_code_;
    int chroma_units_shift_ = 11;  // log2 of chroma's out.units: 11 or 12
    KindTables luma_;
    KindTables chroma_;
};

}  // namespace tavrik
