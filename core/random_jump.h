// The random source many steps at once. The source is a linear
// congruential generator, state -> state * a + c mod 2^32, so n steps are
// again one multiply and one add: state -> state * A_n + C_n. Vector
// kernels let lane i of L lanes produce draws i, i + L, i + 2L, ... of the
// one sequence by stepping each lane with (A_L, C_L).
#pragma once

#include <cstdint>

#include "core/random_source.h"

struct RandomJump {
    uint32_t multiplier;
    uint32_t increment;
};

// (A_n, C_n), by composing the single step with itself (square and
// multiply). Meant for constant expressions; code that jumps at run time
// calls advance_random_state.
constexpr RandomJump random_jump(uint64_t steps)
{
    RandomJump result{1u, 0u};
    RandomJump power{kRandomMultiplier, kRandomIncrement};
    while (steps != 0) {
        if (steps & 1u)
            result = {result.multiplier * power.multiplier, result.increment * power.multiplier + power.increment};
        power = {power.multiplier * power.multiplier, power.increment * power.multiplier + power.increment};
        steps >>= 1;
    }
    return result;
}

// (A_i, C_i) for i = 1 .. N: lane i - 1 of N lanes starts i draws ahead.
template <int N>
struct LaneStarts {
    uint32_t multiplier[N];
    uint32_t increment[N];
    constexpr LaneStarts() : multiplier{}, increment{}
    {
        for (int i = 0; i < N; ++i) {
            const RandomJump jump = random_jump(static_cast<uint64_t>(i) + 1);
            multiplier[i] = jump.multiplier;
            increment[i] = jump.increment;
        }
    }
};

// The state `steps` draws after `state`.
uint32_t advance_random_state(uint32_t state, uint64_t steps);
