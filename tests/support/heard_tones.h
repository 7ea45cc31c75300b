// What a listener would hear in recorded samples: the tones one after
// another, each with its pitch and length, told apart where the sound falls
// near silence between them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace klas::testing {

struct HeardTone {
  double hertz;
  double milliseconds;
};

// 16-bit little-endian mono samples from a raw file; none when it is missing.
inline std::vector<std::int16_t> ReadSamples(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::vector<std::int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto low = static_cast<std::uint8_t>(bytes[2 * i]);
    const auto high = static_cast<std::uint8_t>(bytes[2 * i + 1]);
    samples[i] = static_cast<std::int16_t>(low | (high << 8));
  }
  return samples;
}

// The tones in `samples` at `rate` samples a second. The sound is looked at
// in windows of a millisecond: a window is loud when its peak reaches a fifth
// of the loudest peak, and a tone is a run of loud windows. Its pitch counts
// the upward zero crossings between its first and its last.
inline std::vector<HeardTone> TonesIn(const std::vector<std::int16_t>& samples, unsigned rate) {
  const std::size_t window = rate / 1000;
  int loudest = 0;
  for (const std::int16_t sample : samples) {
    loudest = std::max(loudest, std::abs(static_cast<int>(sample)));
  }
  std::vector<HeardTone> tones;
  if (loudest == 0) {
    return tones;
  }
  const auto loud = [&](std::size_t start) {
    const std::size_t end = std::min(samples.size(), start + window);
    int peak = 0;
    for (std::size_t i = start; i < end; ++i) {
      peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    }
    return peak * 5 >= loudest;
  };
  std::size_t at = 0;
  while (at < samples.size()) {
    if (!loud(at)) {
      at += window;
      continue;
    }
    const std::size_t begin = at;
    while (at < samples.size() && loud(at)) {
      at += window;
    }
    const std::size_t end = std::min(at, samples.size());
    std::size_t first = 0;
    std::size_t last = 0;
    int crossings = 0;
    for (std::size_t i = begin + 1; i < end; ++i) {
      if (samples[i - 1] < 0 && samples[i] >= 0) {
        if (crossings++ == 0) {
          first = i;
        }
        last = i;
      }
    }
    const double hertz = crossings > 1 ? (crossings - 1) * static_cast<double>(rate) /
                                             static_cast<double>(last - first)
                                       : 0.0;
    tones.push_back({hertz, static_cast<double>(end - begin) * 1000.0 / rate});
  }
  return tones;
}

}  // namespace klas::testing
