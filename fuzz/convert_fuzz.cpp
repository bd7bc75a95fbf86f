// Fuzz target: the command-line host's conversions. A frame of any layout,
// depth, range and size (codes from the input, anywhere in the depth's
// range) goes to the filter's records, through the filter in mode 0, and
// back at the same depth: it must come back exactly. The same records are
// also written at another depth, inside the buffers and the code range, and
// with a window of noise added on the way from codes to codes, which must
// give what the records with the window give.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pixels/convert.h"
#include "filter/filter_record.h"
#include "filter/frame_procedure.h"
#include "fuzz_input.h"
#include "media/y4m.h"

namespace {

constexpr tavrik::ChromaLayout kLayouts[] = {tavrik::ChromaLayout::k420, tavrik::ChromaLayout::k422,
                                             tavrik::ChromaLayout::k444, tavrik::ChromaLayout::k411,
                                             tavrik::ChromaLayout::kMono};
constexpr int kDepths[] = {8, 9, 10, 12, 14, 16};

void fail(const char* what)
{
    std::fprintf(stderr, "convert_fuzz: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    tavrik::FrameFormat format;
    format.layout = kLayouts[input.below(5)];
    format.alpha = format.layout == tavrik::ChromaLayout::k444 && input.byte() % 4 == 0;
    format.depth = kDepths[input.below(6)];
    if (!tavrik::is_supported_depth(format.layout, format.alpha, format.depth))
        return 0;
    format.full_range = input.byte() % 2 == 1;
    const uint8_t other_depth_choice = input.byte();
    format.width = 1 + static_cast<int32_t>(input.below(70));
    format.height = 1 + static_cast<int32_t>(input.below(40));

    tavrik::Frame source;
    source.allocate(format);
    const uint32_t max_code = format.max_code();
    uint32_t seed = input.u32();
    for (int p = 0; p < format.plane_count(); ++p) {
        for (uint16_t& code : source.planes[p]) {
            // Input bytes first, then a sequence spread over the range with
            // the ends often.
            uint32_t value;
            if (!input.empty()) {
                value = input.u16();
            } else {
                seed = seed * 1664525u + 1013904223u;
                value = (seed & 0xF0) == 0 ? ((seed >> 8 & 1) ? max_code : 0) : seed >> 12;
            }
            code = static_cast<uint16_t>(value % (max_code + 1));
        }
    }

    // Either rule back to codes: both give an untouched frame back exactly.
    const tavrik::CodeRounding rounding =
        other_depth_choice & 0x80 ? tavrik::CodeRounding::dither : tavrik::CodeRounding::nearest;
    tavrik::FrameConverter converter(format, format.depth, tavrik::best_conversion_path(), rounding);
    std::vector<PIXEL_YC> records(converter.record_count());
    converter.to_records(source, records.data());
    FilterRecord record;
    if (process_frame(record, TrackValues{0, 0, 0},
                      FrameBuffer{records.data(), format.width, format.height, converter.stride()}) != 1)
        fail("mode 0 refused a frame");
    release_filter_memory(record);

    tavrik::Frame back;
    back.allocate(converter.output_format());
    converter.from_records(records.data(), source, back);
    for (int p = 0; p < format.plane_count(); ++p)
        if (back.planes[p] != source.planes[p]) {
            std::fprintf(stderr, "plane %d of a %dx%d %s frame at %d bits%s\n", p, format.width, format.height,
                         tavrik::layout_name(format.layout), format.depth, format.full_range ? ", full range" : "");
            fail("mode 0 did not give the frame back exactly");
        }

    // Under the nearest rule, a window of noise added on the way from codes
    // to codes (and over the frame itself) gives what records with the
    // window added give.
    if (rounding == tavrik::CodeRounding::nearest) {
        std::vector<PIXEL_YC> window(records.size());
        std::vector<PIXEL_YC> noisy = records;
        for (size_t i = 0; i < window.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            const auto sample = [&](int shift) {
                const int32_t v = static_cast<int32_t>(seed >> shift & 0x1fff) - 4096;
                return static_cast<int16_t>((seed & 0x700) == 0 ? (v < 0 ? -32768 : 32767) : v);
            };
            window[i] = PIXEL_YC{sample(3), sample(11), sample(19)};
            const auto add = [](int16_t a, int16_t b) {
                const int32_t sum = a + b;
                return static_cast<int16_t>(sum > 32767 ? 32767 : sum < -32768 ? -32768 : sum);
            };
            noisy[i] = PIXEL_YC{add(noisy[i].y, window[i].y), add(noisy[i].cb, window[i].cb),
                                add(noisy[i].cr, window[i].cr)};
        }
        tavrik::PackedFrame packed, expected, got;
        tavrik::pack_frame(source, format, packed);
        expected.allocate(converter.output_format());
        got.allocate(converter.output_format());
        converter.from_records(noisy.data(), packed, expected);
        converter.add_window(packed, window.data(), converter.stride(), got, 0, format.height);
        if (got.contents() != expected.contents())
            fail("the window added on the way differs from records with the window");
        converter.add_window(packed, window.data(), converter.stride(), packed, 0, format.height);
        if (packed.contents() != expected.contents())
            fail("the window added in place differs from records with the window");
    }

    // One other output depth per input (each converter builds tables for
    // every code, so trying all of them would slow the search down).
    const int depth = kDepths[other_depth_choice % 6];
    if (tavrik::is_supported_depth(format.layout, format.alpha, depth)) {
        tavrik::FrameConverter other(format, depth, tavrik::best_conversion_path(), rounding);
        tavrik::Frame out;
        out.allocate(other.output_format());
        other.from_records(records.data(), source, out);
        const tavrik::FrameFormat& written = other.output_format();
        for (int p = 0; p < written.plane_count(); ++p)
            for (uint16_t code : out.planes[p])
                if (code > written.max_code())
                    fail("a code beyond the output depth");
    }
    return 0;
}
