// Term figures: the teacher's rules read from the folder's settings, and the
// figure and grade they give a student's scores, each worked out by hand.
#include "report/term_figures.h"

#include <gtest/gtest.h>

#include "report/report.h"
#include "tests/exam/test_record.h"

namespace klas::testing {
namespace {

// Flags stand in the same order as the weights: written, verbal, worksheet, hands-on. A kWorksheet
// mark under Rules({1, 3, 0, 1}) therefore meets the third weight, 0, and is left out of the mean.
constexpr std::array<bool, kTestKinds> kWritten{true, false, false, false};
constexpr std::array<bool, kTestKinds> kVerbal{false, true, false, false};
constexpr std::array<bool, kTestKinds> kWorksheet{false, false, true, false};
// The empty braces set every flag to false. Such a mark is expected to weigh 1 whatever the rules
// say, as no weight is set for it.
constexpr std::array<bool, kTestKinds> kNoKind{};
// Two flags at once show which weight wins. With weights 1 and 3 the mark must count 3 times;
// adding them to 4 would turn the expected (50 + 3*70) / 4 = 65 into (50 + 4*70) / 5 = 66.
constexpr std::array<bool, kTestKinds> kWrittenAndVerbal{true, true, false, false};

// Builds rules directly, without going through the settings text, so the figure cases do not
// depend on the parser. Left at their defaults, nothing is dropped and the scale is empty, and
// with an empty scale a figure is expected to have no grade.
TermRules Rules(std::array<double, kTestKinds> weights, int drop = 0,
                std::vector<std::pair<double, std::string>> scale = {}) {
  TermRules rules;
  rules.weights = weights;
  rules.drop_lowest = drop;
  // The steps are passed on in the order given, without sorting. The lists below are written from
  // the highest step down, the order TermRulesOf also gives.
  rules.scale = std::move(scale);
  return rules;
}

// A figure takes the grade of the highest step it reaches, so 85 is a B. There is no step at 0
// here, which leaves figures under 60 without a grade, while kOneToSix ends at 0 and has a grade
// for them.
const std::vector<std::pair<double, std::string>> kLetters = {
    {90, "A"}, {80, "B"}, {70, "C"}, {60, "D"}};
// A scale of 1 (best) to 6 with halves, from a percentage.
const std::vector<std::pair<double, std::string>> kOneToSix = {
    {95, "1"}, {90, "1.5"}, {85, "2"}, {80, "2.5"}, {75, "3"}, {70, "3.5"},
    {65, "4"}, {60, "4.5"}, {50, "5"}, {40, "5.5"}, {0, "6"}};

// One case worked out by hand: the rules and marks go in, and the fields after them are what must
// come out. The cases fill the fields by position, so a new field in the middle shifts the values
// of every case.
struct FigureCase {
  const char* what;
  TermRules rules;
  std::vector<TermMark> marks;
  // Empty when no mark counts, which is different from a figure of 0.
  std::optional<double> figure;
  // Empty for any of three reasons: the scale has no steps, the figure is below the lowest step,
  // or there is no figure to grade.
  std::optional<std::string> grade;
  // Each mark falls under exactly one of these, so in every case the five add up to the number of
  // marks: five marks with ABS, EX and a blank give 2 + 0 + 2 + 1 + 0. They share one type, so two
  // swapped numbers still compile.
  std::size_t counted, dropped, not_numbers, blank, weightless;
};

// GoogleTest finds this function by the namespace of its argument, so it must stay in the same
// namespace as FigureCase. Without it a failing case would be shown as raw bytes instead of its
// name.
void PrintTo(const FigureCase& c, std::ostream* out) {
  *out << c.what;
}

class TermFigures : public ::testing::TestWithParam<FigureCase> {};

TEST_P(TermFigures, FollowTheTeachersRules) {
  const FigureCase& c = GetParam();
  const TermFigure figure = TermFigureOf(c.marks, c.rules);
  // Both must have a figure or both must lack one before the values are compared. A mismatch ends
  // the test here, so the dereference below never meets an empty figure.
  ASSERT_EQ(figure.figure.has_value(), c.figure.has_value());
  if (c.figure) {
    // The tolerance is half of a hundredth, so a figure may come back unrounded: 89.998 passes for
    // the expected 90. The grade has no such leeway and must match exactly.
    EXPECT_NEAR(*figure.figure, *c.figure, 0.005);
  }
  // Two empty optionals are equal, but an empty one differs from an empty string, so a missing
  // grade must really be missing.
  EXPECT_EQ(figure.grade, c.grade);
  EXPECT_EQ(figure.counted, c.counted);
  EXPECT_EQ(figure.dropped, c.dropped);
  EXPECT_EQ(figure.not_numbers, c.not_numbers);
  EXPECT_EQ(figure.blank, c.blank);
  EXPECT_EQ(figure.weightless, c.weightless);
}

// With no name generator given, GoogleTest numbers the cases from 0, so one inserted in the middle
// renumbers those after it. The text in `what` is what identifies a failing case.
INSTANTIATE_TEST_SUITE_P(ByHand, TermFigures,
                         ::testing::Values(
                             // (70 + 80 + 90) / 3.
                             FigureCase{"equal weights",
                                        Rules({1, 1, 1, 1}),
                                        {{"70", kWritten}, {"80", kVerbal}, {"90", kWorksheet}},
                                        80,
                                        std::nullopt,
                                        3,
                                        0,
                                        0,
                                        0,
                                        0},
                             // (2*60 + 1*90) / 3 = 70.
                             FigureCase{"written tests weigh twice",
                                        Rules({2, 1, 1, 1}, 0, kLetters),
                                        {{"60", kWritten}, {"90", kVerbal}},
                                        70,
                                        "C",
                                        2,
                                        0,
                                        0,
                                        0,
                                        0},
                             // 40 dropped; (2*80 + 1*95) / 3 = 85.
                             FigureCase{"the lowest dropped before weighing",
                                        Rules({2, 1, 1, 1}, 1, kLetters),
                                        {{"80", kWritten}, {"40", kWritten}, {"95", kVerbal}},
                                        85,
                                        "B",
                                        2,
                                        1,
                                        0,
                                        0,
                                        0},
                             // Never every score: of two, one stays, the higher.
                             FigureCase{"one score always stays",
                                        Rules({1, 1, 1, 1}, 5),
                                        {{"50", kWritten}, {"65", kWritten}},
                                        65,
                                        std::nullopt,
                                        1,
                                        1,
                                        0,
                                        0,
                                        0},
                             // ABS, EX and a blank are left out, and counted; (7,5 + 8.5) / 2.
                             FigureCase{"marks that are not numbers",
                                        Rules({1, 1, 1, 1}),
                                        {{"ABS", kWritten},
                                         {"7,5", kWritten},
                                         {"", kVerbal},
                                         {"EX", kVerbal},
                                         {" 8.5 ", kVerbal}},
                                        8,
                                        std::nullopt,
                                        2,
                                        0,
                                        2,
                                        1,
                                        0},
                             // A mark that is not a number is never the lowest dropped.
                             FigureCase{"drop passes over marks that are not numbers",
                                        Rules({1, 1, 1, 1}, 1),
                                        {{"ABS", kWritten}, {"60", kWritten}, {"90", kWritten}},
                                        90,
                                        std::nullopt,
                                        1,
                                        1,
                                        1,
                                        0,
                                        0},
                             // Worksheets weigh 0: left out; a test of no kind weighs 1, one of two
                             // kinds the larger: (1*50 + 3*70) / 4 = 65.
                             FigureCase{
                                 "kinds of no weight, of none, of two",
                                 Rules({1, 3, 0, 1}),
                                 {{"100", kWorksheet}, {"50", kNoKind}, {"70", kWrittenAndVerbal}},
                                 65,
                                 std::nullopt,
                                 2,
                                 0,
                                 0,
                                 0,
                                 1},
                             FigureCase{"no score a number",
                                        Rules({1, 1, 1, 1}, 1, kLetters),
                                        {{"ABS", kWritten}, {"", kWritten}},
                                        std::nullopt,
                                        std::nullopt,
                                        0,
                                        0,
                                        1,
                                        1,
                                        0},
                             // 59.99 is below the lowest step: no grade.
                             FigureCase{"below the scale",
                                        Rules({1, 1, 1, 1}, 0, kLetters),
                                        {{"59.99", kWritten}},
                                        59.99,
                                        std::nullopt,
                                        1,
                                        0,
                                        0,
                                        0,
                                        0},
                             // (89.996 + 90) / 2 = 89.998, printed 90: the grade of 90.
                             FigureCase{"the grade of the figure as printed",
                                        Rules({1, 1, 1, 1}, 0, kLetters),
                                        {{"89.996", kWritten}, {"90", kWritten}},
                                        90,
                                        "A",
                                        2,
                                        0,
                                        0,
                                        0,
                                        0},
                             // (3*88 + 92) / 4 = 89: from 85, a 2.
                             FigureCase{"a scale of 1 to 6 with halves",
                                        Rules({3, 1, 1, 1}, 0, kOneToSix),
                                        {{"88", kWritten}, {"92", kVerbal}},
                                        89,
                                        "2",
                                        2,
                                        0,
                                        0,
                                        0,
                                        0},
                             FigureCase{"the top of a scale of 1 to 6",
                                        Rules({1, 1, 1, 1}, 0, kOneToSix),
                                        {{"95", kWritten}},
                                        95,
                                        "1",
                                        1,
                                        0,
                                        0,
                                        0,
                                        0}));

// The result has three outcomes that the tests keep apart: an error for a setting that can't be
// read, success with an empty optional when no term rule is set, and success with rules.
Result<std::optional<TermRules>> RulesOf(const std::string& text) {
  auto settings = FolderSettings::Parse(text);
  // Parsing has to succeed even for the refused texts further down, since their errors must come
  // from TermRulesOf. It is an EXPECT because GoogleTest's ASSERT macros work only in functions
  // that return void.
  EXPECT_TRUE(settings.ok()) << settings.status().message();
  return TermRulesOf(settings.value());
}

TEST(TermRules, AreReadFromTheSettingsByTheirNames) {
  // Settings that have nothing to do with figures give no rules at all, rather than rules with
  // default weights.
  auto none = RulesOf("school = Hillside\nterm = Spring\n");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value().has_value());

  // The text varies what a teacher may type: capitals in a name, a decimal comma, uneven spaces,
  // and steps out of order. Inside the scale the comma separates the steps, so 70.5 is written
  // with a point.
  auto rules = RulesOf(
      "Weight Written = 2\nweight hands-on = 0,5\ndrop lowest = 1\n"
      "grade scale = 0: F, 90: A,80:B , 70.5: C\n");
  ASSERT_TRUE(rules.ok()) << rules.status().message();
  ASSERT_TRUE(rules.value().has_value());
  // Verbal and worksheet are not in the text and fall back to 1. Exact comparison works because 2,
  // 1 and 0.5 have exact binary values.
  EXPECT_EQ(rules.value()->weights, (std::array<double, kTestKinds>{2, 1, 1, 0.5}));
  EXPECT_EQ(rules.value()->drop_lowest, 1);
  // The steps from the highest down, whatever their order in the file.
  EXPECT_EQ(rules.value()->scale, (std::vector<std::pair<double, std::string>>{
                                      {90, "A"}, {80, "B"}, {70.5, "C"}, {0, "F"}}));
  // These lines are the wording shown to the reader, so they are compared whole. The weight typed
  // as 0,5 comes out with a point.
  EXPECT_EQ(RuleLines(*rules.value()),
            (std::vector<std::string>{
                "Term figure: the mean of the student's scores in the subject, weighted by kind "
                "of test: written 2, verbal 1, worksheet 1, hands-on 0.5.",
                "A test of several kinds counts at the largest of their weights, a test of no "
                "kind at 1.",
                "The student's lowest score is dropped first; one score always stays.",
                "Grade: A from 90, B from 80, C from 70.5, F from 0.",
                "Scores that are not numbers (ABS, EX) and blank ones are left out of the "
                "figures and counted."}));

  // Each text holds a single setting, so the message can only be about that one. The message must
  // repeat the setting's name and its value as typed. A weight of -1 is refused though 0 is
  // allowed, because 0 is the way to leave a kind out.
  const std::pair<const char*, const char*> refused[] = {
      {"weight written = heavy",
       "the setting \"weight written\" is \"heavy\": it takes a number of 0 or more, such as 2 "
       "or 0.5"},
      {"weight verbal = -1",
       "the setting \"weight verbal\" is \"-1\": it takes a number of 0 or more, such as 2 or "
       "0.5"},
      {"drop lowest = 1.5",
       "the setting \"drop lowest\" is \"1.5\": it takes a whole number, such as 1"},
      {"drop lowest = some",
       "the setting \"drop lowest\" is \"some\": it takes a whole number, such as 1"},
      {"grade scale = A, B, C",
       "the setting \"grade scale\" is \"A, B, C\": it takes steps such as \"90: A, 80: B, 0: "
       "C\", a number and a grade each"},
      {"grade scale = 90: A, 80:",
       "the setting \"grade scale\" is \"90: A, 80:\": it takes steps such as \"90: A, 80: B, "
       "0: C\", a number and a grade each"},
      {"grade scale = 90: A, 90: B",
       "the setting \"grade scale\" is \"90: A, 90: B\": it takes each step's number once"},
  };
  for (const auto& [text, message] : refused) {
    // Adds the text to any failure in this round of the loop, as the line number alone would not
    // tell which pair failed.
    SCOPED_TRACE(text);
    auto read = RulesOf(text);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.status().message(), message);
  }
}

// Joins the records in the order given, with nothing between them, to stand for the contents of a
// record file.
std::vector<std::uint8_t> TestBytes(const std::vector<TestRecord>& records) {
  std::vector<std::uint8_t> bytes;
  for (const TestRecord& record : records) {
    const std::string text = record.Bytes();
    bytes.insert(bytes.end(), text.begin(), text.end());
  }
  return bytes;
}

// A test of `name` in `subject`, of one kind (6: written ... 9: hands-on).
TestRecord Scored(const std::string& name, const std::string& subject, const std::string& score,
                  int kind) {
  TestRecord record = Sample(name);
  record.values[4] = subject;
  // All four kind fields are written, not just the chosen one, so no kind set by the sample record
  // stays behind. For kind 8, field 8 gets the X and fields 6, 7 and 9 become empty.
  for (int k = 6; k <= 9; ++k) {
    record.values[static_cast<std::size_t>(k)] = k == kind ? "X" : "";
  }
  record.values[10] = score;
  return record;
}

TEST(TermRules, GiveEachStudentsFigureAndGradeInTheReportAndOnTheCards) {
  // The records are deliberately out of order: ZOE comes before ANNA and PLANTS before ATOMS, so
  // the sorted headings and rows expected below can't come from the file order alone.
  const auto bytes = TestBytes({
      Scored("ZOE", "PLANTS", "60", 6),
      Scored("ANNA", "PLANTS", "90", 6),
      Scored("ZOE", "PLANTS", "90", 7),
      Scored("ANNA", "PLANTS", "ABS", 7),
      Scored("ZOE", "PLANTS", "30", 8),
      Scored("ANNA", "ATOMS", "75", 9),
  });
  ReportRequest request;
  request.term = Rules({2, 1, 1, 1}, 1, kLetters);
  MadeReport made = ReportOfBytes(bytes, RecordKind::kTests, request, "TESTS.REC", "today");
  ASSERT_TRUE(made.report.has_value()) << made.refusal;
  std::vector<std::string> headings;
  for (const ReportSection& section : made.report->sections) {
    headings.push_back(section.heading);
  }
  // Each subject gives two sections, its tests and then its term figures, with the subjects in
  // alphabetical order. The fourth, index 3, is therefore the figures of PLANTS.
  EXPECT_EQ(headings, (std::vector<std::string>{
                          "SCIENCE 7B · ATOMS", "SCIENCE 7B · ATOMS · term figures",
                          "SCIENCE 7B · PLANTS", "SCIENCE 7B · PLANTS · term figures"}));
  const ReportSection& plants = made.report->sections[3];
  EXPECT_EQ(plants.table.header, (std::vector<std::string>{"Student", "Scores counted", "Dropped",
                                                           "Left out", "Term figure", "Grade"}));
  const auto row = [&](std::size_t r) {
    std::vector<std::string> cells;
    for (const ReportCell& cell : plants.table.rows[r]) {
      cells.push_back(cell.text);
    }
    return cells;
  };
  // ANNA: 90 alone, ABS left out; ZOE: 30 dropped, (2*60 + 90) / 3 = 70.
  EXPECT_EQ(row(0), (std::vector<std::string>{"ANNA", "1", "0", "1", "90", "A"}));
  EXPECT_EQ(row(1), (std::vector<std::string>{"ZOE", "2", "1", "0", "70", "C"}));
  // The rules are printed under the table they explain, in the same lines RuleLines gives.
  EXPECT_EQ(plants.notes, RuleLines(*request.term));

  // The same bytes and rules are now laid out as cards. Assigning to `made` replaces the report
  // that `plants` and `row` refer to, so neither may be used from here on.
  request.cards = true;
  made = ReportOfBytes(bytes, RecordKind::kTests, request, "TESTS.REC", "today");
  ASSERT_TRUE(made.report.has_value()) << made.refusal;
  const ReportSection& anna = made.report->sections[0];
  ASSERT_EQ(anna.heading, "ANNA · SCIENCE 7B");
  // The figures are looked up by their title line, so the test does not depend on how many notes
  // come before it on the card.
  const auto figures = std::find(anna.notes.begin(), anna.notes.end(), "Term figures:");
  ASSERT_NE(figures, anna.notes.end());
  // The two lines after the title are one per subject, here with PLANTS first, unlike the report's
  // headings. The part about marks left out appears only where there are some: PLANTS has the ABS,
  // ATOMS has none. 75 reaches the step at 70, so it is a C.
  EXPECT_EQ(std::vector<std::string>(figures + 1, figures + 3),
            (std::vector<std::string>{"  PLANTS: 90, grade A (1 score, 1 not a number left out)",
                                      "  ATOMS: 75, grade C (1 score)"}));
}

}  // namespace
}  // namespace klas::testing
