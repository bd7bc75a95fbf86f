// Normal deviates from the shared uniform source by the polar method: two
// deviates per accepted pair, the second held (unscaled) for the next call.
#pragma once

#include "core/random_source.h"

struct GaussState {
    bool has_spare = false;
    double spare = 0.0;
};

// scale times a standard normal deviate.
double gauss_sample(RandomSource& random, GaussState& state, double scale);
