/*
 * Fills a contiguous field of rows * cols PIXEL_YC records with uniform noise, taking three draws
 * per record in y, cb, cr order. The white rebuild scales each draw alone. The pair rebuild adds
 * each record's unit values to those of the record before. The box rebuild also adds the pair sums
 * of the row above, kept in a PairSumRow. The gen_ functions pass the matching rebuild to
 * run_rebuild. The order and count of draws fix the field and the random state left behind.
 */
#include "generators/uniform_generators.h"

#include <cstddef>

#include "core/conversions.h"
#include "core/random_source.h"
#include "generators/row_buffer.h"
#include "generators/triple.h"

namespace {

// The double nearest to 2 * sqrt(2): scales a pair sum to the variance of
// the white noise.
constexpr double kPairScale = 2.8284271247461903;

// Unit values of three fresh draws, luma first.
Triple draw_unit_triple(RandomSource& random)
{
    // Keep these calls in this order: a record takes consecutive draws, luma first, as the vector
    // rebuilds read the sequence.
    Triple t;
    t.y = unit_value(random15(random));
    t.cb = unit_value(random15(random));
    t.cr = unit_value(random15(random));
    return t;
}

// (4u - 2) * s, grouped as the noise has always been computed.
int16_t white_sample(int32_t r, double scale)
{
    // Multiplying r by 4.0 before kUnitScale keeps the rounding the same as WhiteFormula, and
    // regrouping can change a sample.
    return truncate_to_sample((static_cast<double>(r) * 4.0 * kUnitScale - 2.0) * scale);
}

// A pair sum of 1.0 gives 0, and a sum of 2.0 gives kPairScale * scale, about 2.83 * scale, before
// truncate_to_sample.
int16_t pair_sample(double pair_sum, double scale)
{
    return truncate_to_sample((pair_sum * kPairScale - kPairScale) * scale);
}

// With sum and above both 1.0, t is 0; with both 2.0, t is 2 * scale and the sample is 4 * scale.
int16_t box_sample(double pair_sum, double pair_sum_above, double scale)
{
    const double t = ((pair_sum - 2.0) + pair_sum_above) * scale;
    return truncate_to_sample(t + t);
}

} // namespace

bool rebuild_uniform(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                     int32_t strength_c)
{
    const double scale_y = strength_y;
    const double scale_c = strength_c;
    // The product is taken in ptrdiff_t so that it does not wrap in int32_t, and the records are
    // filled as one row-major run.
    const ptrdiff_t records = static_cast<ptrdiff_t>(rows) * cols;
    for (ptrdiff_t i = 0; i < records; ++i) {
        field[i].y = white_sample(random15(random), scale_y);
        field[i].cb = white_sample(random15(random), scale_c);
        field[i].cr = white_sample(random15(random), scale_c);
    }
    return true;
}

// Uses 3 * (records + 1) draws, because one extra triple is drawn before the first record.
bool rebuild_uniform_pair(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                          int32_t strength_c)
{
    const double scale_y = strength_y;
    const double scale_c = strength_c;
    // The previous draws run on across row ends: the first record of a row
    // pairs with the last one of the row above.
    Triple previous = draw_unit_triple(random);
    const ptrdiff_t records = static_cast<ptrdiff_t>(rows) * cols;
    for (ptrdiff_t i = 0; i < records; ++i) {
        const Triple current = draw_unit_triple(random);
        const Triple sum = pair_sums(current, previous);
        field[i].y = pair_sample(sum.y, scale_y);
        field[i].cb = pair_sample(sum.cb, scale_c);
        field[i].cr = pair_sample(sum.cr, scale_c);
        previous = current;
    }
    return true;
}

// Uses 3 * (1 + cols + rows * cols) draws. previous is never reset, so a row's first pair sum uses
// the last draw of the row above.
bool rebuild_uniform_box(RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                         int32_t strength_c)
{
    // Returns false before any draw when the row is not obtained, such as for negative cols or a
    // byte count past size_t.
    PairSumRow above(cols);
    if (!above.obtained())
        return false;
    const double scale_y = strength_y;
    const double scale_c = strength_c;

    // A priming row above the field, never stored, gives the first field
    // row its upper pair sums.
    Triple previous = draw_unit_triple(random);
    for (int32_t x = 0; x < cols; ++x) {
        const Triple current = draw_unit_triple(random);
        above[x] = pair_sums(current, previous);
        previous = current;
    }
    PIXEL_YC* out = field;
    for (int32_t row = 0; row < rows; ++row) {
        for (int32_t x = 0; x < cols; ++x, ++out) {
            const Triple current = draw_unit_triple(random);
            const Triple sum = pair_sums(current, previous);
            out->y = box_sample(sum.y, above[x].y, scale_y);
            out->cb = box_sample(sum.cb, above[x].cb, scale_c);
            out->cr = box_sample(sum.cr, above[x].cr, scale_c);
            // Overwritten only after this record has read it, so it carries this row's pair sum
            // down to the next row.
            above[x] = sum;
            previous = current;
        }
    }
    return true;
}

void gen_uniform(RandomSource& random, GeneratorCache& cache, PIXEL_YC* field, int32_t rows,
                 int32_t cols, int32_t strength_y, int32_t strength_c, bool regenerate)
{
    run_rebuild(rebuild_uniform, random, cache, field, rows, cols, strength_y, strength_c, regenerate);
}
void gen_uniform_pair(RandomSource& random, GeneratorCache& cache, PIXEL_YC* field, int32_t rows,
                      int32_t cols, int32_t strength_y, int32_t strength_c, bool regenerate)
{
    run_rebuild(rebuild_uniform_pair, random, cache, field, rows, cols, strength_y, strength_c, regenerate);
}
void gen_uniform_box(RandomSource& random, GeneratorCache& cache, PIXEL_YC* field, int32_t rows,
                     int32_t cols, int32_t strength_y, int32_t strength_c, bool regenerate)
{
    run_rebuild(rebuild_uniform_box, random, cache, field, rows, cols, strength_y, strength_c, regenerate);
}
