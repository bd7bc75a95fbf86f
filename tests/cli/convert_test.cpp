// Conversion between frame codes and the filter's pixel records: where the
// scale's end points fall, chroma repetition and averaging, truncation to a
// lower depth, and the exact round trip of an untouched frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cli_test_support.h"
#include "pixels/convert.h"
#include "reference_conversion.h"

namespace {

using tavrik::ChromaLayout;
using tavrik::Frame;
using tavrik::FrameConverter;
using tavrik::FrameFormat;
using tavrik_cli_test::make_format;
using tavrik_cli_test::random_frame;
using tavrik_cli_test::ReferenceConverter;

// The layouts the round-trip test walks; kEveryLayout below adds 4:1:1 and the 4:4:4 case with an
// alpha plane.
const ChromaLayout kLayouts[] = {ChromaLayout::k420, ChromaLayout::k422, ChromaLayout::k444,
                                 ChromaLayout::kMono};
// Depths used both as input and as output depth, odd ones such as 9 and 14 included, so that
// scaling between depths is not only by whole bytes.
const int kDepths[] = {8, 9, 10, 12, 14, 16};

// Every colour layout, the alpha one included.
struct LayoutCase {
    ChromaLayout layout;
    // When set, the format carries an alpha plane; the tests then use only the input depth as
    // output depth, since alpha passes through unchanged.
    bool alpha;
};
// Parameterised tests take an index into this array, so adding a case adds test instances, and the
// test names follow its entries.
const LayoutCase kEveryLayout[] = {{ChromaLayout::k420, false}, {ChromaLayout::k422, false},
                                   {ChromaLayout::k444, false}, {ChromaLayout::k411, false},
                                   {ChromaLayout::kMono, false}, {ChromaLayout::k444, true}};

// Used in SCOPED_TRACE text and in test names; the name generator below turns every character that
// is not a letter or digit into '_'.
std::string layout_label(const LayoutCase& l) { return std::string(tavrik::layout_name(l.layout)) + (l.alpha ? "+alpha" : ""); }

// A frame in which every plane holds every code of the depth: sizes 4a - 1 by
// 2a - 1 give the smallest chroma plane (4:1:1 or 4:2:0) at least 2^depth
// samples, and cut the last chroma blocks of every subsampled layout at the
// right and bottom edges. Codes run through an odd multiplier mod 2^depth.
Frame every_code_frame(const FrameFormat& format) {
    // Each plane is filled with i * 40503 + p * 12345 masked to the depth; 40503 is odd, so over
    // any 2^depth consecutive indices the codes are a permutation of the whole range. For example,
    // at depth 8, index 1 of plane 0 gives 40503 & 255 = 55.
    Frame frame;
    frame.allocate(format);
    // plane_count covers the alpha plane too, so alpha codes also span the whole range.
    for (int p = 0; p < format.plane_count(); ++p)
        for (size_t i = 0; i < frame.planes[p].size(); ++i)
            frame.planes[p][i] = static_cast<uint16_t>((i * 40503u + p * 12345u) & format.max_code());
    return frame;
}
FrameFormat every_code_format(const LayoutCase& l, int depth, bool full_range) {
    // a is the smallest value with 2a^2 - a >= 2^depth. The (4a - 1) x (2a - 1) frame has a 4:2:0
    // chroma plane of 2a x a and a 4:1:1 plane of a x (2a - 1) = 2a^2 - a samples, the smaller
    // one. At depth 8, a = 11 gives 231 < 256 and a = 12 gives 276, so the frame is 47 x 23.
    int32_t a = 1;
    while (2 * a * a - a < (1 << depth)) ++a;
    FrameFormat format = make_format(4 * a - 1, 2 * a - 1, l.layout, depth);
    // Set after make_format, which takes no range or alpha argument.
    format.full_range = full_range;
    format.alpha = l.alpha;
    return format;
}

// What a filter might do to records: small changes, large ones that
// saturate, and the extremes, the same for every converter compared.
void disturb(std::vector<PIXEL_YC>& records, uint32_t seed) {
    // The seed fixes the whole sequence, so the same call gives the same disturbed records on
    // every run.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> kind(0, 9), small(-40, 40), large(-70000, 70000);
    const auto change = [&](int16_t& v) {
        const int k = kind(rng);
        // Of the ten kinds, six add -40 to 40, two add up to 70000 either way and so usually
        // saturate, and one each sets -32768 or 32767. The sum is formed in int and clamped before
        // narrowing, so it never wraps.
        const int32_t next = k < 6 ? v + small(rng) : k < 8 ? v + large(rng) : k == 8 ? -32768 : 32767;
        v = static_cast<int16_t>(std::clamp(next, -32768, 32767));
    };
    // Every record is changed, padding records past the frame's width included.
    for (PIXEL_YC& r : records) {
        change(r.y);
        change(r.cb);
        change(r.cr);
    }
}

// Both rules are tried in each comparison; the dither rule is skipped on the wider paths in the
// table test.
constexpr tavrik::CodeRounding kRoundings[] = {tavrik::CodeRounding::nearest, tavrik::CodeRounding::dither};
const char* rounding_name(tavrik::CodeRounding rounding) {
    return rounding == tavrik::CodeRounding::dither ? "dither rule" : "nearest rule";
}

// Converts `frame` to records and straight back at `output_depth`.
Frame round_trip(const FrameFormat& format, const Frame& frame, int output_depth,
                 std::vector<PIXEL_YC>* records_out = nullptr,
                 tavrik::CodeRounding rounding = tavrik::CodeRounding::nearest) {
    // The converter picks its record layout and output format from the input format and output
    // depth; the record count comes from it because rows may hold padding records past the width.
    FrameConverter converter(format, output_depth, tavrik::best_conversion_path(), rounding);
    std::vector<PIXEL_YC> records(converter.record_count());
    converter.to_records(frame, records.data());
    Frame out;
    out.allocate(converter.output_format());
    // from_records also takes the source frame, which the dither rule reads for where the source
    // lies within an output code.
    converter.from_records(records.data(), frame, out);
    // Records are handed out only on request, after the frame has been written back.
    if (records_out) *records_out = records;
    return out;
}

// With the output depth equal to the input depth neither rounding rule may move any code, so the
// frame must come back exactly.
TEST(Conversion, UntouchedFramesRoundTripExactlyForEveryLayoutAndDepth) {
    // Odd sizes leave partial chroma blocks at the right and bottom edges;
    // random codes cover the whole code range, outside limited range too.
    for (ChromaLayout layout : kLayouts) {
        for (int depth : kDepths) {
            for (bool full_range : {false, true}) {
                FrameFormat format = make_format(13, 7, layout, depth);
                format.full_range = full_range;
                SCOPED_TRACE(std::string(tavrik::layout_name(layout)) + " at " +
                             std::to_string(depth) + (full_range ? " bits, full range" : " bits"));
                // The seed changes with depth and range so each combination converts different
                // codes.
                const Frame frame = random_frame(format, static_cast<uint32_t>(depth * 7 + full_range));
                for (const auto rounding : kRoundings) {
                    const Frame back = round_trip(format, frame, depth, nullptr, rounding);
                    // Only the three colour planes are compared; kLayouts holds no alpha case.
                    for (int p = 0; p < 3; ++p)
                        EXPECT_EQ(back.planes[p], frame.planes[p]) << "plane " << p << ", " << rounding_name(rounding);
                }
            }
        }
    }
}

// The conversion paths this processor can run, each forced in turn.
std::vector<tavrik::ConversionPath> runnable_paths() {
    // Each path is kept only when conversion_path_usable accepts it on this processor; when none
    // is accepted the tests that loop over the result check nothing.
    std::vector<tavrik::ConversionPath> paths;
    std::string names;
    for (const auto& [path, name] : {std::pair{tavrik::ConversionPath::portable, "portable"},
                                     std::pair{tavrik::ConversionPath::avx2, "avx2"},
                                     std::pair{tavrik::ConversionPath::avx512, "avx512"}}) {
        if (!tavrik::conversion_path_usable(path)) continue;
        paths.push_back(path);
        names += (names.empty() ? "" : ", ") + std::string(name);
    }
    // Printed on every call, so the test log shows which paths each test covered.
    std::printf("conversion paths tested: %s\n", names.c_str());
    return paths;
}

const char* path_name(tavrik::ConversionPath path) {
    // Any value other than avx2 or avx512 is labelled portable.
    return path == tavrik::ConversionPath::avx512 ? "avx512" : path == tavrik::ConversionPath::avx2 ? "avx2" : "portable";
}

// One case per input depth and layout (an index into kEveryLayout), so
// that the test's shards share the work.
class TablesAgreeWithTheExactArithmetic : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(TablesAgreeWithTheExactArithmetic, OnEveryCodeOfTheLayoutAndDepth) {
    // Parameters are (depth, index into kEveryLayout), as the Combine below builds them.
    const int depth = std::get<0>(GetParam());
    const LayoutCase& l = kEveryLayout[std::get<1>(GetParam())];
    for (const tavrik::ConversionPath path : runnable_paths())
    for (const auto rounding : kRoundings) {
        for (bool full_range : {false, true}) {
            const FrameFormat format = every_code_format(l, depth, full_range);
            const Frame frame = every_code_frame(format);
            for (int output_depth : kDepths) {
                // The skip comes before the trace, so skipped pairs leave no trace entry.
                if (l.alpha && output_depth != depth) continue;  // alpha passes through at its depth
                SCOPED_TRACE(layout_label(l) + " from " + std::to_string(depth) + " to " + std::to_string(output_depth) +
                             (full_range ? " bits, full range" : " bits") +
                             ", " + path_name(path) + ", " + rounding_name(rounding));
                // The dither rule runs the portable loops whatever the path.
                if (rounding == tavrik::CodeRounding::dither && path != tavrik::ConversionPath::portable) continue;
                FrameConverter fast(format, output_depth, path, rounding);
                ReferenceConverter exact(format, output_depth, rounding);
                ASSERT_EQ(fast.record_count(), exact.record_count());
                // The two buffers start with different fill records (7 and 9), so any record that
                // one converter leaves unwritten, padding included, makes the byte comparison
                // fail.
                std::vector<PIXEL_YC> records(fast.record_count(), PIXEL_YC{7, 7, 7});
                std::vector<PIXEL_YC> expected(exact.record_count(), PIXEL_YC{9, 9, 9});
                fast.to_records(frame, records.data());
                exact.to_records(frame, expected.data());
                // memcmp compares whole arrays byte for byte, padding records and field order
                // included.
                ASSERT_EQ(0, std::memcmp(records.data(), expected.data(), records.size() * sizeof(PIXEL_YC)))
                    << "codes to records";

                // The seed depends on both depths; the same disturbed records then go to both
                // converters, so any difference comes from the records-to-codes step alone.
                disturb(records, static_cast<uint32_t>(depth * 100 + output_depth));
                Frame got, want;
                got.allocate(fast.output_format());
                want.allocate(exact.output_format());
                fast.from_records(records.data(), frame, got);
                exact.from_records(records.data(), frame, want);
                // All four planes are compared, so the alpha plane's pass-through is checked too.
                for (int p = 0; p < 4; ++p) ASSERT_EQ(got.planes[p], want.planes[p]) << "records to codes, plane " << p;
            }
        }
    }
}

// Six depths times six layout indices give 36 instances, which test sharding can spread over
// workers.
INSTANTIATE_TEST_SUITE_P(
    Conversion, TablesAgreeWithTheExactArithmetic,
    ::testing::Combine(::testing::ValuesIn(kDepths), ::testing::Range(0, static_cast<int>(std::size(kEveryLayout)))),
    [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
        std::string name = layout_label(kEveryLayout[std::get<1>(info.param)]) + "_" + std::to_string(std::get<0>(info.param)) + "bits";
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';  // "4:2:0+alpha" is no test name
        return name;
    });

TEST(Conversion, BandsGiveTheWholeFramesResult) {
    for (const tavrik::ConversionPath path : runnable_paths())
    for (const auto rounding : kRoundings)
    for (const LayoutCase& l : kEveryLayout) {
        for (int output_depth : {8, 10}) {
            SCOPED_TRACE(layout_label(l) + " to " + std::to_string(output_depth) + " bits, " + path_name(path) + ", " +
                         rounding_name(rounding));
            // The alpha case reads 8-bit input and is kept only for 8-bit output; the other
            // layouts read 10-bit input and go to 8 or 10 bits.
            FrameFormat format = make_format(37, 17, l.layout, l.alpha ? 8 : 10);
            format.alpha = l.alpha;
            if (l.alpha && output_depth != 8) continue;
            tavrik::PackedFrame frame;
            // The frame is packed so the converter's packed-frame overloads of to_records and
            // from_records are the ones tested.
            tavrik::pack_frame(random_frame(format, 5), format, frame);
            FrameConverter converter(format, output_depth, path, rounding);
            std::vector<PIXEL_YC> converted(converter.record_count());
            converter.to_records(frame, converted.data());
            // The whole-frame records and the output from the disturbed copy are the reference
            // every band split must reproduce.
            std::vector<PIXEL_YC> changed = converted;
            disturb(changed, 11);
            tavrik::PackedFrame expected;
            expected.allocate(converter.output_format());
            converter.from_records(changed.data(), frame, expected);

            // Bands of every height the step allows, the last one cut by the bottom.
            const int32_t step = converter.row_step();
            // Band heights run from one step up to height + step, so the last splits cover the
            // frame in one band. With 17 rows and a step of 2, bands of 2, 4, ..., 18 rows are
            // tried, the last being one band of 17 rows.
            for (int32_t band = step; band <= format.height + step; band += step) {
                // Prefilled with a fill record so any position that no band writes differs from
                // the whole-frame records.
                std::vector<PIXEL_YC> records(converter.record_count(), PIXEL_YC{1, 2, 3});
                tavrik::PackedFrame out;
                out.allocate(converter.output_format());
                for (int32_t y = 0; y < format.height; y += band) {
                    // Each band's records on their own, as the bands of a
                    // stream are converted into a buffer of their own.
                    const int32_t end = std::min(format.height, y + band);
                    // A band's records sit at row y of the whole-frame layout; to_records with a
                    // row range writes from the start of the buffer it is given.
                    const size_t at = static_cast<size_t>(y) * converter.stride();
                    const size_t count = static_cast<size_t>(end - y) * converter.stride();
                    // One extra record with the fill {4, 5, 6} catches a write past the band's
                    // last record.
                    std::vector<PIXEL_YC> own(count + 1, PIXEL_YC{4, 5, 6});
                    converter.to_records(frame, own.data(), y, end);
                    ASSERT_TRUE(own[count].y == 4 && own[count].cb == 5 && own[count].cr == 6) << "written past the band";
                    std::copy(own.begin(), own.begin() + static_cast<ptrdiff_t>(count), records.begin() + static_cast<ptrdiff_t>(at));
                    // A separate copy, so from_records gets a pointer to the band's first record
                    // rather than into the whole-frame array.
                    std::vector<PIXEL_YC> own_changed(changed.begin() + static_cast<ptrdiff_t>(at),
                                                      changed.begin() + static_cast<ptrdiff_t>(at + count));
                    converter.from_records(own_changed.data(), frame, out, y, end);
                }
                // The bands pieced together must match the whole-frame records and output exactly,
                // for every band height.
                EXPECT_EQ(0, std::memcmp(records.data(), converted.data(), records.size() * sizeof(PIXEL_YC)))
                    << "band " << band;
                EXPECT_TRUE(out.contents() == expected.contents()) << "band " << band;
            }
        }
    }
}

// TAVRIK_CPU caps the conversions as it caps the filter's kernels.
TEST(Conversion, TavrikCpuCapsThePath) {
    // The value is copied because setenv may change the storage the pointer refers to.
    const char* saved = std::getenv("TAVRIK_CPU");
    const std::string saved_value = saved ? saved : "";
    const struct {
        const char* cap;
        tavrik::ConversionPath widest;
    } cases[] = {{"scalar", tavrik::ConversionPath::portable},
                 {"sse2", tavrik::ConversionPath::portable},
                 {"avx2", tavrik::ConversionPath::avx2},
                 {"avx512", tavrik::ConversionPath::avx512}};
    for (const auto& c : cases) {
        // The last argument of 1 overwrites any value already set.
        setenv("TAVRIK_CPU", c.cap, 1);
        const tavrik::ConversionPath best = tavrik::best_conversion_path();
        // The comparison relies on the enum being ordered portable, avx2, avx512, as the + 1 below
        // does too.
        EXPECT_LE(static_cast<int>(best), static_cast<int>(c.widest)) << c.cap;
        // The next path above the cap must be refused; avx512 has none above it. Under "sse2" the
        // widest is portable, so avx2 must be unusable.
        if (c.widest != tavrik::ConversionPath::avx512) {
            const auto wider = static_cast<tavrik::ConversionPath>(static_cast<int>(c.widest) + 1);
            EXPECT_FALSE(tavrik::conversion_path_usable(wider)) << c.cap;
        }
        // A converter built without a path argument must use the same path best_conversion_path
        // gives under the cap.
        EXPECT_EQ(FrameConverter(make_format(8, 2, ChromaLayout::k420, 8), 8).path(), best) << c.cap;
    }
    // The variable is restored or removed so later tests see the environment they started with.
    if (saved)
        setenv("TAVRIK_CPU", saved_value.c_str(), 1);
    else
        unsetenv("TAVRIK_CPU");
}

TEST(Conversion, StoredCodesAboveTheMaximumCountAsTheMaximum) {
    // A 10-bit stream may hold any 16-bit word; 1023 is its largest code.
    for (const LayoutCase& l : kEveryLayout) {
        SCOPED_TRACE(layout_label(l));
        FrameFormat format = make_format(9, 5, l.layout, 10);
        format.alpha = l.alpha;
        // Codes from random_frame stay within 0 to 1023 for this 10-bit format.
        const Frame clamped = random_frame(format, 8);
        tavrik::PackedFrame stored;
        tavrik::pack_frame(clamped, format, stored);
        std::mt19937 rng(3);
        // size counts bytes, so size / 2 is the number of 16-bit words; about a quarter of them,
        // alpha words included, become 1024 to 65535.
        for (uint16_t* word = stored.words(); word != stored.words() + stored.size / 2; ++word)
            if (rng() % 4 == 0) *word = static_cast<uint16_t>(1024 + rng() % 64512);
        Frame read;
        // unpack_frame reads those words back; converting the stored words directly must give the
        // same records as converting this frame.
        tavrik::unpack_frame(stored, format, read);

        FrameConverter converter(format, 10);
        std::vector<PIXEL_YC> from_stored(converter.record_count()), from_read(converter.record_count());
        converter.to_records(stored, from_stored.data());
        converter.to_records(read, from_read.data());
        EXPECT_EQ(0, std::memcmp(from_stored.data(), from_read.data(), from_read.size() * sizeof(PIXEL_YC)));
        disturb(from_read, 4);
        tavrik::PackedFrame out, read_stored, expected;
        out.allocate(format);
        expected.allocate(format);
        // The source frame also feeds from_records, so its out-of-range words must act as their
        // unpacked form does: the expected output takes the unpacked frame packed again as its
        // source.
        converter.from_records(from_read.data(), stored, out);
        tavrik::pack_frame(read, format, read_stored);
        converter.from_records(from_read.data(), read_stored, expected);
        EXPECT_TRUE(out.contents() == expected.contents());
    }
}

TEST(Conversion, EndPointsOfTheFilterScale) {
    struct ScaleCase {
        int depth;
        uint16_t code;
        int plane;
        int16_t value;
    };
    // Limited range scales luma so 16 << (depth - 8) is 0 and 235 << (depth - 8) is 4096, and
    // chroma so 128 << (depth - 8) is 0 with 224 << (depth - 8) codes spanning 4096 units. For
    // example, 10-bit 940 = 235 * 4 gives 4096, and 16-bit 61440 = 240 * 256 gives chroma 2048.
    const ScaleCase cases[] = {
        {8, 16, 0, 0},       {8, 235, 0, 4096},    {8, 128, 1, 0},       {8, 16, 1, -2048},
        {8, 240, 2, 2048},   {10, 64, 0, 0},       {10, 940, 0, 4096},   {10, 512, 2, 0},
        {12, 3760, 0, 4096}, {16, 4096, 0, 0},     {16, 60160, 0, 4096}, {16, 61440, 1, 2048},
        {8, 0, 0, -300},     // below black: floor(-16 * 4096 / 219) = floor(-299.25)
        {8, 255, 0, 4470},   // above white: floor(239 * 4096 / 219) = floor(4470.06)
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE("depth " + std::to_string(c.depth) + " code " + std::to_string(c.code) + " plane " +
                     std::to_string(c.plane));
        // One 4:4:4 pixel, so each record comes from its own chroma samples with no repetition or
        // averaging.
        const FrameFormat format = make_format(1, 1, ChromaLayout::k444, c.depth);
        Frame frame;
        frame.allocate(format);
        // All three planes get the same code; the case's plane picks which record field is read.
        for (int p = 0; p < 3; ++p) frame.planes[p][0] = static_cast<uint16_t>(c.code);
        FrameConverter converter(format, c.depth);
        std::vector<PIXEL_YC> records(converter.record_count());
        converter.to_records(frame, records.data());
        const int16_t got = c.plane == 0 ? records[0].y : c.plane == 1 ? records[0].cb : records[0].cr;
        EXPECT_EQ(got, c.value);
    }
}

TEST(Conversion, FullRangeMapsTheWholeCodeRange) {
    FrameFormat format = make_format(1, 1, ChromaLayout::k444, 8);
    format.full_range = true;
    Frame frame;
    frame.allocate(format);
    frame.planes[0][0] = 255;
    frame.planes[1][0] = 0;
    frame.planes[2][0] = 255;
    std::vector<PIXEL_YC> records;
    // Only the records are checked; the frame round_trip returns is not used.
    round_trip(format, frame, 8, &records);
    EXPECT_EQ(records[0].y, 4096);
    EXPECT_EQ(records[0].cb, -2057);  // floor(-128 * 4096 / 255)
    EXPECT_EQ(records[0].cr, 2039);   // floor(127 * 4096 / 255) = floor(2039.97)
}

TEST(Conversion, SubsampledChromaIsRepeatedOverTheCoveredPixels) {
    // 3 x 3 pixels of 4:2:0: chroma samples cover 2x2, 1x2, 2x1 and 1x1 pixels.
    const FrameFormat format = make_format(3, 3, ChromaLayout::k420, 8);
    Frame frame;
    frame.allocate(format);
    // Sample 0 covers the 2 x 2 top left pixels, sample 1 column 2 of rows 0 and 1, sample 2 row 2
    // of columns 0 and 1, and sample 3 the corner pixel.
    frame.planes[1] = {128, 240, 16, 72};  // values 0, 2048, -2048, -1024
    frame.planes[2] = {128, 128, 128, 128};
    FrameConverter converter(format, 8);
    std::vector<PIXEL_YC> records(converter.record_count());
    converter.to_records(frame, records.data());
    const int16_t expected[3][3] = {{0, 0, 2048}, {0, 0, 2048}, {-2048, -2048, -1024}};
    // Width 3 gives 4 records per row here, and width 5 gives 8 in the mono test below; records
    // past the width must carry 0.
    ASSERT_EQ(converter.stride(), 4);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(records[y * 4 + x].cb, x < 3 ? expected[y][x] : 0) << x << "," << y;
}

TEST(Conversion, ChromaIsAveragedOverTheCoveredPixelsOnTheWayBack) {
    struct AverageCase {
        ChromaLayout layout;
        std::vector<int16_t> cb;  // records of a 2 x 2 frame, row by row
        uint16_t code;            // the one 8-bit Cb code written back
    };
    // 8-bit chroma comes back as 128 + mean units * 224 / 4096, that is units * 112 / 2048,
    // rounded to the nearest code.
    const AverageCase cases[] = {
        // Mean 112 units: 128 + 112 * 112 / 2048 = 128 + 6.125, to the nearest code.
        {ChromaLayout::k420, {0, 64, 128, 256}, 134},
        // Mean -2.25 units: 128 - 0.12..., to the nearest code: 128.
        {ChromaLayout::k420, {-9, 0, 0, 0}, 128},
        // Mean -9.25 units: 128 - 0.505..., to the nearest code: 127.
        {ChromaLayout::k420, {-37, 0, 0, 0}, 127},
        // 4:2:2 averages each row's pair: Cb of row 0 from 0 and 2048.
        {ChromaLayout::k422, {0, 2048, 5, 5}, 184},
    };
    for (const AverageCase& c : cases) {
        const FrameFormat format = make_format(2, 2, c.layout, 8);
        Frame frame;
        frame.allocate(format);
        for (int p = 1; p < 3; ++p)
            for (uint16_t& v : frame.planes[p]) v = 128;  // neutral: remainders 0
        FrameConverter converter(format, 8);
        std::vector<PIXEL_YC> records(converter.record_count());
        converter.to_records(frame, records.data());
        // Records are placed row by row through the stride; the padding records of each row keep
        // their converted values.
        for (int i = 0; i < 4; ++i) records[(i / 2) * converter.stride() + i % 2].cb = c.cb[i];
        Frame out;
        out.allocate(format);
        converter.from_records(records.data(), frame, out);
        EXPECT_EQ(out.planes[1][0], c.code) << tavrik::layout_name(c.layout);
        // Cr records were left as converted, so their code must stay at 128.
        EXPECT_EQ(out.planes[2][0], 128);
    }
}

TEST(Conversion, ChangesOfTheFilterMapBackThroughTheScale) {
    // An 8-bit luma code c whose record gains n units comes back as the
    // nearest code to c + n * 219 / 4096, clamped to the code range (code
    // 100 is 0.06 units above its record's value).
    struct ChangeCase {
        uint16_t code;
        int16_t added;
        uint16_t result;
    };
    // The record of code 100 is floor(84 * 4096 / 219) = 1571, about 0.07 units below 100's exact
    // value. Adding 9 units moves the code by about 8.93 * 219 / 4096 = 0.48, which stays at 100,
    // while adding 10 moves it by about 0.53, giving 101. 250 + 500 units clamps at 255 and 3 -
    // 300 units clamps at 0.
    const ChangeCase cases[] = {{100, 9, 100},  {100, 10, 101},  {100, 18, 101}, {100, -1, 100}, {100, -9, 100},
                                {100, -10, 99}, {100, -19, 99},  {100, 400, 121}, {250, 500, 255}, {3, -300, 0}};
    const FrameFormat format = make_format(1, 1, ChromaLayout::kMono, 8);
    for (const ChangeCase& c : cases) {
        Frame frame;
        frame.allocate(format);
        frame.planes[0][0] = c.code;
        FrameConverter converter(format, 8);
        std::vector<PIXEL_YC> records(converter.record_count());
        converter.to_records(frame, records.data());
        records[0].y = static_cast<int16_t>(records[0].y + c.added);
        Frame out;
        out.allocate(format);
        converter.from_records(records.data(), frame, out);
        EXPECT_EQ(out.planes[0][0], c.result) << c.code << " + " << c.added << " units";
    }
}

TEST(Conversion, LowerOutputDepthRoundsHigherOneScalesExactly) {
    const FrameFormat format = make_format(4, 2, ChromaLayout::k444, 10);
    Frame frame;
    frame.allocate(format);
    const uint16_t codes[8] = {64, 65, 66, 67, 68, 511, 940, 1023};
    for (int p = 0; p < 3; ++p) frame.planes[p].assign(codes, codes + 8);
    // round_trip uses the nearest rule by default.
    const Frame down = round_trip(format, frame, 8);
    const Frame up = round_trip(format, frame, 16);
    for (int p = 0; p < 3; ++p) {
        for (int i = 0; i < 8; ++i) {
            // At 8 bits the result is (code + 2) / 4, halves going up, capped at 255: 66 gives 17,
            // and 1023 would give 256. Going up to 16 bits multiplies each code by 64 exactly.
            EXPECT_EQ(down.planes[p][i], std::min(255, (codes[i] + 2) / 4)) << "plane " << p << " code " << codes[i];
            EXPECT_EQ(up.planes[p][i], codes[i] * 64) << "plane " << p << " code " << codes[i];
        }
    }
}

// Under the dither rule the amount the filter added (0 to 18 units) is a
// threshold on where the source lies within an output code: 10-bit codes
// 64 to 67 lie 0, 1/4, 1/2 and 3/4 above 8-bit code 16, and over the 19
// amounts they move up 0, 5, 10 and 14 times (about 0, 1/4, 1/2, 3/4 of
// them). At the source's own depth nothing moves, whatever the amount;
// amounts outside 0 to 18 count as the nearest end.
TEST(Conversion, DitherRuleMovesASampleByItsSourcesPositionWithinTheOutputCode) {
    struct DitherCase {
        int depth, output_depth;
        uint16_t code;
        int up_moves;  // of the 19 amounts 0 to 18
    };
    // 16-bit 32832 = 128 * 256 + 64 lies a quarter above 8-bit code 128, as 10-bit 65 does above
    // 16, and moves as often. 940 lies exactly on 8-bit code 235 and never moves. An 8-bit luma
    // code spans 4096 / 219, about 18.7 units, so the 19 amounts cover about one output code.
    const DitherCase cases[] = {{10, 8, 64, 0}, {10, 8, 65, 5},  {10, 8, 66, 10}, {10, 8, 67, 14},
                                {10, 8, 940, 0}, {10, 10, 513, 0}, {8, 8, 126, 0},  {16, 8, 32832, 5}};
    for (const ChromaLayout layout : {ChromaLayout::kMono, ChromaLayout::k420}) {
        for (const DitherCase& c : cases) {
            SCOPED_TRACE(std::to_string(c.depth) + " to " + std::to_string(c.output_depth) + " bits, code " +
                         std::to_string(c.code) + ", " + tavrik::layout_name(layout));
            const FrameFormat format = make_format(2, 2, layout, c.depth);
            Frame frame;
            frame.allocate(format);
            // colour_plane_count fills Y, Cb and Cr; in 4:2:0 the single chroma sample is averaged
            // from four equal records.
            for (int p = 0; p < format.colour_plane_count(); ++p)
                for (uint16_t& v : frame.planes[p]) v = c.code;
            FrameConverter converter(format, c.output_depth, tavrik::best_conversion_path(),
                                     tavrik::CodeRounding::dither);
            std::vector<PIXEL_YC> source(converter.record_count());
            converter.to_records(frame, source.data());
            Frame untouched;
            untouched.allocate(converter.output_format());
            // With no change the output gives low, the code the sample takes when it does not
            // move.
            converter.from_records(source.data(), frame, untouched);
            const uint16_t low = untouched.planes[0][0];
            int up = 0;
            // Amounts from -40 to 60 reach past both ends of 0 to 18; only those within 0 to 18
            // are counted.
            for (int amount = -40; amount <= 60; ++amount) {
                std::vector<PIXEL_YC> records = source;
                for (PIXEL_YC& r : records) {
                    r.y = static_cast<int16_t>(r.y + amount);
                    r.cb = static_cast<int16_t>(r.cb + amount);
                    r.cr = static_cast<int16_t>(r.cr + amount);
                }
                Frame out;
                out.allocate(converter.output_format());
                converter.from_records(records.data(), frame, out);
                const int clamped = std::clamp(amount, 0, 18);
                if (amount == clamped && out.planes[0][0] != low) ++up;
                // A negative amount must leave the code at low.
                EXPECT_EQ(out.planes[0][0], amount < 0 ? low : out.planes[0][0]);
                for (int p = 1; p < format.colour_plane_count(); ++p)
                    EXPECT_EQ(out.planes[p][0], out.planes[0][0] - low + untouched.planes[p][0]) << "plane " << p;
                // A sample never moves more than one code above low.
                EXPECT_LE(out.planes[0][0], low + 1);
            }
            EXPECT_EQ(up, c.up_moves);
        }
    }
}

TEST(Conversion, MonoGivesNeutralChromaAndPaddingIsZero) {
    const FrameFormat format = make_format(5, 2, ChromaLayout::kMono, 8);
    const Frame frame = random_frame(format, 3);
    FrameConverter converter(format, 8);
    // Width 5 gives 8 records per row.
    ASSERT_EQ(converter.stride(), 8);
    // Prefilled with 77 so every record the converter leaves alone shows up.
    std::vector<PIXEL_YC> records(converter.record_count(), PIXEL_YC{77, 77, 77});
    converter.to_records(frame, records.data());
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 8; ++x) {
            const PIXEL_YC& r = records[y * 8 + x];
            EXPECT_EQ(r.cb, 0);
            EXPECT_EQ(r.cr, 0);
            // Records past the width must hold 0 in every field, not just the chroma ones.
            if (x >= 5) {
                EXPECT_EQ(r.y, 0) << "padding at " << x;
            }
        }
    }
}

}  // namespace

namespace {

// A window of noise records, `rows` rows of `row` records: mostly the sizes
// the generators make (below 3,000 in magnitude), some that saturate a
// sample and the extremes.
std::vector<PIXEL_YC> random_window(int32_t rows, int32_t row, uint32_t seed) {
    std::mt19937 rng(seed);
    // Of twenty kinds, sixteen draw within 2974 either way, two draw any 16-bit value, and one
    // each gives -32768 or 32767.
    std::uniform_int_distribution<int> kind(0, 19), noise(-2974, 2974), any(-32768, 32767);
    const auto sample = [&]() -> int16_t {
        const int k = kind(rng);
        return static_cast<int16_t>(k < 16 ? noise(rng) : k < 18 ? any(rng) : k == 18 ? -32768 : 32767);
    };
    // At least one row and one record, so a window with zero rows or zero-length rows still
    // allocates memory.
    std::vector<PIXEL_YC> window(static_cast<size_t>(std::max(rows, 1)) * std::max(row, 1));
    for (PIXEL_YC& r : window) r = PIXEL_YC{sample(), sample(), sample()};
    return window;
}

// The sum is formed in int, so it is clamped to the int16 range rather than wrapping.
int16_t saturated_sum(int16_t a, int16_t b) { return static_cast<int16_t>(std::clamp(a + b, -32768, 32767)); }

}  // namespace

// The path without records gives exactly what the records give: codes to
// records, the window added sample by sample with saturation, records back
// to codes; whole frames and bands of every height, every layout and
// depth, odd sizes, each path forced in turn, and windows whose rows lie
// further apart than the frame's (or all on one row, as mode 0's zeros do).
TEST(Conversion, AWindowAddedOnTheWayGivesTheRecordsResult) {
    // The sizes include 1 x 1, an even 2 x 2, odd sizes and wide frames with few rows.
    const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {2, 2}, {3, 5}, {37, 17}, {77, 9}, {133, 6}};
    for (const tavrik::ConversionPath path : runnable_paths())
    for (const LayoutCase& l : kEveryLayout)
    for (const int depth : {8, 10, 16})
    for (const int output_depth : {8, 10, 16})
    for (const bool full_range : {false, true})
    for (const auto& [w, h] : sizes) {
        // Alpha passes through at its own depth, so other output depths are skipped for it.
        if (l.alpha && output_depth != depth) continue;
        FrameFormat format = make_format(w, h, l.layout, depth);
        format.alpha = l.alpha;
        format.full_range = full_range;
        SCOPED_TRACE(layout_label(l) + " " + std::to_string(w) + "x" + std::to_string(h) + " from " +
                     std::to_string(depth) + " to " + std::to_string(output_depth) +
                     (full_range ? " bits, full range, " : " bits, ") + path_name(path));
        tavrik::PackedFrame frame;
        tavrik::pack_frame(random_frame(format, static_cast<uint32_t>(w * 31 + depth)), format, frame);
        const FrameConverter converter(format, output_depth, path, tavrik::CodeRounding::nearest);
        const int32_t stride = converter.stride();
        // Window rows lie one stride apart as the records do, seven records further apart, or 0
        // apart so every frame row reads the same window row.
        for (const int32_t window_row : {stride, stride + 7, 0}) {
            SCOPED_TRACE("window rows " + std::to_string(window_row) + " records apart");
            const std::vector<PIXEL_YC> window =
                random_window(window_row == 0 ? 1 : h, std::max(window_row, stride), static_cast<uint32_t>(w + h + depth));
            std::vector<PIXEL_YC> records(converter.record_count());
            converter.to_records(frame, records.data());
            // The reference adds window record y * window_row + x to every record of the row,
            // padding included, with saturation.
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < stride; ++x) {
                    PIXEL_YC& r = records[static_cast<size_t>(y) * stride + x];
                    const PIXEL_YC& n = window[static_cast<size_t>(y) * window_row + x];
                    r = PIXEL_YC{saturated_sum(r.y, n.y), saturated_sum(r.cb, n.cb), saturated_sum(r.cr, n.cr)};
                }
            tavrik::PackedFrame expected;
            expected.allocate(converter.output_format());
            converter.from_records(records.data(), frame, expected);

            const int32_t step = converter.row_step();
            for (int32_t band = step; band <= h + step; band += step) {
                tavrik::PackedFrame out;
                out.allocate(converter.output_format());
                // Each band passes the window pointer advanced to its first row and the window's
                // own row pitch; add_window must then match the records path byte for byte for
                // every band height.
                for (int32_t y = 0; y < h; y += band)
                    converter.add_window(frame, window.data() + static_cast<size_t>(y) * window_row, window_row, out, y,
                                         std::min(h, y + band));
                ASSERT_TRUE(out.contents() == expected.contents()) << "bands of " << band << " rows";
            }
        }
    }
}
