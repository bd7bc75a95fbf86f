// Film-grain tables: the closed forms against direct sums over the painted
// noise's correlations, the parameters against what they must make the
// decoder synthesise, and the text against the format's limits.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "grain_table/grain_params.h"
#include "grain_table/table_text.h"

namespace {

using namespace tavrik::grain_table;

// Correlation of painted noise between pixels dx, dy apart: pairs are
// summed horizontally, boxes over 2x2.
double painted_correlation(Texture t, int dx, int dy) {
    // Correlation depends only on distance, so the signs of the offsets are dropped before the
    // cases below are tested.
    dx = std::abs(dx);
    dy = std::abs(dy);
    // A pixel with itself: unit correlation for every texture, which also makes each pixel's
    // variance 1 in the sums below.
    if (dx == 0 && dy == 0) return 1.0;
    // Only the immediate horizontal neighbour shares half; every other offset, including a
    // vertical one, is uncorrelated.
    if (t == Texture::pair) return dx == 1 && dy == 0 ? 0.5 : 0.0;
    // Within one pixel either way: edge neighbours give 0.5 and diagonal neighbours 0.25, so (1,0)
    // and (0,1) give 0.5 and (1,1) gives 0.25. Anything further apart gives 0.
    if (t == Texture::box) return dx > 1 || dy > 1 ? 0.0 : (dx == 1 && dy == 1 ? 0.25 : 0.5);
    // White noise, and any other texture value, is uncorrelated between distinct pixels.
    return 0.0;
}

// Covariance of the means of two blocks bw x bh, the second moved by
// (ox, oy) blocks: a direct sum over every pair of pixels.
double block_covariance(Texture t, int bw, int bh, int ox, int oy) {
    double sum = 0.0;
    // The second block's pixels sit ox*bw, oy*bh pixels further on, so each term is the
    // correlation at the true pixel distance between the two pixels.
    for (int y1 = 0; y1 < bh; ++y1)
        for (int x1 = 0; x1 < bw; ++x1)
            for (int y2 = 0; y2 < bh; ++y2)
                for (int x2 = 0; x2 < bw; ++x2)
                    sum += painted_correlation(t, x2 + ox * bw - x1, y2 + oy * bh - y1);
    // Each block mean divides by bw*bh, so their covariance divides by its square. Box texture,
    // 2x1 block, no shift: the terms are 1, 0.5, 0.5, 1, which sum to 3, and 3/4 = 0.75.
    return sum / (bw * bh * bw * bh);
}

const Texture kTextures[] = {Texture::white, Texture::pair, Texture::box};
// Block sizes as base-2 shifts (x, y): 1x1, 2x1, 2x2 and 1x2.
const int kShifts[][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

TEST(GrainTableClosedForms, AveragedNoiseMatchesDirectSums) {
    for (Texture t : kTextures)
        for (const auto& s : kShifts) {
            // Shifts to block sizes: {1,1} gives 2x2.
            const int bw = 1 << s[0], bh = 1 << s[1];
            // Variance of one block mean, relative to a per-pixel variance of 1.
            const double variance = block_covariance(t, bw, bh, 0, 0);
            const PlaneNoise n = averaged_noise(t, 2.0, s[0], s[1]);
            SCOPED_TRACE(testing::Message() << "texture " << static_cast<int>(t) << " block " << bw << "x" << bh);
            // Averaging scales the standard deviation by the square root of that variance; for box
            // and 2x1 that is 2.0 * sqrt(0.75).
            EXPECT_NEAR(n.sd, 2.0 * std::sqrt(variance), 1e-12);
            // Correlation of horizontally adjacent block means is their covariance at a shift of
            // one block divided by the variance.
            EXPECT_NEAR(n.corr_h, block_covariance(t, bw, bh, 1, 0) / variance, 1e-12);
            EXPECT_NEAR(n.corr_v, block_covariance(t, bw, bh, 0, 1) / variance, 1e-12);
            // Separable: the diagonal is the product, which the filter's
            // up-left coefficient reproduces.
            EXPECT_NEAR(block_covariance(t, bw, bh, 1, 1) / variance, n.corr_h * n.corr_v, 1e-12);
        }
}

// For every texture, block size and strength, the generated parameters, run back through
// synthesized_noise, must give what averaged_noise asks for once the decoder's rounding is taken
// out.
TEST(GrainTableClosedForms, ParametersSynthesiseTheAskedGrain) {
    for (Texture t : kTextures)
        for (const auto& s : kShifts)
            for (double sd : {0.8, 1.0, 2.14, 4.0, 8.0, 15.8}) {
                GrainRequest r;
                r.texture = t;
                r.luma_sd = sd;
                // Chroma is asked for at half the luma strength.
                r.chroma_sd = sd / 2;
                r.shift_x = s[0];
                r.shift_y = s[1];
                const FilmGrainParams p = film_grain_params(r);
                SCOPED_TRACE(testing::Message() << "texture " << static_cast<int>(t) << " sd " << sd);
                // What is synthesised before the decoder rounds to 8-bit codes.
                auto before_rounding = [](PlaneNoise n) {
                    // Takes out the 1/12 variance of rounding to 8-bit codes, floored at 0. For sd
                    // 0.8: 0.64 - 0.0833 = 0.5567, so about 0.746 remains.
                    n.sd = std::sqrt(std::max(0.0, n.sd * n.sd - 1.0 / 12));
                    return n;
                };
                // Luma is never averaged, so its shifts are 0; chroma is averaged over the
                // subsampling block.
                const PlaneNoise want_y = before_rounding(averaged_noise(t, sd, 0, 0));
                const PlaneNoise want_c = before_rounding(averaged_noise(t, sd / 2, s[0], s[1]));
                // Plane 0 is checked against the luma target; planes 1 and 2 are both checked
                // against the chroma target.
                for (int plane = 0; plane < 3; ++plane) {
                    const PlaneNoise want = plane == 0 ? want_y : want_c;
                    const PlaneNoise got = synthesized_noise(p, plane);
                    // Off by no more than half a step of the scaling
                    // value: the finest the format has at that size.
                    const double step = kTemplateSd / std::sqrt((1 - want.corr_h * want.corr_h) *
                                                                (1 - want.corr_v * want.corr_v)) /
                                        (1 << p.scaling_shift);
                    // The tolerance is half the step, with 1% margin for floating-point error.
                    EXPECT_NEAR(got.sd, want.sd, 0.5 * step * 1.01) << "plane " << plane;
                    if (want.sd == 0.0) continue;  // nothing signalled: no texture to compare
                    EXPECT_NEAR(got.corr_h, want.corr_h, 0.005) << "plane " << plane;
                    EXPECT_NEAR(got.corr_v, want.corr_v, 0.005) << "plane " << plane;
                }
                // White grain needs no filter; the others one row back.
                EXPECT_EQ(p.ar_coeff_lag, t == Texture::white ? 0 : 1);
                // The largest scaling shift: one more would overflow a value.
                int largest = 0;
                // Largest scaling value over all three planes' points, q[1] being the value at
                // each point.
                for (const auto* points : {&p.y_points, &p.cb_points, &p.cr_points})
                    for (const ScalingPoint& q : *points) largest = std::max(largest, q[1]);
                // At shift 11, the largest the text accepts (12 is reported below), no larger
                // shift exists, so there is nothing to check.
                if (p.scaling_shift < 11) {
                    // Doubling the largest value, as one more shift would, must pass 253, so the
                    // largest must be at least 127.
                    EXPECT_GT(2 * largest, 255 - 2);
                }
                // Flat over intensity.
                for (const auto* points : {&p.y_points, &p.cb_points, &p.cr_points})
                    for (const ScalingPoint& q : *points) EXPECT_EQ(q[1], (*points)[0][1]);
                // Wraps the parameters in one 10-second segment and checks that their text passes
                // the format's limits for the same subsampling, with chroma present.
                GrainSegment segment;
                segment.end = 10 * kTicksPerSecond;
                segment.params = p;
                const std::vector<std::string> faults = table_faults(table_text({segment}), s[0], s[1], false);
                // gtest streams the message only on failure, when faults has an element, so
                // front() is valid there.
                EXPECT_TRUE(faults.empty()) << faults.front();
            }
}

TEST(GrainTableClosedForms, DecoderRoundingIsLeftOutOfTheSynthesisedGrain) {
    // Two more bits quarter the step, so 10 bits gives 1/12 divided by 16 = 1/192.
    EXPECT_DOUBLE_EQ(decoder_rounding_variance(8), 1.0 / 12);
    EXPECT_DOUBLE_EQ(decoder_rounding_variance(10), 1.0 / 192);
    GrainRequest r;
    r.luma_sd = 1.0;
    r.chroma_sd = 0.0;
    const double at8 = synthesized_noise(film_grain_params(r), 0).sd;
    r.depth = 10;
    const double at10 = synthesized_noise(film_grain_params(r), 0).sd;
    // Synthesised variance plus rounding variance must add back to the requested 1.0, at either
    // depth.
    EXPECT_NEAR(at8 * at8 + 1.0 / 12, 1.0, 0.02);
    EXPECT_NEAR(at10 * at10 + 1.0 / 192, 1.0, 0.02);
    // Grain finer than the rounding itself is left to it.
    r.depth = 8;
    // 0.25 squared is 0.0625, below the 1/12 (about 0.083) of 8-bit rounding, so nothing is left
    // to synthesise.
    r.luma_sd = 0.25;
    EXPECT_TRUE(film_grain_params(r).y_points.empty());
}

TEST(GrainTableClosedForms, CorrelatedGrainUsesTheFinestCoefficientShift) {
    GrainRequest r;
    r.texture = Texture::box;
    r.luma_sd = 2.0;
    r.chroma_sd = 2.0;
    const FilmGrainParams p = film_grain_params(r);
    // 1/2 is 64 at shift 7; at 8 it would be 128, past a signed byte.
    EXPECT_EQ(p.ar_coeff_shift, 7);
    // With 64 meaning 1/2 at shift 7, -32 is -1/4, the negative product of the two halves that
    // gives the separable diagonal.
    EXPECT_EQ(p.ar_y, (std::vector<int>{-32, 64, 0, 64}));
    r.texture = Texture::white;
    // White grain has no filter, so it has no coefficients at all.
    EXPECT_TRUE(film_grain_params(r).ar_y.empty());
}

TEST(GrainTableClosedForms, SubsampledChromaWithoutLumaGrainStillHasLumaPoints) {
    GrainRequest r;
    r.luma_sd = 0.0;
    r.chroma_sd = 2.0;
    const FilmGrainParams p = film_grain_params(r);
    ASSERT_EQ(p.y_points.size(), 2u);
    EXPECT_EQ(p.y_points[0][1], 0);
    EXPECT_FALSE(p.cb_points.empty());
    EXPECT_EQ(synthesized_noise(p, 0).sd, 0.0);
    r.mono = true;
    // Without chroma planes, no chroma points are produced.
    EXPECT_TRUE(film_grain_params(r).cb_points.empty());
}

// Tables with one fault each, and the fault that must be found.
TEST(GrainTableText, FaultsAgainstTheFormatsLimits) {
    // A table that passes: header, one segment from 0 to 100 with seed 7, and a parameter line.
    // The cases below each change one field of it.
    const std::string head = "filmgrn1\nE 0 100 1 7 1\n\tp 1 7 0 11 0 1 192 128 256 192 128 256\n";
    const std::string good_points = "\tsY 2 0 100 255 100\n\tsCb 2 0 50 255 50\n\tsCr 2 0 50 255 50\n";
    // At lag 1 the luma line has 4 coefficients and each chroma line has 5; the cases below show
    // that dropping one from either line is reported as unreadable.
    const std::string good_coefficients = "\tcY -32 64 0 64\n\tcCb 0 0 0 21 0\n\tcCr 0 0 0 21 0\n";
    EXPECT_TRUE(table_faults(head + good_points + good_coefficients, 1, 1, false).empty());
    struct Case {
        std::string text;
        std::string fault;
    };
    // Points 0, 17, ..., 238 are increasing and in range, so only their count of 15 is wrong.
    const std::string fifteen = "\tsY 15" + [] {
        std::string s;
        for (int i = 0; i < 15; ++i) s += " " + std::to_string(i * 17) + " 9";
        return s;
    }() + "\n\tsCb 0\n\tsCr 0\n";
    // Each case breaks one limit: the wrong magic, no segment, start not below end, seed 70000
    // (65535 is accepted below), lag 4, scaling shift 12, coefficient shift 5, multiplier 256,
    // offset 512, a value of 256, points out of order or repeated, one chroma count of zero,
    // chroma without luma, a coefficient of 128 and short coefficient lines.
    const Case cases[] = {
        {"filmgrn2\n", "filmgrn1"},
        {"filmgrn1\n", "no segment"},
        {"filmgrn1\nE 100 100 1 7 1\n\tp 1 7 0 11 0 1 192 128 256 192 128 256\n" + good_points + good_coefficients,
         "not below end"},
        {"filmgrn1\nE 0 100 1 70000 1\n\tp 1 7 0 11 0 1 192 128 256 192 128 256\n" + good_points + good_coefficients,
         "seed"},
        {"filmgrn1\nE 0 100 1 7 1\n\tp 4 7 0 11 0 1 192 128 256 192 128 256\n" + good_points + good_coefficients,
         "ar_coeff_lag"},
        {"filmgrn1\nE 0 100 1 7 1\n\tp 1 7 0 12 0 1 192 128 256 192 128 256\n" + good_points + good_coefficients,
         "scaling_shift"},
        {"filmgrn1\nE 0 100 1 7 1\n\tp 1 5 0 11 0 1 192 128 256 192 128 256\n" + good_points + good_coefficients,
         "ar_coeff_shift"},
        {"filmgrn1\nE 0 100 1 7 1\n\tp 1 7 0 11 0 1 256 128 256 192 128 256\n" + good_points + good_coefficients,
         "multiplier"},
        {"filmgrn1\nE 0 100 1 7 1\n\tp 1 7 0 11 0 1 192 128 512 192 128 256\n" + good_points + good_coefficients,
         "offset"},
        {head + fifteen + good_coefficients, "sY has 15 points"},
        {head + "\tsY 2 0 100 255 256\n\tsCb 0\n\tsCr 0\n" + good_coefficients, "outside 0-255"},
        {head + "\tsY 2 255 100 0 100\n\tsCb 0\n\tsCr 0\n" + good_coefficients, "not increasing"},
        {head + "\tsY 2 9 100 9 100\n\tsCb 0\n\tsCr 0\n" + good_coefficients, "not increasing"},
        {head + "\tsY 2 0 100 255 100\n\tsCb 2 0 50 255 50\n\tsCr 0\n" + good_coefficients, "both chroma counts"},
        {head + "\tsY 0\n\tsCb 2 0 50 255 50\n\tsCr 2 0 50 255 50\n" + good_coefficients, "need luma points"},
        {head + good_points + "\tcY -32 64 0 128\n\tcCb 0 0 0 21 0\n\tcCr 0 0 0 21 0\n", "-128..127"},
        {head + good_points + "\tcY -32 64 0\n\tcCb 0 0 0 21 0\n\tcCr 0 0 0 21 0\n", "unreadable"},
        {head + good_points + "\tcY -32 64 0 64\n\tcCb 0 0 0 21\n\tcCr 0 0 0 21 0\n", "cCb coefficients unreadable"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> faults = table_faults(c.text, 1, 1, false);
        ASSERT_FALSE(faults.empty()) << c.text;
        bool named = false;
        // Any reported fault may name the expected one, not only the first.
        for (const std::string& f : faults) named = named || f.find(c.fault) != std::string::npos;
        EXPECT_TRUE(named) << "wanted '" << c.fault << "', found '" << faults.front() << "' in\n" << c.text;
    }
    // Chroma points in a stream without chroma.
    EXPECT_FALSE(table_faults(head + good_points + good_coefficients, 0, 0, true).empty());
    // 4:4:4 may have one chroma plane without grain.
    EXPECT_TRUE(table_faults(head + "\tsY 2 0 100 255 100\n\tsCb 2 0 50 255 50\n\tsCr 0\n" + good_coefficients, 0, 0,
                             false)
                    .empty());
}

// Two back-to-back segments with the same parameters must be written in order, each with its own
// seed, and pass the checks.
TEST(GrainTableText, SegmentsInOrderWithTheirSeeds) {
    GrainRequest r;
    r.luma_sd = 2.0;
    r.chroma_sd = 1.0;
    std::vector<GrainSegment> segments(2);
    // The first segment ends where the second starts, with no gap.
    segments[0].end = segments[1].start = 5 * kTicksPerSecond;
    segments[1].end = 10 * kTicksPerSecond;
    segments[0].seed = 11;
    segments[1].seed = 65535;
    segments[0].params = segments[1].params = film_grain_params(r);
    const std::string text = table_text(segments);
    // rfind at position 0 checks for a prefix. The times show that 5 * kTicksPerSecond is written
    // as 50000000.
    EXPECT_EQ(text.rfind("filmgrn1\nE 0 50000000 1 11 1\n", 0), 0u) << text;
    EXPECT_NE(text.find("E 50000000 100000000 1 65535 1\n"), std::string::npos) << text;
    EXPECT_TRUE(table_faults(text, 1, 1, false).empty());
    // Swapped, the second segment starts before the first, and the text must be reported.
    std::swap(segments[0], segments[1]);
    EXPECT_FALSE(table_faults(table_text(segments), 1, 1, false).empty());
}

}  // namespace
