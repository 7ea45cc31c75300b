// Finding students: a part of a name in any case and without accents, the
// filters, the list of a class's students, and the table and CSV written.
#include "report/find.h"

#include <gtest/gtest.h>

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
