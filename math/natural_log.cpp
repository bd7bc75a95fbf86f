// Correctly rounded natural logarithm in plain IEEE double arithmetic.
//
// Reduction. For a positive normal x, let t = bits(x) - bits(0x1.6ap-1) as
// 64-bit integers. Its top 12 bits (arithmetic shift) are the exponent e
// and bits(x) - (e << 52) is the reduced argument m in
// [0x1.6ap-1, 0x1.6ap+0), about [sqrt(1/2), sqrt(2)), with x = 2^e m. Bits
// 44..51 of t index a table of 256 reciprocals r ~ 1/m, each with at most
// 10 significant bits and log(r) known to about 160 bits (see
// natural_log_table_gen.cpp). Then
//
//   log(x) = e ln2 - log(r) + log1p(z),   z = m r - 1,   |z| <= 2^-8,
//
// and z is a double, computed exactly (see reduce). Around x = 1 the two
// table entries next to 1 have r = 1 and e = 0, so there z = x - 1 and
// nothing cancels: the result keeps its relative accuracy however small.
//
// Fast path. e ln2 - log(r) + z - z^2/2 in double-double arithmetic (two-sum
// and Dekker's exact product), the rest of log1p in plain double by its
// Taylor polynomial up to z^9. The relative error of that double-double is
// below 2^-67 (the tests measure below 2^-69); if rounding it to a double
// gives the same answer at both ends of an interval of +-2^-64 relative,
// that answer is the correctly rounded log(x). That fails for about one
// input in 1400 to 3000.
//
// Accurate path. All the terms again, now as a list of doubles whose sum
// approximates log(x) with a relative error below 2^-119 (the tests measure
// below 2^-123): e ln2 and log(r) as three doubles each, z, z^2 exactly as
// two doubles, and the remaining series z^3 (1/3 - z/4 + ... + z^14/17) as
// a double-double. The list is summed exactly into a non-overlapping
// expansion (Shewchuk's grow-expansion) and that exact sum is rounded to
// nearest.
//
// So the result can only be wrong for an input whose logarithm lies within
// 2^-119 (relative) of a midpoint between two doubles; for a random input
// the chance is about 2^-65. No input checked comes anywhere near: the
// closest of all 1.3e8 values of the Gaussian source is 2^-86 away, the
// closest of 2.4e9 random inputs in [2^-30, 1) 2^-88, and the inputs next
// to 1 whose logarithms are nearly midpoints by construction (x = 1 - j
// 2^-53 and 1 + j 2^-52) about 2^-106. Whether some other double comes
// within 2^-119 has not been searched for, so beyond the checked inputs
// correct rounding is expected rather than proven.
//
// Every operation is a double +, -, * or / rounded once to nearest (the
// build uses -ffp-contract=off, so none is fused), or an integer operation
// on a bit pattern.
#include "math/natural_log.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "math/natural_log_table.h"

namespace {

namespace table = natural_log_table;

inline uint64_t to_bits(double x)
{
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

inline double from_bits(uint64_t u)
{
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

// s + err = a + b exactly, for any a and b (Knuth's two-sum).
inline void two_sum(double a, double b, double& s, double& err)
{
    s = a + b;
    const double bv = s - a;
    const double av = s - bv;
    err = (a - av) + (b - bv);
}

// s + err = a + b exactly, when a = 0 or exponent(a) >= exponent(b)
// (Dekker's fast two-sum).
inline void fast_two_sum(double a, double b, double& s, double& err)
{
    s = a + b;
    err = b - (s - a);
}

// hi + lo = a exactly with hi and lo of at most 26 significant bits each
// (Veltkamp's split; a far below overflow).
inline void split(double a, double& hi, double& lo)
{
    const double c = 134217729.0 * a;  // 2^27 + 1
    hi = c - (c - a);
    lo = a - hi;
}

// p + err = a * a exactly (Dekker's product for a square, with the split
// done by clearing the low 27 bits of a: ah has at most 26 significant bits
// and al = a - ah, exact, at most 27, so ah * ah and 2 ah * al are exact).
// Exact unless a * a underflows.
inline void two_square(double a, double& p, double& err)
{
    p = a * a;
    const double ah = from_bits(to_bits(a) & 0xfffffffff8000000u);
    const double al = a - ah;
    err = ((ah * ah - p) + 2.0 * ah * al) + al * al;
}

// p + err = a * b exactly, without a fused multiply-add (Dekker's product).
// Exact unless a * b underflows; every use below is far from that.
inline void two_product(double a, double b, double& p, double& err)
{
    p = a * b;
    double ah;
    double al;
    double bh;
    double bl;
    split(a, ah, al);
    split(b, bh, bl);
    err = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}

// The reduced form of a positive finite x: x = 2^e m, the table index i and
// z = m r_i - 1 (exact).
struct Reduced {
    double e;
    unsigned index;
    double z;
};

constexpr uint64_t kReductionBase = 0x3fe6a00000000000u;  // bits(0x1.6ap-1)

inline Reduced reduce(uint64_t bits, int exponent_offset)
{
    const uint64_t t = bits - kReductionBase;
    // The arithmetic shift gives e for both signs of t.
    const int e = static_cast<int>(static_cast<int64_t>(t) >> 52);
    Reduced out;
    out.e = static_cast<double>(e + exponent_offset);
    out.index = static_cast<unsigned>(t >> 44) & 255u;
    const uint64_t m_bits = bits - (t & 0xfff0000000000000u);
    const double m = from_bits(m_bits);
    const double r = table::kLogTable[out.index].r;
    // m r - 1 without rounding: r has at most 10 significant bits, so with
    // m split into its top 43 bits and its last 10 both products are exact;
    // m_high r lies within 2^-7 of 1, so subtracting 1 is exact (Sterbenz);
    // and the sum is the exact z, which is a double (the table generator
    // checks |z| <= 2^-8, and z is a multiple of 2^-61).
    const double m_high = from_bits(m_bits & ~uint64_t{0x3ff});
    const double m_low = m - m_high;
    out.z = (m_high * r - 1.0) + m_low * r;
    return out;
}

// The bit pattern of a positive finite x, with subnormals scaled up by 2^54
// (exactly) and *exponent_offset set to -54 for them.
inline uint64_t normalized_bits(double x, int* exponent_offset)
{
    uint64_t bits = to_bits(x);
    *exponent_offset = 0;
    if (bits < 0x0010000000000000u) {
        bits = to_bits(x * 0x1p54);
        *exponent_offset = -54;
    }
    return bits;
}

// ---------------------------------------------------------------- fast path

// rh + rl = log(x) with a relative error below 2^-67.
inline void fast_sum(const Reduced& red, double& rh, double& rl)
{
    const table::Entry& entry = table::kLogTable[red.index];
    const double z = red.z;
    const double e = red.e;

    // e ln2_hi is exact (42-bit head, |e| < 2^11) and at least twice any
    // |log r| unless it is 0, so fast_two_sum applies.
    double t_hi;
    double t_lo;
    fast_two_sum(e * table::kLn2Hi, entry.log_hi, t_hi, t_lo);
    // + z. Again |t_hi| >= |z| or t_hi = 0: for e != 0, |t_hi| > 0.34; for
    // e = 0, either r = 1 and t_hi = 0, or the generator has checked that
    // |log r| is at least the largest |z| of the entry.
    double h1;
    double l1;
    fast_two_sum(t_hi, z, h1, l1);
    // - z^2 / 2 (exact in qh + ql). |h1| > z^2 / 2 unless both are 0: with
    // r = 1, h1 = z; otherwise |h1| is near |log x| >= 2^-9 > z^2 / 2.
    double qh;
    double ql;
    two_square(z, qh, ql);
    double h2;
    double l2;
    fast_two_sum(h1, -0.5 * qh, h2, l2);
    // z^3 (1/3 - z/4 + ... + z^6/9) in double: at most 2^-17 |z|, so its
    // rounding errors stay below 2^-68 |z|.
    const double* c3 = table::kLog1pCoefficients[0];
    const double z2 = qh;
    const double z4 = z2 * z2;
    const double p01 = c3[0] + z * table::kLog1pCoefficients[1][0];
    const double p23 = table::kLog1pCoefficients[2][0] + z * table::kLog1pCoefficients[3][0];
    const double p45 = table::kLog1pCoefficients[4][0] + z * table::kLog1pCoefficients[5][0];
    const double p6 = table::kLog1pCoefficients[6][0];
    const double poly = (z * z2) * ((p01 + z2 * p23) + z4 * (p45 + z2 * p6));
    const double low = ((t_lo + (e * table::kLn2Lo + entry.log_lo)) + (l1 + l2)) + (poly - 0.5 * ql);
    fast_two_sum(h2, low, rh, rl);
}

inline bool fast_path(const Reduced& red, double* result)
{
    double rh;
    double rl;
    fast_sum(red, rh, rl);
    // rh + rl is log(x) within 2^-67 |log x|; take the answer only when
    // both ends of rh + rl -+ 2^-64 |rh| round to the same double.
    const double err = (rh < 0 ? -rh : rh) * 0x1p-64;
    const double up = rh + (rl + err);
    const double down = rh + (rl - err);
    if (up != down) {
        return false;
    }
    *result = up;
    return true;
}

// ------------------------------------------------------------ accurate path

// Adds b to the non-overlapping expansion e[0..n) (components in increasing
// magnitude, no zeros) exactly, writing the result to h and returning its
// length (Shewchuk's grow-expansion with zero elimination). h may not alias
// e.
int grow_expansion(const double* e, int n, double b, double* h)
{
    double q = b;
    int k = 0;
    for (int i = 0; i < n; ++i) {
        double err;
        two_sum(q, e[i], q, err);
        if (err != 0) {
            h[k++] = err;
        }
    }
    if (q != 0) {
        h[k++] = q;
    }
    return k;
}

// The sign (-1, 0, 1) of the exact sum of an expansion: that of its largest
// component, since the others add up to less in magnitude.
int expansion_sign(const double* e, int n)
{
    if (n == 0) {
        return 0;
    }
    return e[n - 1] > 0 ? 1 : -1;
}

// The next double above (direction > 0) or below x, for finite x.
double next_double(double x, int direction)
{
    if (x == 0) {
        const double tiny = from_bits(1);
        return direction > 0 ? tiny : -tiny;
    }
    const uint64_t bits = to_bits(x);
    const bool away_from_zero = (x > 0) == (direction > 0);
    return from_bits(away_from_zero ? bits + 1 : bits - 1);
}

constexpr int kMaxTerms = 16;
constexpr int kMaxExpansion = 2 * kMaxTerms + 4;

// The exact sum of terms[0..n), rounded to nearest, ties to even.
double round_sum(const double* terms, int n)
{
    double a[kMaxExpansion];
    double b[kMaxExpansion];
    int length = 0;
    for (int i = 0; i < n; ++i) {
        length = grow_expansion(a, length, terms[i], b);
        for (int j = 0; j < length; ++j) {
            a[j] = b[j];
        }
    }
    // A first approximation: the components summed from the smallest.
    double h = 0;
    for (int j = 0; j < length; ++j) {
        h += a[j];
    }
    // Move h until the exact sum lies within half a step of it on either
    // side. d = sum - h and the midpoint comparisons are exact expansions.
    double d[kMaxExpansion];
    double m[kMaxExpansion];
    for (;;) {
        const int dn = grow_expansion(a, length, -h, d);
        const int sign = expansion_sign(d, dn);
        if (sign == 0) {
            return h;
        }
        const double neighbour = next_double(h, sign);
        // Half the step to the neighbour: exact (a power of two halved).
        const double half_step = 0.5 * (neighbour - h);
        const int mn = grow_expansion(d, dn, -half_step, m);
        const int side = expansion_sign(m, mn) * sign;
        if (side < 0) {
            return h;  // strictly closer to h
        }
        if (side == 0) {
            // A tie: the neighbour whose last mantissa bit is 0.
            return (to_bits(h) & 1u) == 0 ? h : neighbour;
        }
        h = neighbour;
    }
}

// Doubles whose exact sum is log(x) within 2^-119 relative.
void accurate_terms(const Reduced& red, double* terms)
{
    const double z = red.z;
    const double e = red.e;
    // log1p(z) = z - z^2/2 + z^3 V(z),  V(z) = sum_{k>=3} (-1)^(k+1) z^(k-3) / k,
    // with V by Horner's rule in double-double up to the z^14 / 17 term
    // (the next is below 2^-120 V). Each step keeps about 2^-104 relative.
    const double(*c)[2] = table::kLog1pCoefficients;
    double vh = c[14][0];
    double vl = c[14][1];
    for (int k = 13; k >= 0; --k) {
        double ph;
        double pl;
        two_product(z, vh, ph, pl);
        pl += z * vl;
        double sh;
        double sl;
        two_sum(c[k][0], ph, sh, sl);
        sl += c[k][1] + pl;
        fast_two_sum(sh, sl, vh, vl);
    }
    // z^2 = qh + ql and z^3 = ch + cl + dh + dl, all exact.
    double qh;
    double ql;
    two_product(z, z, qh, ql);
    double ch;
    double cl;
    double dh;
    double dl;
    two_product(z, qh, ch, cl);
    two_product(z, ql, dh, dl);
    // U = z^3 V as a double-double, to about 2^-103 relative.
    double uh;
    double ul;
    two_product(ch, vh, uh, ul);
    ul += ch * vl + ((cl + dh) + dl) * vh;

    const table::Entry& entry = table::kLogTable[red.index];
    terms[0] = e * table::kLn2Accurate[0];  // exact: 42-bit piece, |e| < 2^11
    terms[1] = e * table::kLn2Accurate[1];  // exact likewise
    terms[2] = e * table::kLn2Accurate[2];  // rounded, error below 2^-125 absolute
    terms[3] = entry.log_hi;
    terms[4] = entry.log_lo;
    terms[5] = table::kLogTail[red.index];
    terms[6] = z;
    terms[7] = -0.5 * qh;
    terms[8] = -0.5 * ql;
    terms[9] = uh;
    terms[10] = ul;
}

// Kept out of line, so that the fast path needs no stack frame of its own.
#if defined(__GNUC__)
__attribute__((noinline, cold))
#endif
double accurate_path(const Reduced& red)
{
    double terms[natural_log_detail::kAccurateLogTerms];
    accurate_terms(red, terms);
    return round_sum(terms, natural_log_detail::kAccurateLogTerms);
}

}  // namespace

namespace natural_log_detail {

double accurate_log(double x)
{
    int offset;
    const uint64_t bits = normalized_bits(x, &offset);
    return accurate_path(reduce(bits, offset));
}

bool fast_log(double x, double* result)
{
    int offset;
    const uint64_t bits = normalized_bits(x, &offset);
    return fast_path(reduce(bits, offset), result);
}

void fast_log_sum(double x, double* hi, double* lo)
{
    int offset;
    const uint64_t bits = normalized_bits(x, &offset);
    fast_sum(reduce(bits, offset), *hi, *lo);
}

void accurate_log_terms(double x, double* terms)
{
    int offset;
    const uint64_t bits = normalized_bits(x, &offset);
    accurate_terms(reduce(bits, offset), terms);
}

}  // namespace natural_log_detail

double natural_log(double x)
{
    uint64_t bits = to_bits(x);
    int offset = 0;
    // One unsigned comparison sends everything but positive normal numbers
    // (zeros, subnormals, infinities, NaNs and negative numbers) aside.
    if (bits - 0x0010000000000000u >= 0x7fe0000000000000u) {
        if (x == 0) {
            return -std::numeric_limits<double>::infinity();
        }
        if (x != x) {
            return x + x;  // a quiet NaN
        }
        if (x < 0) {
            return std::numeric_limits<double>::quiet_NaN();
        }
        if (bits == 0x7ff0000000000000u) {
            return x;  // +infinity
        }
        bits = normalized_bits(x, &offset);
    }
    const Reduced red = reduce(bits, offset);
    double result;
    if (fast_path(red, &result)) {
        return result;
    }
    return accurate_path(red);
}
