#include "core/random_jump.h"

uint32_t advance_random_state(uint32_t state, uint64_t steps)
{
    const RandomJump jump = random_jump(steps);
    return state * jump.multiplier + jump.increment;
}
