// The dither's reseed split into chunks that a host's runner may run on
// its threads. The reseed draws three values per record in one run, so a
// chunk of records starts from the random source jumped ahead by three
// draws per record before it: the same words and the same final random
// state as the one-thread reseed.
#pragma once

#include <cstdint>

#include "core/filter_types.h"
#include "core/parallel_runner.h"
#include "core/random_source.h"
#include "dither/temporal_dither.h"

// Seeds rows x cols state records as `seed` does, in up to `chunk_count`
// chunks on `runner` (null: on this thread); a chunk_count of 0 chooses
// from the runner's workers and the state's size.
void seed_dither_in_chunks(DitherSeedKernel seed, const ParallelRunner* runner, int32_t chunk_count,
                           RandomSource& random, int32_t rows, PIXEL_YC* state, int32_t cols);
