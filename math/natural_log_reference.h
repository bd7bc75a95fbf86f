// A slow, high-precision natural logarithm used to check natural_log and to
// make its tables: fixed-point integer arithmetic with 256 fraction bits,
// through the series log(m) = 2 atanh((m - 1) / (m + 1)). It needs the
// compiler's 128-bit integers, so it is only there on 64-bit hosts; the
// filter itself never uses it.
//
// Every operation below is exact but the divisions, each of which truncates
// by less than 2^-256; a logarithm takes at most a few hundred of them, so
// its absolute error stays below 2^-245. Rounding that to a double is then
// correct unless the value lies within about 2^-244 of a midpoint between
// two doubles, which to_double reports as a hard case.
#pragma once

#if defined(__SIZEOF_INT128__)

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace natural_log_reference {

// A non-negative fixed-point number: the 320-bit integer w[4]:w[3]:...:w[0]
// times 2^-256, so w[4] is the integer part.
constexpr int kLimbs = 5;
constexpr int kFractionBits = 256;

struct Fixed {
    uint64_t w[kLimbs] = {};
};

inline bool is_zero(const Fixed& a)
{
    for (uint64_t limb : a.w) {
        if (limb != 0) {
            return false;
        }
    }
    return true;
}

inline int compare(const Fixed& a, const Fixed& b)
{
    for (int i = kLimbs - 1; i >= 0; --i) {
        if (a.w[i] != b.w[i]) {
            return a.w[i] < b.w[i] ? -1 : 1;
        }
    }
    return 0;
}

inline Fixed add(const Fixed& a, const Fixed& b)
{
    Fixed r;
    unsigned __int128 carry = 0;
    for (int i = 0; i < kLimbs; ++i) {
        const unsigned __int128 s = static_cast<unsigned __int128>(a.w[i]) + b.w[i] + carry;
        r.w[i] = static_cast<uint64_t>(s);
        carry = s >> 64;
    }
    return r;
}

// a - b for a >= b.
inline Fixed subtract(const Fixed& a, const Fixed& b)
{
    Fixed r;
    uint64_t borrow = 0;
    for (int i = 0; i < kLimbs; ++i) {
        const uint64_t d = a.w[i] - b.w[i] - borrow;
        borrow = (a.w[i] < b.w[i] || (a.w[i] == b.w[i] && borrow != 0)) ? 1 : 0;
        r.w[i] = d;
    }
    return r;
}

// a * m; the product must stay below 2^64.
inline Fixed multiply(const Fixed& a, uint64_t m)
{
    Fixed r;
    unsigned __int128 carry = 0;
    for (int i = 0; i < kLimbs; ++i) {
        const unsigned __int128 p = static_cast<unsigned __int128>(a.w[i]) * m + carry;
        r.w[i] = static_cast<uint64_t>(p);
        carry = p >> 64;
    }
    return r;
}

// a / d, truncated.
inline Fixed divide(const Fixed& a, uint64_t d)
{
    Fixed r;
    unsigned __int128 rest = 0;
    for (int i = kLimbs - 1; i >= 0; --i) {
        const unsigned __int128 n = (rest << 64) | a.w[i];
        r.w[i] = static_cast<uint64_t>(n / d);
        rest = n % d;
    }
    return r;
}

inline bool bit(const Fixed& a, int k) { return ((a.w[k / 64] >> (k % 64)) & 1u) != 0; }

inline int top_bit(const Fixed& a)
{
    for (int i = kLimbs - 1; i >= 0; --i) {
        if (a.w[i] != 0) {
            return i * 64 + 63 - __builtin_clzll(a.w[i]);
        }
    }
    return -1;
}

// The bits k .. k+63 of a as an integer (bits past the top read as 0).
inline uint64_t bits_from(const Fixed& a, int k)
{
    uint64_t r = 0;
    for (int j = 0; j < 64; ++j) {
        if (k + j < kLimbs * 64 && bit(a, k + j)) {
            r |= uint64_t{1} << j;
        }
    }
    return r;
}

// A signed value: a sign and a magnitude.
struct Real {
    bool negative = false;
    Fixed magnitude;
};

inline Real negate(Real a)
{
    a.negative = !a.negative;
    return a;
}

inline Real add(const Real& a, const Real& b)
{
    if (a.negative == b.negative) {
        return Real{a.negative, add(a.magnitude, b.magnitude)};
    }
    if (compare(a.magnitude, b.magnitude) >= 0) {
        return Real{a.negative, subtract(a.magnitude, b.magnitude)};
    }
    return Real{b.negative, subtract(b.magnitude, a.magnitude)};
}

inline Real subtract(const Real& a, const Real& b) { return add(a, negate(b)); }

// The value of a finite double below 2^64 in magnitude: exact when its
// lowest set bit is at least 2^-256 (as for every constant the tables split
// off), otherwise with the bits below 2^-256 dropped.
inline Real from_double(double x)
{
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    Real r;
    r.negative = (u >> 63) != 0;
    const int biased = static_cast<int>((u >> 52) & 0x7ff);
    uint64_t mantissa = u & ((uint64_t{1} << 52) - 1);
    int exponent = biased - 1075;
    if (biased == 0) {
        exponent = -1074;
    } else {
        mantissa |= uint64_t{1} << 52;
    }
    if (mantissa == 0) {
        return r;
    }
    while ((mantissa & 1u) == 0) {
        mantissa >>= 1;
        ++exponent;
    }
    int shift = exponent + kFractionBits;
    if (shift < 0) {
        mantissa = -shift < 64 ? mantissa >> -shift : 0;
        shift = 0;
    }
    if (shift + 53 > kLimbs * 64) {
        std::abort();
    }
    r.magnitude.w[shift / 64] |= mantissa << (shift % 64);
    if (shift % 64 != 0 && shift / 64 + 1 < kLimbs) {
        r.magnitude.w[shift / 64 + 1] |= mantissa >> (64 - shift % 64);
    }
    return r;
}

// Round to the nearest double, ties to even. *hard is set when the value
// lies so close to a midpoint that its own error could decide the rounding.
// The value must be 0 or at least 2^-1000 in magnitude.
inline double to_double(const Real& a, bool* hard = nullptr)
{
    if (hard != nullptr) {
        *hard = false;
    }
    const int top = top_bit(a.magnitude);
    if (top < 0) {
        return 0.0;
    }
    const int shift = top - 52;
    if (shift < 14) {
        std::abort();  // too few bits below the rounding position to tell
    }
    uint64_t mantissa = bits_from(a.magnitude, shift) & ((uint64_t{1} << 53) - 1);
    const bool round_bit = bit(a.magnitude, shift - 1);
    bool sticky = false;
    bool all_equal_to_round_complement = true;
    for (int k = shift - 2; k >= 0; --k) {
        const bool b = bit(a.magnitude, k);
        sticky = sticky || b;
        if (k >= 12 && b == round_bit) {
            all_equal_to_round_complement = false;
        }
    }
    if (hard != nullptr) {
        // Just above a midpoint: 1 then zeros; just below it: 0 then ones.
        *hard = all_equal_to_round_complement;
    }
    if (round_bit && (sticky || (mantissa & 1u) != 0)) {
        ++mantissa;
    }
    const double magnitude = std::ldexp(static_cast<double>(mantissa), shift - kFractionBits);
    return a.negative ? -magnitude : magnitude;
}

// The value rounded to a multiple of 2^-q (ties away from zero); the result
// must fit in 63 bits.
inline int64_t round_to_multiple(const Real& a, int q)
{
    const int shift = kFractionBits - q;
    uint64_t n = bits_from(a.magnitude, shift);
    if (bit(a.magnitude, shift - 1)) {
        ++n;
    }
    const int64_t s = static_cast<int64_t>(n);
    return a.negative ? -s : s;
}

// atanh(p / d) for 0 <= p < d < 2^63, by its Taylor series.
inline Fixed atanh_ratio(uint64_t p, uint64_t d)
{
    Fixed term;
    term.w[kLimbs - 1] = p;
    term = divide(term, d);
    Fixed sum = term;
    for (uint64_t j = 1; !is_zero(term); ++j) {
        term = divide(multiply(term, p), d);
        term = divide(multiply(term, p), d);
        sum = add(sum, divide(term, 2 * j + 1));
    }
    return sum;
}

// log(n / d) for positive n, d below 2^62.
inline Real log_ratio(uint64_t n, uint64_t d)
{
    Real r;
    if (n >= d) {
        r.magnitude = atanh_ratio(n - d, n + d);
    } else {
        r.magnitude = atanh_ratio(d - n, n + d);
        r.negative = true;
    }
    r.magnitude = add(r.magnitude, r.magnitude);
    return r;
}

inline const Real& ln2()
{
    static const Real value = log_ratio(2, 1);
    return value;
}

// log(x) for a positive finite double x (subnormals included).
inline Real log(double x)
{
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    int biased = static_cast<int>(u >> 52);
    uint64_t mantissa = u & ((uint64_t{1} << 52) - 1);
    if (biased == 0) {
        biased = 1;
        while ((mantissa >> 52) == 0) {
            mantissa <<= 1;
            --biased;
        }
    } else {
        mantissa |= uint64_t{1} << 52;
    }
    // x = (mantissa / 2^52) 2^(biased - 1023); keep the ratio in
    // [sqrt(1/2), sqrt(2)) so that the series converges fast.
    int e = biased - 1023;
    uint64_t d = uint64_t{1} << 52;
    if (mantissa > 6369051672525772u) {  // sqrt(2) 2^52 = 6369051672525772.77
        d <<= 1;
        ++e;
    }
    Real r = log_ratio(mantissa, d);
    if (e != 0) {
        Real k;
        k.negative = e < 0;
        k.magnitude = multiply(ln2().magnitude, static_cast<uint64_t>(e < 0 ? -e : e));
        r = add(r, k);
    }
    return r;
}

// log(x) correctly rounded to a double; *hard as for to_double.
inline double rounded_log(double x, bool* hard = nullptr) { return to_double(log(x), hard); }

}  // namespace natural_log_reference

#endif
