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

// The polar method's deviates of kept pairs (a[i], b[i]) with
// s[i] = b[i] * b[i] + a[i] * a[i] < 1, as the Gaussian source makes them:
// out[2i] = f a[i], out[2i + 1] = f b[i], f = sqrt(-2 natural_log(s[i]) /
// s[i]), each operation rounded once as in the scalar form. Only for the
// s the source keeps (positive, below 1): the logarithm is a cheaper first
// tier made for them (natural_log_lanes_impl.h), natural_log where its
// rounding test cannot decide, checked on every such s by
// tools/check_natural_log_lanes.cpp.
void polar_deviates_lanes_sse2(const double* a, const double* b, const double* s, double* out, size_t count);
void polar_deviates_lanes_avx2(const double* a, const double* b, const double* s, double* out, size_t count);
void polar_deviates_lanes_avx512(const double* a, const double* b, const double* s, double* out, size_t count);
