// The filter's one pseudo-random source: a 32-bit linear congruential
// generator shared by every user in a fixed order, so the noise is fully
// determined by the settings and the frames processed since load.
#pragma once

#include <cstdint>

// Advances the shared state and returns its bits 16 to 30 (0 to 32767).
int32_t random15();

// The generator's whole state (for tests that count draws).
uint32_t random_source_state();

// Puts the generator back at its load state. Only the test reset uses this:
// the filter itself never reseeds.
void reset_random_source();
