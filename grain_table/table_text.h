// libaom's text form of film-grain tables, which aomenc's --film-grain-table,
// libaom through libavcodec (aom-params film-grain-table=FILE), rav1e and
// SVT-AV1 read: "filmgrn1", then per segment an "E" line and its parameter
// lines. And the format's limits, checked on the text itself.
#pragma once

#include <string>
#include <vector>

#include "grain_table/grain_params.h"

namespace tavrik::grain_table {

// The table's text for `segments`, in order.
std::string table_text(const std::vector<GrainSegment>& segments);

// What in `text` breaks the format's limits for a stream of that chroma
// subsampling (or monochrome): unreadable lines, counts (up to 14 luma
// points, 10 per chroma plane, both chroma counts zero or neither in 4:2:0,
// 2L(L+1) luma coefficients and one more per chroma plane), ranges (lag
// 0-3, coefficient shift 6-9, grain scale shift 0-3, scaling shift 8-11,
// seeds 0-65535, coefficients -128..127, points 0-255, multipliers 0-255,
// offsets 0-511), strictly increasing points, start < end. Empty when the
// table is sound.
std::vector<std::string> table_faults(const std::string& text, int shift_x, int shift_y, bool mono);

}  // namespace tavrik::grain_table
