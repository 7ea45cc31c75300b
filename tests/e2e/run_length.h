// How long the stress and crash runs go on: short by default, as the whole
// suite runs them; KLAS_LONG_RUNS=N makes each N times as long for a run by
// hand, outside ctest's time limit:
//   KLAS_LONG_RUNS=20 build/tests/klas_e2e_tests --gtest_filter='Stress.*:Crashes.*'
#pragma once

#include <cstdlib>

namespace klas::e2e {

inline int LongRuns() {
  const char* chosen = std::getenv("KLAS_LONG_RUNS");
  const long factor = chosen != nullptr ? std::strtol(chosen, nullptr, 10) : 1;
  return factor > 1 ? static_cast<int>(factor) : 1;
}

}  // namespace klas::e2e
