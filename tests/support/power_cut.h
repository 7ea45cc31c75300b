// The ways a power cut may leave the files (FakeFiles::PowerCut): every one
// where the choices are few, a seeded sample where they are many. A failure
// names the seed, and KLAS_POWER_CUT_SEED runs the sample of another seed.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace klas::testing {

// Up to this many choices, every one of their 2^n outcomes is tried.
inline constexpr int kEveryPowerCutUpTo = 10;
// Beyond it, this many outcomes, besides losing all and keeping all.
inline constexpr int kSampledPowerCuts = 256;

inline std::uint64_t PowerCutSeed() {
  const char* chosen = std::getenv("KLAS_POWER_CUT_SEED");
  return chosen != nullptr && *chosen != '\0' ? std::strtoull(chosen, nullptr, 10) : 1;
}

// What an outcome kept, for a failure message: "kept 1, 4 of 6 (seed 1)".
inline std::string Described(const std::vector<bool>& survives, std::uint64_t seed) {
  std::string kept;
  for (std::size_t i = 0; i < survives.size(); ++i) {
    if (survives[i]) {
      kept += (kept.empty() ? "" : ", ") + std::to_string(i + 1);
    }
  }
  return "power cut keeping " + (kept.empty() ? std::string("nothing unsynced") : kept) + " of " +
         std::to_string(survives.size()) + " unsynced choices (seed " + std::to_string(seed) + ")";
}

// Calls `check(survives, description)` for each outcome of a power cut with
// `choices` choices, until it returns false.
template <typename Check>
void ForEachPowerCut(int choices, std::uint64_t seed, Check check) {
  const auto n = static_cast<std::size_t>(choices);
  if (choices <= kEveryPowerCutUpTo) {
    for (std::uint32_t mask = 0; mask < (1u << choices); ++mask) {
      std::vector<bool> survives(n);
      for (std::size_t i = 0; i < n; ++i) {
        survives[i] = (mask >> i & 1u) != 0;
      }
      if (!check(survives, Described(survives, seed))) {
        return;
      }
    }
    return;
  }
  std::mt19937_64 random(seed);
  for (int k = 0; k < kSampledPowerCuts + 2; ++k) {
    std::vector<bool> survives(n, k == 1);
    if (k > 1) {
      for (std::size_t i = 0; i < n; ++i) {
        survives[i] = (random() & 1u) != 0;
      }
    }
    if (!check(survives, Described(survives, seed))) {
      return;
    }
  }
}

}  // namespace klas::testing
