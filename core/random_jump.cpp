#include "core/random_jump.h"

namespace {

// Jumps of d x 32^k draws, d = 0 .. 31, for k = 0, 1, 2: any count below
// 32^3 in at most three steps, as the vector fills and the Gaussian
// rebuilds ask for thousands of times a rebuild.
struct DigitJumps {
    RandomJump digit[3][32];
    constexpr DigitJumps() : digit{}
    {
        for (int k = 0; k < 3; ++k)
            for (int d = 0; d < 32; ++d)
                digit[k][d] = random_jump(static_cast<uint64_t>(d) << (5 * k));
    }
};
constexpr DigitJumps kDigitJumps{};

} // namespace

uint32_t advance_random_state(uint32_t state, uint64_t steps)
{
    if (steps < 32 * 32 * 32) {
        for (int k = 0; k < 3; ++k) {
            const RandomJump& jump = kDigitJumps.digit[k][(steps >> (5 * k)) & 31];
            state = state * jump.multiplier + jump.increment;
        }
        return state;
    }
    const RandomJump jump = random_jump(steps);
    return state * jump.multiplier + jump.increment;
}
