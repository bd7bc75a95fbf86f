// natural_log over arrays, several lanes at a time: out[i] = natural_log(x[i])
// exactly, for every double. The lanes run the fast path of natural_log.cpp
// with the same operations in the same order, so their double-double and
// their rounding test are the scalar ones; a lane whose test fails (about
// one in 1400 to 3000), or whose x is not a positive normal double, takes
// the scalar natural_log. tools/check_natural_log_lanes.cpp compares them
// on every value the Gaussian source can produce.
#pragma once

#include <cstddef>

void natural_log_lanes_sse2(const double* x, double* out, size_t count);
void natural_log_lanes_avx2(const double* x, double* out, size_t count);
void natural_log_lanes_avx512(const double* x, double* out, size_t count);

// f[i] = sqrt(-2 natural_log(s[i]) / s[i]) with the logarithm above: the
// factor of the polar method's deviates, exactly as the scalar form
// computes it (a multiplication, a division, a square root, each rounded
// once).
void polar_factor_lanes_sse2(const double* s, double* f, size_t count);
void polar_factor_lanes_avx2(const double* s, double* f, size_t count);
void polar_factor_lanes_avx512(const double* s, double* f, size_t count);
