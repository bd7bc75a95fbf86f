/*
 * Frees the field, zeroes its capacity, forgets the last mode, sets all six generator caches back
 * to strengths of -1 so that each rebuilds on its next call, and restarts the random source.
 */
#include "core/filter_state.h"

#include <initializer_list>

#include "core/frame_driver.h"
#include "core/noise_field.h"
#include "core/random_source.h"
#include "generators/gauss_generators.h"
#include "generators/uniform_generators.h"

void reset_filter_state()
{
    release_field();
    field_capacity = 0;
    last_mode = -1;
    for (GeneratorCache* cache : {&gen_uniform_cache, &gen_uniform_pair_cache, &gen_uniform_box_cache,
                                  &gen_gauss_cache, &gen_gauss_pair_cache, &gen_gauss_box_cache})
        *cache = GeneratorCache{};
    reset_random_source();
}
