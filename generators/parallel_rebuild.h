// A rebuild of the noise field split into chunks that a host's runner may
// run on its threads, with exactly the field and the final random state of
// the one-thread rebuild.
//
// Each chunk is the one-thread rebuild of part of the field, started from
// the random source where the one-thread rebuild stands when it reaches
// that part. The uniform modes draw a fixed number of values per record, so
// that state is the start jumped ahead (core/random_jump.h). The Gaussian
// modes take two deviates from every kept candidate pair, and candidates
// sit at fixed places in the sequence (two draws each): the chunks' starts
// are found by counting the kept pairs of blocks of candidates on the
// runner, a prefix sum over the blocks, and a search inside one block.
//
// A chunk's rebuild also draws what comes before its first record in the
// one-thread rebuild's view of it: the record before (horizontal pairs) or
// the row above (2x2 blocks). Those values are the one-thread rebuild's own
// draws, so every sample comes out the same. A Gaussian chunk starts on
// an even deviate, the first of a pair, so its fresh source takes up the
// sequence exactly.
#pragma once

#include <cstdint>

#include "core/filter_types.h"
#include "core/parallel_runner.h"
#include "core/random_source.h"
#include "generators/gauss_generators.h"

// How a mode's samples depend on the values drawn before them.
enum class FieldLayout {
    white,  // each record on its own three values
    pair,   // also on the record before, after three priming values
    box,    // also on the row above, after three priming values and a priming row
};

struct ChunkedRebuild {
    // The one-thread rebuild of this mode, at some instruction-set level.
    FieldRebuild rebuild;
    FieldLayout layout;
    // Null for the uniform modes; for the Gaussian modes, the count of kept
    // candidate pairs at the same level.
    PolarPairCount count_pairs;
};

// The layout of each generator, modes 2 to 7 in order, and whether it
// draws through the Gaussian source.
FieldLayout generator_layout(int32_t generator);
bool generator_is_gaussian(int32_t generator);

// Rebuilds rows x cols records as kind.rebuild does, in up to
// `chunk_count` chunks run on `runner` (null: on this thread). A
// chunk_count of 0 chooses from the runner's workers and the field's size
// (one chunk, the plain call, without a runner or for a small field).
// Returns what the one-thread rebuild returns; when the 2x2 modes cannot
// get a row buffer on this thread first, nothing is drawn or written.
bool rebuild_in_chunks(const ChunkedRebuild& kind, const ParallelRunner* runner, int32_t chunk_count,
                       RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                       int32_t strength_c);
