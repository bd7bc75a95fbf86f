// A natural logarithm that gives the same double on every build of the
// filter. The C library's log differs between platforms in the last bit
// (MinGW's runs on the x87 unit and depends on its precision setting), so
// the noise generators use this one instead.
//
// natural_log(x) is log(x) correctly rounded to nearest (ties to even) for
// positive finite doubles, subnormals included: checked on every value the
// Gaussian source can pass (tools/check_natural_log_domain.cpp) and on the
// inputs of the tests; natural_log.cpp says what the claim rests on
// elsewhere. It uses only IEEE
// double additions, subtractions, multiplications and divisions, each
// rounded once, and integer operations on the bit patterns: no fused
// multiply-add, no long double or x87 code, nothing from libm. Any build
// that does double arithmetic in SSE2 (or any other IEEE binary64 unit)
// with round-to-nearest therefore gets the same result.
//
// Other inputs: natural_log(+0) = natural_log(-0) = -infinity,
// natural_log(+infinity) = +infinity, a negative x gives a quiet NaN, and a
// NaN gives a quiet NaN.
//
// It is tuned for x in (0, 1], the range of the Gaussian source.
#pragma once

double natural_log(double x);

namespace natural_log_detail {

// The same result as natural_log, always worked out by the slow accurate
// path (for tests: the fast path hands over to it only about once in 1400
// to 3000 calls). Only for positive, finite x, subnormals included.
double accurate_log(double x);

// The fast path alone: stores natural_log(x) in *result and returns true
// when its rounding test can decide the result, and returns false when the
// accurate path is needed. Only for positive, finite x.
bool fast_log(double x, double* result);

// For tests of the error bounds, only for positive, finite x: the fast
// path's double-double hi + lo, within 2^-67 of log(x) relative, and the
// accurate path's list of doubles, whose exact sum is within 2^-119.
void fast_log_sum(double x, double* hi, double* lo);
constexpr int kAccurateLogTerms = 11;
void accurate_log_terms(double x, double* terms);

}  // namespace natural_log_detail
