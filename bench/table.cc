/*
 * Turns measured numbers into short text and prints them as table rows. The unit and the number of
 * decimals both follow from the size of the value.
 */
#include "bench/table.h"

#include <cmath>
#include <cstdio>

namespace klas::bench {

std::string NumberText(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

std::string TimeText(double nanoseconds) {
  // The magnitude picks the unit, so a negative time is scaled like a positive one: 845000 ns
  // gives "845 us", 95200 ns gives "95.2 us".
  const double size = std::fabs(nanoseconds);
  if (size >= 1e9) {
    return NumberText(nanoseconds / 1e9, 2) + " s";
  }
  if (size >= 1e6) {
    return NumberText(nanoseconds / 1e6, size >= 1e8 ? 0 : 2) + " ms";
  }
  if (size >= 1e3) {
    return NumberText(nanoseconds / 1e3, size >= 1e5 ? 0 : 1) + " us";
  }
  return NumberText(nanoseconds, 1) + " ns";
}

std::string BytesText(double bytes) {
  return NumberText(bytes, bytes == std::floor(bytes) ? 0 : 1) + " B";
}

void PrintRow(const Row& row) {
  const std::string ratio = row.ratio ? NumberText(*row.ratio, *row.ratio >= 100 ? 0 : 2) : "-";
  const std::string met = row.met ? (*row.met ? "yes" : "NO") : "-";
  std::printf("| %s | %s | %s | %s | %s | %s |\n", row.measure.c_str(), row.value.c_str(),
              row.baseline.c_str(), ratio.c_str(), row.goal.c_str(), met.c_str());
  // Flushed so that a row reaches a pipe at once.
  std::fflush(stdout);
}

}  // namespace klas::bench
