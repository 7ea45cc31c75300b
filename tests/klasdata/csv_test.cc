// Reading CSV as spreadsheets write it, and quoting a cell for writing.
#include "klasdata/csv.h"

#include <gtest/gtest.h>

#include "tests/support/case_name.h"

namespace klas {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// The cells and the numbers are held apart, so a wrong count of rows fails by itself even when the
// cells are right.
struct ReadCase {
  std::string what;
  std::string text;
  Rows rows;
  std::vector<int> numbers;  // the rows' numbers as a spreadsheet shows them
};

class ReadsCsv : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadsCsv, AsASpreadsheetWroteIt) {
  auto read = ReadCsv(GetParam().text);
  // Stops the test here on a refusal, since the loop below needs a value to walk through.
  ASSERT_TRUE(read.ok()) << read.status().message();
  Rows rows;
  std::vector<int> numbers;
  for (const CsvRow& row : read.value()) {
    rows.push_back(row.cells);
    numbers.push_back(row.number);
  }
  EXPECT_EQ(rows, GetParam().rows);
  EXPECT_EQ(numbers, GetParam().numbers);
}

// Line breaks inside quotes do not move the count: "next" follows a cell with two of them and is
// still row 2. Blank lines do, so "b" after two of them is row 4. A blank line has no cells, while
// a line of just two quotes has one empty cell. The byte order mark must go before the first quote
// is looked at, or that quote would stand inside an unquoted cell, which is refused.
INSTANTIATE_TEST_SUITE_P(
    Forms, ReadsCsv,
    ::testing::Values(
        ReadCase{"crlf line ends", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}, {1, 2}},
        ReadCase{"lf line ends and no last one", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}, {1, 2}},
        ReadCase{"byte order mark before a quoted first cell",
                 "\xEF\xBB\xBF\"Record\",x\r\n",
                 {{"Record", "x"}},
                 {1}},
        ReadCase{"quoted comma quote and line breaks",
                 "\"a, b\",\"say \"\"hi\"\"\",\"one\r\ntwo\nthree\"\r\nnext\r\n",
                 {{"a, b", "say \"hi\"", "one\r\ntwo\nthree"}, {"next"}},
                 {1, 2}},
        ReadCase{"blank lines are rows of their own",
                 "a\r\n\r\n\r\nb\r\n",
                 {{"a"}, {}, {}, {"b"}},
                 {1, 2, 3, 4}},
        ReadCase{"blanks around unquoted cells are kept", " a , b \n", {{" a ", " b "}}, {1}},
        ReadCase{"empty cells and a trailing comma", ",x,\n\"\"\n", {{"", "x", ""}, {""}}, {1, 2}},
        ReadCase{"old mac line ends", "a\rb\r", {{"a"}, {"b"}}, {1, 2}}),
    testing::CaseName<ReadCase>);

struct BrokenCase {
  std::string what;
  std::string text;
  std::string row;  // the row the message names
};

class RefusesCsv : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(RefusesCsv, NamingTheRow) {
  auto read = ReadCsv(GetParam().text);
  ASSERT_FALSE(read.ok());
  // The colon is part of the comparison, so that "row 2" cannot be met by a message about row 20.
  EXPECT_TRUE(read.status().message().starts_with(GetParam().row + ":")) << read.status().message();
}

INSTANTIATE_TEST_SUITE_P(
    Broken, RefusesCsv,
    ::testing::Values(BrokenCase{"quote inside an unquoted cell", "a,b\r\nc,d\"e\r\n", "row 2"},
                      BrokenCase{"text after the closing quote", "a\n\"b\"c\n", "row 2"},
                      // The row that holds the open quote, counted before its line breaks.
                      BrokenCase{"quoted cell never closed", "a\r\n\r\n\"b\r\nc\r\nd", "row 3"}),
    testing::CaseName<BrokenCase>);

// A comma, a quote, a leading blank or a line break brings on the quotes; a blank between words or
// an empty cell does not. Quotes inside are doubled.
TEST(CsvCell, QuotesOnlyWhatASpreadsheetWouldMisread) {
  EXPECT_EQ(CsvCell("ANNA SMITH"), "ANNA SMITH");
  EXPECT_EQ(CsvCell(""), "");
  EXPECT_EQ(CsvCell("Fractions, halves"), "\"Fractions, halves\"");
  EXPECT_EQ(CsvCell("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(CsvCell("  LEADING"), "\"  LEADING\"");
  EXPECT_EQ(CsvCell("a\nb"), "\"a\nb\"");
}

TEST(CsvCell, WrittenCellsReadBackAsTheyWere) {
  const std::vector<std::string> values{
      "  two blanks first", "comma, inside", "\"quoted\"", "", "plain", "ends in a blank "};
  std::string row;
  for (const std::string& value : values) {
    // An empty row stands for "no cell yet", which holds because the first value is not empty.
    // With "" in first place its comma would be left out and the row would read back one cell
    // short.
    if (!row.empty()) {
      row += ',';
    }
    row += CsvCell(value);
  }
  auto read = ReadCsv(row + kCsvLineEnd);
  ASSERT_TRUE(read.ok()) << read.status().message();
  // One row must come back before its cells are looked at; none would make the index below
  // invalid.
  ASSERT_EQ(read.value().size(), 1u);
  EXPECT_EQ(read.value()[0].cells, values);
}

}  // namespace
}  // namespace klas
