// Finding students: a part of a name in any case and without accents, the
// filters, the list of a class's students, and the table and CSV written.
#include "report/find.h"

#include <gtest/gtest.h>

#include "report/stored_records.h"
#include "tests/assign/sheet.h"
#include "tests/exam/test_record.h"

namespace klas::testing {
namespace {

// What was found, a line a row: "record name class matched".
std::vector<std::string> Lines(const Found& found) {
  std::vector<std::string> lines;
  for (const FoundRow& row : found.rows) {
    lines.push_back(std::to_string(row.record) + " " + row.name + " / " + row.klass +
                    (row.matched.empty() ? "" : " / " + row.matched));
  }
  return lines;
}

FindRequest Named(std::optional<std::string> text) {
  FindRequest request;
  request.text = std::move(text);
  return request;
}

// 8Fh Å, 86h å, 94h ö, 82h é, 90h É, 81h ü, A4h ñ.
const std::vector<Sheet> kSheets = {
    {"\x8FSA N\x94RD", "5a", {{"SUMS", "3"}, {"MAPS", "8"}}},
    {"jos\x82 nu\xA4"
     "ez",
     "5A",
     {{"SUMS", "6"}, {"FRACTIONS, HALVES", "2"}}},
    {"\x90MILE", "5A", {{"SUMS", "ABS"}, {"MAPS", "4,5"}}},
    {"m\x81ller", "6", {{"SUMS", "9"}}},
    {"JOSEPH", "6", {{"SUMS", "1"}}},
    {"\x86sa n\x94rd", "6", {{"SUMS", "7"}}},
};

TEST(Find, TakesAPartOfANameInAnyCaseAndWithoutAccents) {
  const auto bytes = SheetBytes(kSheets);
  struct Case {
    std::string text;  // as typed, UTF-8
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"asa", {"1 ÅSA NöRD / 5a", "6 åsa nörd / 6"}},
      {"ÅSA NÖRD", {"1 ÅSA NöRD / 5a", "6 åsa nörd / 6"}},
      {"nord", {"1 ÅSA NöRD / 5a", "6 åsa nörd / 6"}},
      {"José", {"2 josé nuñez / 5A", "5 JOSEPH / 6"}},
      {"NUNEZ", {"2 josé nuñez / 5A"}},
      {"emile", {"3 ÉMILE / 5A"}},
      {"Müller", {"4 müller / 6"}},
      {"MULLER", {"4 müller / 6"}},
      {"se p", {}},
      {"ø", {}},  // a letter the code page lacks is in no name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Lines(FindInBytes(bytes, RecordKind::kSheets, Named(c.text))), c.found);
  }
}

// Names kept by a PC of another country, found by the letters typed or by
// their base letters, read in the folder's code page; and in 437, as ever.
TEST(Find, ReadsTheNamesInTheFoldersCodePage) {
  struct Case {
    int code_page;
    std::string name_bytes, klass_bytes;
    std::string shown;                 // "name / class", UTF-8
    std::vector<std::string> finding;  // texts typed that find it
    std::vector<std::string> missing;  // texts that find nothing
  };
  const Case cases[] = {
      {865,
       "S\x9DREN BJ\x9BRNSEN",
       "7\x8F",
       "SØREN BJøRNSEN / 7Å",
       {"soren", "bjorn", "SØREN", "bjørnsen", "BJORNSEN"},
       {"s¥ren", "bjrn"}},
      {860,
       "JO\x8EO CONCEI\x80\x8EO",
       "5",
       "JOÃO CONCEIÇÃO / 5",
       {"joao", "conceicao", "JOÃO", "ção"},
       {"joäo"}},
      {861,
       "\x8D\xA6R\x8BUR \x9D",
       "4",
       "ÞÓRÐUR Ø / 4",
       {"thordur", "ÞÓRÐUR", "þórður", "o"},
       {"tord"}},
      {863,
       "H\x90L\x91NE C\x99T\x90",
       "6",
       "HÉLÈNE CÔTÉ / 6",
       {"helene", "cote", "hélène côté"},
       {"helen cote"}},
      // 437: Ø and ø are none of its letters, so ¥ and ¢ are kept as signs.
      {437,
       "S\x9DREN BJ\x9BRN",
       "7\x8F",
       "S¥REN BJ¢RN / 7Å",
       {"s¥ren", "BJ¢RN", "REN"},
       {"soren", "bjorn", "bjørn"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code_page);
    const auto bytes = SheetBytes({{c.name_bytes, c.klass_bytes, {}}, {"ANNA", "4", {}}});
    for (const std::string& text : c.finding) {
      FindRequest request = Named(text);
      request.code_page = CodePage::Find(c.code_page);
      ASSERT_NE(request.code_page, nullptr);
      EXPECT_EQ(Lines(FindInBytes(bytes, RecordKind::kSheets, request)),
                std::vector<std::string>{"1 " + c.shown})
          << text;
    }
    for (const std::string& text : c.missing) {
      FindRequest request = Named(text);
      request.code_page = CodePage::Find(c.code_page);
      EXPECT_EQ(Lines(FindInBytes(bytes, RecordKind::kSheets, request)), std::vector<std::string>{})
          << text;
    }
  }
}

TEST(Find, AClassAndALessonAreReadInTheFoldersCodePageToo) {
  const auto bytes = SheetBytes({{"BJ\x9BRN", "7\x8F", {{"F\x9BRSTE", "3"}}},
                                 {"ANNA", "7\x8F", {{"SUMS", "2"}}},
                                 {"\x9Dle", "8", {{"F\x9BRSTE", "6"}}}});
  FindRequest request;
  request.code_page = CodePage::Find(865);
  request.klass = "7å";
  request.lesson = "forste";
  EXPECT_EQ(Lines(FindInBytes(bytes, RecordKind::kSheets, request)),
            (std::vector<std::string>{"1 BJøRN / 7Å / FøRSTE: 3"}));
  // The list of the students, in the order of their base letters: Øle with
  // the O's, after Bjørn and Anna.
  FindRequest everyone;
  everyone.code_page = request.code_page;
  EXPECT_EQ(Lines(FindInBytes(bytes, RecordKind::kSheets, everyone)),
            (std::vector<std::string>{"2 ANNA / 7Å / 1 sheet", "1 BJøRN / 7Å / 1 sheet",
                                      "3 Øle / 8 / 1 sheet"}));
}

// The order and the comparison of names in 437 are what they were before a
// folder could name its code page: each byte of 80h-FFh as its base letter,
// ß as SS, a sign as itself.
TEST(Find, ReadIn437EachByteKeepsItsBaseLetter) {
  const std::string letters =
      "CUEAAAACEEEIIIAAEAAOOOUUYOU\x9B\x9C\x9D\x9E\x9F"
      "AIOUNN";
  for (int byte = 0x80; byte < 0x100; ++byte) {
    const std::string text(1, static_cast<char>(byte));
    const std::string expected =
        byte < 0x80 + static_cast<int>(letters.size())
            ? std::string(1, letters[static_cast<std::size_t>(byte - 0x80)])
        : byte == 0xE1 ? std::string("SS")
                       : text;
    EXPECT_EQ(OrderKey(text), expected) << byte;
    EXPECT_EQ(OrderKey(text, CodePage::Pc437()), expected) << byte;
  }
}

TEST(Find, NarrowsByClassLessonAndGrade) {
  const auto bytes = SheetBytes(kSheets);
  struct Case {
    const char* what;
    FindRequest request;
    std::vector<std::string> found;
  };
  const auto request = [](std::optional<std::string> text, std::optional<std::string> klass,
                          std::optional<std::string> lesson, std::optional<double> below) {
    FindRequest r;
    r.text = std::move(text);
    r.klass = std::move(klass);
    r.lesson = std::move(lesson);
    r.grade_below = below;
    return r;
  };
  const Case cases[] = {
      {"a class in any case", request("s", "5A", {}, {}), {"1 ÅSA NöRD / 5a", "2 josé nuñez / 5A"}},
      {"a lesson by part of its name",
       request({}, {}, "frac", {}),
       {"2 josé nuñez / 5A / FRACTIONS, HALVES: 2"}},
      // ABS is no number and so not below 5; 4,5 is.
      {"grades below a number",
       request({}, {}, {}, 5),
       {"1 ÅSA NöRD / 5a / SUMS: 3", "3 ÉMILE / 5A / MAPS: 4,5",
        "2 josé nuñez / 5A / FRACTIONS, HALVES: 2", "5 JOSEPH / 6 / SUMS: 1"}},
      {"below a number in one lesson",
       request({}, {}, "sums", 5),
       {"1 ÅSA NöRD / 5a / SUMS: 3", "5 JOSEPH / 6 / SUMS: 1"}},
      {"all of them at once", request("jos", "6", "SUMS", 5), {"5 JOSEPH / 6 / SUMS: 1"}},
      {"a class no record has", request({}, "7", {}, {}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Lines(FindInBytes(bytes, RecordKind::kSheets, c.request)), c.found);
  }
}

TEST(Find, NarrowsTestsBySubjectAndScore) {
  const auto test = [](const std::string& name, const std::string& subject,
                       const std::string& score) {
    TestRecord record = Sample(name);
    record.values[4] = subject;
    record.values[10] = score;
    return record.Bytes();
  };
  std::string text = test("ANNA", "MATHS", "55") + test("BERT", "MATHS", "80") +
                     test("ANNA", "READING", "40") + test("CARL", "MATHS", "EX") +
                     test("anna", "MATHS", "30");
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  FindRequest request;
  request.lesson = "math";
  request.score_below = 60;
  // Name order, then class, then record: "anna" goes with "ANNA".
  EXPECT_EQ(Lines(FindInBytes(bytes, RecordKind::kTests, request)),
            (std::vector<std::string>{"1 ANNA / SCIENCE 7B / MATHS: 55",
                                      "5 anna / SCIENCE 7B / MATHS: 30"}));
  request.lesson.reset();
  request.text = "ann";
  EXPECT_EQ(Lines(FindInBytes(bytes, RecordKind::kTests, request)),
            (std::vector<std::string>{"1 ANNA / SCIENCE 7B / MATHS: 55",
                                      "3 ANNA / SCIENCE 7B / READING: 40",
                                      "5 anna / SCIENCE 7B / MATHS: 30"}));
}

TEST(Find, ListsEveryStudentOfAFileOrClassOnceInNameOrder) {
  std::vector<Sheet> sheets = kSheets;
  sheets.push_back({"JOSEPH", "6", {{"MAPS", "5"}}});
  sheets.push_back({"JOSEPH", "5A", {{"MAPS", "5"}}});
  const auto bytes = SheetBytes(sheets);
  const Found all = FindInBytes(bytes, RecordKind::kSheets, {});
  EXPECT_TRUE(all.students);
  // A student once in each class, with their first record and how many.
  EXPECT_EQ(Lines(all),
            (std::vector<std::string>{"1 ÅSA NöRD / 5a / 1 sheet", "6 åsa nörd / 6 / 1 sheet",
                                      "3 ÉMILE / 5A / 1 sheet", "2 josé nuñez / 5A / 1 sheet",
                                      "8 JOSEPH / 5A / 1 sheet", "5 JOSEPH / 6 / 2 sheets",
                                      "4 müller / 6 / 1 sheet"}));
  FindRequest six;
  six.klass = "6";
  EXPECT_EQ(Lines(FindInBytes(bytes, RecordKind::kSheets, six)),
            (std::vector<std::string>{"6 åsa nörd / 6 / 1 sheet", "5 JOSEPH / 6 / 2 sheets",
                                      "4 müller / 6 / 1 sheet"}));
  EXPECT_TRUE(FindInBytes({}, RecordKind::kSheets, {}).rows.empty());
}

TEST(Find, WritesATableAndCsv) {
  FindRequest request;
  request.lesson = "frac";
  Found found = FindInBytes(SheetBytes(kSheets), RecordKind::kSheets, request);
  found.rows.push_back({12, "=SUM(A1)", "", "\"NEW\""});
  EXPECT_EQ(FoundText(found),
            "Record  Student     Class       Matched\n"
            "     2  josé nuñez  5A          FRACTIONS, HALVES: 2\n"
            "    12  =SUM(A1)    (no class)  \"NEW\"\n");
  // A cell a spreadsheet would take for a formula gets a ' before it.
  EXPECT_EQ(FoundCsv(found),
            "\xEF\xBB\xBFRecord,Student,Class,Matched\r\n"
            "2,josé nuñez,5A,\"FRACTIONS, HALVES: 2\"\r\n"
            "12,'=SUM(A1),(no class),\"\"\"NEW\"\"\"\r\n");
}

}  // namespace
}  // namespace klas::testing
