/*
 * Fills the noise field for the three Gaussian modes in plain C++, as the reference the vector
 * rebuilds are checked against. Each rebuild makes one TripleSource that, per record, draws a luma
 * deviate scaled by strength_y and two chroma deviates scaled by strength_c, and stores them
 * truncated into the rows x cols records in order. The pair form adds each triple to the one drawn
 * before it and scales by sqrt(1/2). The box form also adds the pair sums of the row above, kept
 * in a row buffer that an unstored priming row fills, and halves. count_polar_pairs replays draws
 * from a given state only to count kept candidates.
 */
#include "generators/gauss_generators.h"

#include <cstddef>

#include "core/conversions.h"
#include "generators/gauss_source.h"
#include "generators/row_buffer.h"
#include "generators/triple.h"

namespace {

// The double nearest to sqrt(1/2): keeps a pair sum at the deviates' scale.
constexpr double kPairScale = 0.7071067811865476;

// One rebuild's source of deviate triples. The state is fresh per rebuild
// and never refreshed within it, so the source's pairs straddle components,
// records and rows.
class TripleSource {
public:
    // The source is held by reference, so every draw advances the caller's random source and the
    // caller sees its final state.
    TripleSource(RandomSource& random, int32_t strength_y, int32_t strength_c)
        : random_(random), scale_y_(strength_y), scale_c_(strength_c) {}

    Triple next()
    {
        // The order y, cb, cr fixes which draws each component gets; the vector rebuilds consume
        // deviates in this same order.
        Triple t;
        t.y = gauss_sample(random_, state_, scale_y_);
        t.cb = gauss_sample(random_, state_, scale_c_);
        t.cr = gauss_sample(random_, state_, scale_c_);
        return t;
    }

private:
    RandomSource& random_;
    GaussState state_;
    double scale_y_;
    double scale_c_;
};

} // namespace

bool rebuild_gauss(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                   int32_t strength_c)
{
    TripleSource source(random, strength_y, strength_c);
    // The product is taken in ptrdiff_t, where on a 64-bit target a field too large for int32
    // still counts correctly; zero rows or columns give no records and nothing is written.
    const ptrdiff_t records = static_cast<ptrdiff_t>(rows) * cols;
    for (ptrdiff_t i = 0; i < records; ++i) {
        const Triple g = source.next();
        field[i].y = truncate_to_sample(g.y);
        field[i].cb = truncate_to_sample(g.cb);
        field[i].cr = truncate_to_sample(g.cr);
    }
    return true;
}

bool rebuild_gauss_pair(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                        int32_t strength_c)
{
    TripleSource source(random, strength_y, strength_c);
    // One extra triple is drawn first, so rows x cols + 1 triples are used: record 0 is (t1 + t0)
    // x 0.7071..., record 1 is (t2 + t1) x 0.7071...
    Triple previous = source.next();
    const ptrdiff_t records = static_cast<ptrdiff_t>(rows) * cols;
    for (ptrdiff_t i = 0; i < records; ++i) {
        const Triple current = source.next();
        const Triple sum = pair_sums(current, previous);
        field[i].y = truncate_to_sample(sum.y * kPairScale);
        field[i].cb = truncate_to_sample(sum.cb * kPairScale);
        field[i].cr = truncate_to_sample(sum.cr * kPairScale);
        // previous is never reset at a row end, so the first record of a row pairs with the last
        // triple of the row before.
        previous = current;
    }
    return true;
}

bool rebuild_gauss_box(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                       int32_t strength_c)
{
    PairSumRow above(cols);
    // The buffer is checked before the source exists, so a refused rebuild has drawn nothing and
    // left the random source as it was.
    if (!above.obtained())
        return false;
    TripleSource source(random, strength_y, strength_c);

    // A priming row above the field, never stored, gives the first field
    // row its upper pair sums.
    Triple previous = source.next();
    for (int32_t x = 0; x < cols; ++x) {
        const Triple current = source.next();
        above[x] = pair_sums(current, previous);
        previous = current;
    }
    PIXEL_YC* out = field;
    for (int32_t row = 0; row < rows; ++row) {
        for (int32_t x = 0; x < cols; ++x, ++out) {
            const Triple current = source.next();
            const Triple sum = pair_sums(current, previous);
            // Four deviates halved: with pair sum 1 + 2 = 3 and 3 + 4 = 7 above, the sample is (3
            // + 7) x 0.5 = 5.
            out->y = truncate_to_sample((sum.y + above[x].y) * 0.5);
            out->cb = truncate_to_sample((sum.cb + above[x].cb) * 0.5);
            out->cr = truncate_to_sample((sum.cr + above[x].cr) * 0.5);
            // Overwritten only after use, so the next row reads this row's sums.
            above[x] = sum;
            previous = current;
        }
    }
    return true;
}

uint64_t count_polar_pairs(uint32_t state, uint64_t candidates)
{
    // A local source started at state: counting moves no filter's random source.
    RandomSource random{state};
    uint64_t kept = 0;
    for (uint64_t c = 0; c < candidates; ++c) {
        const double a = signed_unit_value(random15(random));
        const double b = signed_unit_value(random15(random));
        // Two draws per candidate, a then b; only those strictly inside the unit circle count.
        kept += (b * b + a * a < 1.0) ? 1 : 0;
    }
    return kept;
}

void gen_gauss(RandomSource& random, GeneratorCache& cache, PIXEL_YC* field, int32_t rows,
               int32_t cols, int32_t strength_y, int32_t strength_c, bool regenerate)
{
    run_rebuild(rebuild_gauss, random, cache, field, rows, cols, strength_y, strength_c, regenerate);
}
void gen_gauss_pair(RandomSource& random, GeneratorCache& cache, PIXEL_YC* field, int32_t rows,
                    int32_t cols, int32_t strength_y, int32_t strength_c, bool regenerate)
{
    run_rebuild(rebuild_gauss_pair, random, cache, field, rows, cols, strength_y, strength_c, regenerate);
}
void gen_gauss_box(RandomSource& random, GeneratorCache& cache, PIXEL_YC* field, int32_t rows,
                   int32_t cols, int32_t strength_y, int32_t strength_c, bool regenerate)
{
    run_rebuild(rebuild_gauss_box, random, cache, field, rows, cols, strength_y, strength_c, regenerate);
}
