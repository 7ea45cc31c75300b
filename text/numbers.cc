/*
 * Spells numbers out for a reader, each function working from its argument alone.
 */
#include "text/numbers.h"

#include <algorithm>

namespace klas {

std::string ColumnLetters(std::size_t column) {
  std::string letters;
  // No letter stands for zero, hence the n - 1: 28 gives B, then 27 / 26 = 1 gives A, so "AB".
  // Column 0 gives an empty string.
  for (std::size_t n = column; n > 0; n = (n - 1) / 26) {
    letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
  }
  return letters;
}

std::string NumberList(std::vector<std::int32_t> numbers) {
  std::sort(numbers.begin(), numbers.end());
  std::vector<std::string> runs;
  for (std::size_t k = 0; k < numbers.size();) {
    std::size_t end = k;
    while (end + 1 < numbers.size() && numbers[end + 1] == numbers[end] + 1) {
      ++end;
    }
    // Two numbers in a row read better as a pair than as a run.
    if (end == k + 1) {
      // The second number is left for the next pass, so 2, 3 becomes two items.
      end = k;
    }
    runs.push_back(end == k ? std::to_string(numbers[k])
                            : std::to_string(numbers[k]) + " to " + std::to_string(numbers[end]));
    k = end + 1;
  }
  std::string text;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    text += (k == 0 ? "" : k + 1 == runs.size() ? " and " : ", ") + runs[k];
  }
  return text;
}

}  // namespace klas
