// Runs of record numbers and a spreadsheet's column letters as a teacher
// reads them.
#include "text/numbers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace klas {
namespace {

// The list 12, 1, 6, 3, 5, 4 shows that the caller need not sort, and 1, 2, 4, 5, 9999 that two
// pairs side by side stay four separate items.
TEST(NumberList, SaysRunsOfThreeOrMoreAsRangesAndTwoInARowAsAPair) {
  const std::pair<std::vector<std::int32_t>, std::string> cases[] = {
      {{7}, "7"},
      {{2, 5}, "2 and 5"},
      {{2, 3}, "2 and 3"},
      {{7, 8, 9}, "7 to 9"},
      {{12, 1, 6, 3, 5, 4}, "1, 3 to 6 and 12"},
      {{1, 2, 4, 5, 9999}, "1, 2, 4, 5 and 9999"},
      {{}, ""},
  };
  for (const auto& [numbers, said] : cases) {
    EXPECT_EQ(NumberList(numbers), said) << said;
  }
}

// From 26 to 27 and from 702 to 703 the name grows by a letter; from 52 to 53 the first letter
// moves on.
TEST(ColumnLetters, CountOnPastZAsASpreadsheetDoes) {
  const std::pair<std::size_t, std::string> cases[] = {
      {1, "A"}, {26, "Z"}, {27, "AA"}, {52, "AZ"}, {53, "BA"}, {702, "ZZ"}, {703, "AAA"},
  };
  for (const auto& [column, letters] : cases) {
    EXPECT_EQ(ColumnLetters(column), letters) << column;
  }
}

}  // namespace
}  // namespace klas
