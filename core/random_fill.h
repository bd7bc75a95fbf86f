// Many draws of the random source at once, into an array: exactly the
// values random15 would return one after another, and the source left in
// the state random15 would leave it in. The vector forms step several
// lanes of the one sequence at once (core/random_jump.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/random_source.h"

void fill_draws_sse2(RandomSource& random, int32_t* draws, size_t count);
void fill_draws_avx2(RandomSource& random, int32_t* draws, size_t count);
void fill_draws_avx512(RandomSource& random, int32_t* draws, size_t count);

using DrawFill = void (*)(RandomSource& random, int32_t* draws, size_t count);
