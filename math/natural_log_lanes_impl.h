// The fast path of natural_log (natural_log.cpp: reduce, fast_sum and
// fast_path) written once for any lane type `L`, operation for operation.
// Include only from the per-instruction-set files: everything here has
// internal linkage and is compiled with that file's flags.
//
// L provides, for kLanes doubles D and their bit patterns I (64-bit lanes):
// bits/from_bits, sub64, and_bits, shift_right44 (logical), exponent
// (arithmetic shift by 52, as doubles), gather (the table entries of an
// index vector), gather_from (the same for doubles in memory), add/sub/mul,
// mul_add (a b + c, once rounded where kFused, else as mul then add),
// sqrt_of_quotient (sqrt(a / b), each
// rounded once), abs, broadcast, load/store,
// store_interleaved (two vectors' lanes alternately), and the masks
// normal_positive (x a positive normal double) and equal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "math/natural_log.h"
#include "math/natural_log_table.h"

namespace {

namespace lanes_table = natural_log_table;

template <class L>
struct LogLanes {
    using D = typename L::D;
    using I = typename L::I;

    // x = 2^e m, m near 1/r for the table's r: z = m r - 1 (m split so that
    // m_high r is exact), with the table's log(1/r) as log_hi + log_lo.
    struct Reduced {
        D e, z, log_hi, log_lo;
    };
    static Reduced reduce(D x, const double* from = nullptr)
    {
        const I bits = L::bits(x);
        const I t = L::sub64(bits, L::broadcast64(0x3fe6a00000000000u));
        const D e = L::exponent(t);
        const I index = L::and_bits(L::shift_right44(t), L::broadcast64(255u));
        const I m_bits = L::sub64(bits, L::and_bits(t, L::broadcast64(0xfff0000000000000u)));
        const D m = L::from_bits(m_bits);
        D r;
        D log_hi;
        D log_lo;
        if (from != nullptr)
            L::gather_from(from, &r, &log_hi, &log_lo);
        else
            L::gather(index, &r, &log_hi, &log_lo);
        // z = m r - 1 is a double (natural_log.cpp's reduce), so for the
        // Gaussian first tier one fused multiply-add, which rounds once,
        // gives it exactly; otherwise m is split so that each product is
        // exact, as natural_log does.
        if (L::kFused && from != nullptr)
            return {e, L::mul_add(m, r, L::broadcast(-1.0)), log_hi, log_lo};
        const D m_high = L::from_bits(L::and_bits(m_bits, L::broadcast64(~uint64_t{0x3ff})));
        const D m_low = L::sub(m, m_high);
        const D z = L::add(L::sub(L::mul(m_high, r), L::broadcast(1.0)), L::mul(m_low, r));
        return {e, z, log_hi, log_lo};
    }

    // Returns the mask of the lanes whose result the fast path decides
    // (written to *out), exactly as fast_path does for one x.
    static int fast(D x, D* out)
    {
        const Reduced reduced = reduce(x);
        const D e = reduced.e;
        const D z = reduced.z;
        const D log_hi = reduced.log_hi;
        const D log_lo = reduced.log_lo;

        // fast_two_sum(e ln2_hi, log_hi)
        const D a0 = L::mul(e, L::broadcast(lanes_table::kLn2Hi));
        const D t_hi = L::add(a0, log_hi);
        const D t_lo = L::sub(log_hi, L::sub(t_hi, a0));
        // fast_two_sum(t_hi, z)
        const D h1 = L::add(t_hi, z);
        const D l1 = L::sub(z, L::sub(h1, t_hi));
        // two_square(z)
        const D qh = L::mul(z, z);
        const D ah = L::from_bits(L::and_bits(L::bits(z), L::broadcast64(0xfffffffff8000000u)));
        const D al = L::sub(z, ah);
        const D ql = L::add(L::add(L::sub(L::mul(ah, ah), qh), L::mul(L::mul(L::broadcast(2.0), ah), al)),
                            L::mul(al, al));
        // fast_two_sum(h1, -0.5 qh)
        const D half_q = L::mul(L::broadcast(-0.5), qh);
        const D h2 = L::add(h1, half_q);
        const D l2 = L::sub(half_q, L::sub(h2, h1));
        // The polynomial z^3 (1/3 - z/4 + ... + z^6/9).
        const double(*c)[2] = lanes_table::kLog1pCoefficients;
        const D z2 = qh;
        const D z4 = L::mul(z2, z2);
        const D p01 = L::add(L::broadcast(c[0][0]), L::mul(z, L::broadcast(c[1][0])));
        const D p23 = L::add(L::broadcast(c[2][0]), L::mul(z, L::broadcast(c[3][0])));
        const D p45 = L::add(L::broadcast(c[4][0]), L::mul(z, L::broadcast(c[5][0])));
        const D p6 = L::broadcast(c[6][0]);
        const D poly = L::mul(L::mul(z, z2),
                              L::add(L::add(p01, L::mul(z2, p23)), L::mul(z4, L::add(p45, L::mul(z2, p6)))));
        const D low = L::add(
            L::add(L::add(t_lo, L::add(L::mul(e, L::broadcast(lanes_table::kLn2Lo)), log_lo)), L::add(l1, l2)),
            L::sub(poly, L::mul(L::broadcast(0.5), ql)));
        // fast_two_sum(h2, low)
        const D rh = L::add(h2, low);
        const D rl = L::sub(low, L::sub(rh, h2));
        // The rounding test.
        const D err = L::mul(L::abs(rh), L::broadcast(0x1p-64));
        const D up = L::add(rh, L::add(rl, err));
        const D down = L::add(rh, L::sub(rl, err));
        *out = up;
        return L::equal(up, down) & L::normal_positive(x);
    }

    // The first tier of the logarithm for the Gaussian source's inputs
    // (positive normal doubles in [2^-29, 1), so e in -29..0): returns the
    // mask of the lanes it decides, their results in *out; a lane it does
    // not decide goes to natural_log, the correctly rounded logarithm.
    //
    // It is the fast path above without its exact square: e ln2_hi -
    // log(r) + z is still summed exactly into h1 + l1 (the same two fast
    // two-sums), but -z^2/2 + z^3 P(z) is one plain double, rest = z2 *
    // (-1/2 + z P(z)) with z2 = z * z rounded, and it joins the small terms
    // in plain double, and the series stops at z^8 (the fast path's at
    // z^9). That drops Dekker's square, a fast two-sum and a term (some 17
    // of the fast path's vector operations); the price is an error that
    // grows with z^2:
    //   rest:  z2 and the two roundings of -1/2 + z P and of the product
    //          give at most 1.54 2^-53 z^2 (|-1/2 + z P| < 0.5014, P's own
    //          rounding and its coefficients' 2^-53 are below 2^-61 z^2,
    //          |z| <= 2^-8);
    //   the series beyond z^8: below |z|^9 / 9 <= 2^-59 z^2;
    //   low:   the four additions, |low| <= 0.502 z^2 + 2^-38, at most
    //          0.51 2^-53 z^2 + 2^-89;
    //   table: log_hi + log_lo and e (ln2_hi + ln2_lo) within 2^-90 of
    //          -log(r) and e ln2 (|e| <= 29).
    // So |rh + rl - log x| < 2.08 2^-53 z^2 + 2^-88, and the rounding test
    // takes rh + rl -+ (2^-51 z2 + 2^-80), about twice that and ample for
    // the rounding of rl + err inside the test: when both ends round to
    // the same double, that is log(x) correctly rounded. It fails for
    // about one of the source's inputs in 19,000 (measured on random
    // pairs), mostly s near 1 where the result is small beside z^2.
    // Where the lanes have a fused multiply-add (L::kFused: AVX2, AVX-512),
    // mul_add rounds once where the sum above counts the rounding of a
    // product and of a sum, so the bound holds for both forms; where they
    // have none, mul_add is that product and that sum.
    // tools/check_natural_log_lanes compares the result with natural_log
    // on every input the source can produce.
    static int gaussian_first_tier(const double* from, D* out)
    {
        const Reduced reduced = reduce(L::load(from), from);
        const D e = reduced.e;
        const D z = reduced.z;
        const D log_hi = reduced.log_hi;
        const D log_lo = reduced.log_lo;

        // h1 + l1 = e ln2_hi + log_hi + z exactly, as in fast().
        const D a0 = L::mul(e, L::broadcast(lanes_table::kLn2Hi));
        const D t_hi = L::add(a0, log_hi);
        const D t_lo = L::sub(log_hi, L::sub(t_hi, a0));
        const D h1 = L::add(t_hi, z);
        const D l1 = L::sub(z, L::sub(h1, t_hi));
        // rest = z^2 (-1/2 + z P(z)), P = 1/3 - z/4 + ... - z^5/8.
        const double(*c)[2] = lanes_table::kLog1pCoefficients;
        const D z2 = L::mul(z, z);
        const D z4 = L::mul(z2, z2);
        const D p34 = L::mul_add(z, L::broadcast(c[1][0]), L::broadcast(c[0][0]));
        const D p56 = L::mul_add(z, L::broadcast(c[3][0]), L::broadcast(c[2][0]));
        const D p78 = L::mul_add(z, L::broadcast(c[5][0]), L::broadcast(c[4][0]));
        const D p = L::mul_add(z4, p78, L::mul_add(z2, p56, p34));
        const D rest = L::mul(z2, L::mul_add(z, p, L::broadcast(-0.5)));
        const D low = L::add(
            L::add(L::add(t_lo, L::mul_add(e, L::broadcast(lanes_table::kLn2Lo), log_lo)), l1), rest);
        // fast_two_sum(h1, low): |h1| > |low| (h1 = z where r = 1, else
        // |h1| is near |log x| >= 2^-9 > 2^-16).
        const D rh = L::add(h1, low);
        const D rl = L::sub(low, L::sub(rh, h1));
        // The rounding test.
        const D err = L::mul_add(z2, L::broadcast(0x1p-51), L::broadcast(0x1p-80));
        const D up = L::add(rh, L::add(rl, err));
        const D down = L::add(rh, L::sub(rl, err));
        *out = up;
        return L::equal(up, down);
    }

    // The polar method's deviates of kept pairs (a, b), s = b*b + a*a:
    // f a and f b with f = sqrt(-2 natural_log(s) / s), each operation
    // rounded once as the scalar form does, stored interleaved (f a[i] at
    // 2i, f b[i] at 2i + 1). Every s of the Gaussian source is a positive
    // normal double (at least about 1.9e-9, below 1), so the logarithm
    // is gaussian_first_tier's, with natural_log for the lanes it leaves.
    //
    // The loop is software-pipelined: each turn works out the logarithm of
    // one vector and finishes the vector kLag turns before it (division,
    // square root, products, stores). The logarithm is a long chain of
    // dependent operations and the division and square root take the
    // divider for some forty cycles a vector; finishing a vector in the
    // turn after its logarithm would leave the divider waiting for that
    // chain, and the scheduler full of the next vector's operations.
    static void run_polar_deviates(const double* a, const double* b, const double* s, double* out, size_t count)
    {
        constexpr int lanes = L::kLanes;
        constexpr int all = (1 << lanes) - 1;
        constexpr size_t kLag = 3;
        constexpr size_t kSlots = kLag + 1;
        const D minus_two = L::broadcast(-2.0);
        double logs[kSlots * lanes];
        const size_t vectors = count / lanes;
        for (size_t v = 0; v < vectors + kLag; ++v) {
            if (v < vectors) {
                const size_t i = v * lanes;
                double* slot = logs + (v % kSlots) * lanes;
                D log_s;
                const int decided = gaussian_first_tier(s + i, &log_s);
                L::store(slot, log_s);
                if (decided != all)
                    for (int k = 0; k < lanes; ++k)
                        if (!(decided & (1 << k)))
                            slot[k] = natural_log(s[i + k]);
            }
            if (v >= kLag) {
                const size_t w = v - kLag;
                const size_t i = w * lanes;
                const D log_s = L::load(logs + (w % kSlots) * lanes);
                const D f = L::sqrt_of_quotient(L::mul(minus_two, log_s), L::load(s + i));
                L::store_interleaved(out + 2 * i, L::mul(f, L::load(a + i)), L::mul(f, L::load(b + i)));
            }
        }
        for (size_t i = vectors * lanes; i < count; ++i) {
            const double f = __builtin_sqrt(-2.0 * natural_log(s[i]) / s[i]);
            out[2 * i] = f * a[i];
            out[2 * i + 1] = f * b[i];
        }
    }

    static void run(const double* x, double* out, size_t count)
    {
        constexpr int lanes = L::kLanes;
        constexpr int all = (1 << lanes) - 1;
        size_t i = 0;
        for (; i + lanes <= count; i += lanes) {
            D result;
            const int decided = fast(L::load(x + i), &result);
            L::store(out + i, result);
            if (decided != all)
                for (int k = 0; k < lanes; ++k)
                    if (!(decided & (1 << k)))
                        out[i + k] = natural_log(x[i + k]);
        }
        for (; i < count; ++i)
            out[i] = natural_log(x[i]);
    }
};

} // namespace
