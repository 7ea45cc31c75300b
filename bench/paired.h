// Times of a measured step and of its baseline taken in turn, one of each
// per iteration, so that a machine whose speed drifts moves both alike.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace klas::bench {

using Steady = std::chrono::steady_clock;

inline double NanosecondsSince(Steady::time_point start) {
  return std::chrono::duration<double, std::nano>(Steady::now() - start).count();
}

class Paired {
 public:
  void Add(double measured, double baseline) {
    measured_.push_back(measured);
    baseline_.push_back(baseline);
  }

  // Sets the counters "value" and "baseline" to the medians of the two, and
  // "ratio" to theirs.
  void Report(benchmark::State& state) {
    if (measured_.empty()) {
      return;
    }
    const double value = Median(measured_);
    const double baseline = Median(baseline_);
    state.counters["value"] = value;
    state.counters["baseline"] = baseline;
    state.counters["ratio"] = baseline > 0 ? value / baseline : 0.0;
  }

 private:
  static double Median(std::vector<double>& values) {
    auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
  }

  std::vector<double> measured_;
  std::vector<double> baseline_;
};

}  // namespace klas::bench
