/*
 * One global linear congruential state starting at 1; random15 steps it and returns bits 16 to 30.
 */
#include "core/random_source.h"

namespace {
uint32_t random_seed = 1;
}

int32_t random15()
{
    random_seed = random_seed * 214013u + 2531011u;
    return static_cast<int32_t>((random_seed >> 16) & 32767u);
}

uint32_t random_source_state() { return random_seed; }

void reset_random_source() { random_seed = 1; }
