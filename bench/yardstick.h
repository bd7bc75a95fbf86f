// A yardstick for benchmark figures: the time of a reference operation,
// measured in the same run, so that a benchmark can report its own time as
// a ratio that means the same on any machine.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

// Median wall time of `operation` in seconds, over a few repetitions.
template <typename Operation>
double yardstick_seconds(Operation&& operation, int repetitions = 15)
{
    std::vector<double> times;
    operation();  // warm caches and page in buffers
    for (int i = 0; i < repetitions; ++i) {
        const auto start = std::chrono::steady_clock::now();
        operation();
        const auto stop = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double>(stop - start).count());
    }
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2];
}

// Times each iteration itself (the benchmark is registered with
// UseManualTime) and reports the mean iteration time divided by the
// yardstick's time as the counter `name`.
class RatioTimer {
public:
    RatioTimer(benchmark::State& state, const char* name, double yardstick)
        : state_(state), name_(name), yardstick_(yardstick) {}
    ~RatioTimer()
    {
        if (state_.iterations() > 0)
            state_.counters[name_] = total_ / static_cast<double>(state_.iterations()) / yardstick_;
    }

    template <typename Operation>
    void time(Operation&& operation)
    {
        const auto start = std::chrono::steady_clock::now();
        operation();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        total_ += seconds;
        state_.SetIterationTime(seconds);
    }

private:
    benchmark::State& state_;
    const char* name_;
    double yardstick_;
    double total_ = 0.0;
};
