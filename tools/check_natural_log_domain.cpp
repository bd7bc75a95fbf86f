// Checks natural_log on every value the Gaussian source takes the logarithm
// of, against the correctly rounded logarithm and against glibc's log.
//
// The source forms s = b*b + a*a (each product rounded, then the sum) with
// a = r1 * 6.103701895199438e-05 - 1.0 and b likewise from r2, r1 and r2
// integers 0..32767, and keeps s < 1. s only depends on |a| and |b| (a
// square does not see the sign) and not on their order (the sum is
// commutative), so the program forms the distinct |a| values, all their
// unordered pairs, and the distinct s among them. For each s it compares:
//  - natural_log(s) with logq(s) rounded to double when that is decided
//    (more than 2^-109 relative from a midpoint), otherwise with the
//    fixed-point reference of math/natural_log_reference.h;
//  - natural_log(s) with std::log(s), and std::log(s) with the correctly
//    rounded value;
// and counts how often the fast path had to hand over to the accurate one.
// It also counts the draws (ordered pairs r1, r2) whose s glibc misrounds,
// and lists the s whose logarithms come closest to a midpoint.
//
// Not part of the build or of ctest (it takes a few minutes on 8 cores and
// several GB of memory). Build and run it on native 64-bit Linux, from the
// repository root:
//
//   g++ -std=c++17 -O2 -ffp-contract=off -fopenmp -I. tools/check_natural_log_domain.cpp math/natural_log.cpp -o check_natural_log_domain -lquadmath
//   ./check_natural_log_domain [file for the list of glibc misroundings]
//
// It exits with status 1 if natural_log is not correctly rounded somewhere.
#include <omp.h>
#include <parallel/algorithm>
#include <quadmath.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "math/natural_log.h"
#include "math/natural_log_quad.h"
#include "math/natural_log_reference.h"

namespace {

constexpr double kSignedUnitScale = 6.103701895199438e-05;

uint64_t to_bits(double x)
{
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

struct Reference {
    double value;
    double distance;  // |log s - nearest midpoint| in units in the last place
    bool from_logq;
};

Reference correctly_rounded(double x)
{
    const natural_log_quad::RoundedLog r = natural_log_quad::rounded_log(x);
    if (r.decided)
        return {r.value, r.midpoint_ulps, true};
    return {natural_log_reference::rounded_log(x), r.midpoint_ulps, false};
}

struct Counts {
    uint64_t values = 0;
    uint64_t wrong = 0;          // natural_log != correctly rounded
    uint64_t differs_glibc = 0;  // natural_log != std::log
    uint64_t glibc_wrong = 0;    // std::log != correctly rounded
    uint64_t undecided_logq = 0; // logq too close to a midpoint to tell
    uint64_t accurate_path = 0;  // fast path declined

    void add(const Counts& o)
    {
        values += o.values;
        wrong += o.wrong;
        differs_glibc += o.differs_glibc;
        glibc_wrong += o.glibc_wrong;
        undecided_logq += o.undecided_logq;
        accurate_path += o.accurate_path;
    }
};

struct Close {
    double distance;
    double s;
};

}  // namespace

int main(int argc, char** argv)
{
    const char* list_path = argc > 1 ? argv[1] : nullptr;
    const int threads = omp_get_max_threads();

    // The coordinates, their distinct magnitudes and squares.
    std::vector<double> coordinate(32768);
    std::vector<double> magnitudes;
    for (int r = 0; r < 32768; ++r) {
        coordinate[r] = static_cast<double>(r) * kSignedUnitScale - 1.0;
        magnitudes.push_back(std::fabs(coordinate[r]));
    }
    std::sort(magnitudes.begin(), magnitudes.end());
    magnitudes.erase(std::unique(magnitudes.begin(), magnitudes.end()), magnitudes.end());
    const size_t n = magnitudes.size();
    std::vector<double> squares(n);
    for (size_t i = 0; i < n; ++i) {
        squares[i] = magnitudes[i] * magnitudes[i];
    }
    std::printf("distinct |a|: %zu\n", n);

    // Every s = b*b + a*a < 1 from unordered pairs, then the distinct ones.
    std::vector<std::vector<double>> parts(threads);
#pragma omp parallel for schedule(dynamic, 64)
    for (size_t i = 0; i < n; ++i) {
        std::vector<double>& out = parts[omp_get_thread_num()];
        for (size_t j = i; j < n; ++j) {
            const double s = squares[j] + squares[i];
            if (!(s < 1.0)) {
                break;  // squares ascend, so later j only give larger s
            }
            out.push_back(s);
        }
    }
    std::vector<double> values;
    {
        size_t total = 0;
        for (const auto& p : parts) {
            total += p.size();
        }
        std::printf("unordered pairs with s < 1: %zu\n", total);
        values.reserve(total);
        for (auto& p : parts) {
            values.insert(values.end(), p.begin(), p.end());
            std::vector<double>().swap(p);
        }
    }
    __gnu_parallel::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    values.shrink_to_fit();
    std::printf("distinct s: %zu, from %a to %a\n", values.size(), values.front(), values.back());
    std::fflush(stdout);

    // The checks.
    Counts total;
    std::vector<std::vector<double>> glibc_wrong_parts(threads);
    std::vector<std::vector<double>> wrong_parts(threads);
    std::vector<std::vector<Close>> close_parts(threads);
    const size_t kKeepClosest = 24;
#pragma omp parallel
    {
        Counts counts;
        const int t = omp_get_thread_num();
        std::vector<Close>& closest = close_parts[t];
#pragma omp for schedule(dynamic, 65536)
        for (size_t k = 0; k < values.size(); ++k) {
            const double s = values[k];
            const double ours = natural_log(s);
            const double glibc = std::log(s);
            const Reference want = correctly_rounded(s);
            double fast;
            ++counts.values;
            if (!natural_log_detail::fast_log(s, &fast)) {
                ++counts.accurate_path;
            }
            if (!want.from_logq) {
                ++counts.undecided_logq;
            }
            if (to_bits(ours) != to_bits(want.value)) {
                ++counts.wrong;
                wrong_parts[t].push_back(s);
            }
            if (to_bits(ours) != to_bits(glibc)) {
                ++counts.differs_glibc;
            }
            if (to_bits(glibc) != to_bits(want.value)) {
                ++counts.glibc_wrong;
                glibc_wrong_parts[t].push_back(s);
            }
            if (closest.size() < kKeepClosest || want.distance < closest.back().distance) {
                closest.push_back({want.distance, s});
                std::sort(closest.begin(), closest.end(),
                          [](const Close& a, const Close& b) { return a.distance < b.distance; });
                if (closest.size() > kKeepClosest) {
                    closest.pop_back();
                }
            }
        }
#pragma omp critical
        total.add(counts);
    }

    std::vector<double> glibc_wrong;
    std::vector<double> wrong;
    std::vector<Close> closest;
    for (int t = 0; t < threads; ++t) {
        glibc_wrong.insert(glibc_wrong.end(), glibc_wrong_parts[t].begin(), glibc_wrong_parts[t].end());
        wrong.insert(wrong.end(), wrong_parts[t].begin(), wrong_parts[t].end());
        closest.insert(closest.end(), close_parts[t].begin(), close_parts[t].end());
    }
    std::sort(glibc_wrong.begin(), glibc_wrong.end());
    std::sort(wrong.begin(), wrong.end());
    std::sort(closest.begin(), closest.end(),
              [](const Close& a, const Close& b) { return a.distance < b.distance; });

    // Draws (ordered r1, r2 with s < 1) whose s glibc misrounds.
    uint64_t draws = 0;
    uint64_t glibc_wrong_draws = 0;
#pragma omp parallel for schedule(dynamic, 64) reduction(+ : draws, glibc_wrong_draws)
    for (int r1 = 0; r1 < 32768; ++r1) {
        const double a = coordinate[r1];
        for (int r2 = 0; r2 < 32768; ++r2) {
            const double b = coordinate[r2];
            const double s = b * b + a * a;
            if (s < 1.0) {
                ++draws;
                if (std::binary_search(glibc_wrong.begin(), glibc_wrong.end(), s)) {
                    ++glibc_wrong_draws;
                }
            }
        }
    }

    std::printf("values checked:                         %" PRIu64 "\n", total.values);
    std::printf("natural_log not correctly rounded:      %" PRIu64 "\n", total.wrong);
    std::printf("natural_log != std::log:                %" PRIu64 "\n", total.differs_glibc);
    std::printf("std::log not correctly rounded:         %" PRIu64 "\n", total.glibc_wrong);
    std::printf("logq undecided (fixed-point used):      %" PRIu64 "\n", total.undecided_logq);
    std::printf("fast path declined (accurate path run): %" PRIu64 "\n", total.accurate_path);
    std::printf("draws (ordered r1, r2) with s < 1:      %" PRIu64 "\n", draws);
    std::printf("draws whose s std::log misrounds:       %" PRIu64 "\n", glibc_wrong_draws);
    for (size_t i = 0; i < wrong.size() && i < 20; ++i) {
        std::printf("natural_log wrong at %a\n", wrong[i]);
    }
    std::printf("closest to a midpoint (s, distance in units in the last place):\n");
    for (size_t i = 0; i < closest.size() && i < kKeepClosest; ++i) {
        std::printf("  %a  %.3g (2^%.1f)  log %a\n", closest[i].s, closest[i].distance,
                    std::log2(closest[i].distance), natural_log_reference::rounded_log(closest[i].s));
    }
    std::printf("some s that std::log misrounds (s, std::log, correctly rounded):\n");
    for (size_t i = 0; i < glibc_wrong.size() && i < 10; ++i) {
        const double s = glibc_wrong[i * (glibc_wrong.size() / 10 + 1) < glibc_wrong.size()
                                         ? i * (glibc_wrong.size() / 10 + 1)
                                         : i];
        std::printf("  %a  %a  %a\n", s, std::log(s), natural_log(s));
    }
    if (list_path != nullptr) {
        FILE* f = std::fopen(list_path, "w");
        if (f == nullptr) {
            std::perror(list_path);
            return 2;
        }
        std::fprintf(f, "# s, std::log(s), correctly rounded log(s)\n");
        for (double s : glibc_wrong) {
            std::fprintf(f, "%a %a %a\n", s, std::log(s), natural_log(s));
        }
        std::fclose(f);
        std::printf("list of std::log misroundings written to %s\n", list_path);
    }
    return total.wrong == 0 ? 0 : 1;
}
