// What a spreadsheet makes of a value it takes for a number, a percentage or
// a date, told apart from a value a teacher typed.
#include "exchange/retyped.h"

#include <gtest/gtest.h>

namespace klas {
namespace {

// RetypingOf sees the cell alone, with no stored value beside it, so it judges by form. The kNone
// rows mark the edges: "3/4" has two parts where a date needs three, "12/03-2026" mixes its
// separators, "5E" has an exponent without digits, and "%" has no number before it.
TEST(RetypingOf, TellsWhatACellLooksLikeASpreadsheetWroteItAs) {
  const std::vector<std::pair<std::string, Retyping>> cases{
      {"7", Retyping::kNumber},
      {"0.5", Retyping::kNumber},
      {"8,5", Retyping::kNumber},
      {"-3", Retyping::kNumber},
      {"1.23457E+11", Retyping::kNumber},
      {"10%", Retyping::kPercentage},
      {"12,5 %", Retyping::kPercentage},
      {"10.00%", Retyping::kPercentage},
      {"04/04/26", Retyping::kDate},
      {"2026-04-04", Retyping::kDate},
      {"4.4.2026", Retyping::kDate},
      {"12/03/2026 00:00", Retyping::kDate},
      {"2026-04-04 00:00:00", Retyping::kDate},
      // Text a teacher types.
      {"A+", Retyping::kNone},
      {"3/4", Retyping::kNone},
      {"4B", Retyping::kNone},
      {"5E", Retyping::kNone},
      {"7TH", Retyping::kNone},
      {"1.2.3.4", Retyping::kNone},
      {"12/03-2026", Retyping::kNone},
      {"12345/1/1", Retyping::kNone},
      {"%", Retyping::kNone},
      {"", Retyping::kNone},
      {"FRACTIONS, HALVES", Retyping::kNone},
  };
  for (const auto& [cell, retyping] : cases) {
    EXPECT_EQ(RetypingOf(cell), retyping) << cell;
  }
}

// The comparisons are exact, which works because 8.5, -0.25, 92 and 1000 have exact binary values.
// A second separator ("8,5,1"), a lone comma or an exponent without digits gives nullopt, not the
// part that could be read.
TEST(NumberIn, ReadsADecimalPointOrADecimalCommaAlike) {
  EXPECT_EQ(NumberIn("8,5"), 8.5);
  EXPECT_EQ(NumberIn("8.5"), 8.5);
  EXPECT_EQ(NumberIn(" 92 "), 92.0);
  EXPECT_EQ(NumberIn("-0,25"), -0.25);
  EXPECT_EQ(NumberIn("1E3"), 1000.0);
  EXPECT_EQ(NumberIn("8,5,1"), std::nullopt);
  EXPECT_EQ(NumberIn("B+"), std::nullopt);
  EXPECT_EQ(NumberIn(","), std::nullopt);
  EXPECT_EQ(NumberIn("1E"), std::nullopt);
}

// Some pairs match only after a conversion: "1/3" equals "0.333333" only to the digits written,
// and "12-3" fits "03.12.2026" when 12 is read as the month. An unchanged cell ("07", "07") counts
// as not retyped.
TEST(RetypedFrom, IsTheSpreadsheetsWritingOfTheStoredValueAndNotAChangeTyped) {
  const struct {
    std::string stored, cell;
    bool retyped;
  } cases[] = {
      {"07", "7", true},
      {"8,50", "8.5", true},
      {"8,5", "8.5", true},
      {"10%", "0.1", true},
      {"10%", "10.00%", true},
      {"0.1", "10%", true},
      {"1/2", "0.5", true},
      {"1/3", "0.333333", true},
      {"123456789012", "1.23457E+11", true},
      {"4/4", "04/04/26", true},
      {"3/4", "2027-03-04", true},
      {"12/03/2026", "12/03/26", true},
      {"12/03/1991", "1991-12-03", true},
      {"12-3", "03.12.2026", true},
      // Changes a teacher makes.
      {"07", "07", false},
      {"07", "8", false},
      {"A+", "7", false},
      {"", "7", false},
      {"10%", "0.2", false},
      {"4/4", "05/04/26", false},
      {"12/03/1991", "13/03/1991", false},
      {"4B", "04/02/26", false},
      {"1/2", "B", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RetypedFrom(c.stored, c.cell), c.retyped) << c.stored << " → " << c.cell;
  }
}

}  // namespace
}  // namespace klas
