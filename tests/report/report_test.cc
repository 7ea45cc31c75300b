// Class reports: what goes into each section (rows, columns, counts and
// figures), and the text for a terminal.
#include "report/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "assign/program.h"
#include "report/report_text.h"
#include "store/record_store.h"
#include "store/undo_file.h"
#include "tests/assign/sheet.h"
#include "tests/exam/test_record.h"
#include "tests/support/faulty_files.h"
#include "tests/support/same.h"

namespace klas::testing {
namespace {

// Lays the records' bytes end to end in vector order, with nothing between them, so the order of
// the vector is the "order stored" that the test reports are checked against.
std::vector<std::uint8_t> TestBytes(const std::vector<TestRecord>& records) {
  std::vector<std::uint8_t> bytes;
  for (const TestRecord& record : records) {
    const std::string text = record.Bytes();
    bytes.insert(bytes.end(), text.begin(), text.end());
  }
  return bytes;
}

// Makes a report that the caller expects to succeed. The file name is ASSIGN.REC for both kinds of
// record, so tests that look at a refusal, or need another name, call ReportOfBytes themselves.
Report MadeOf(const std::vector<std::uint8_t>& bytes, RecordKind kind,
              const ReportRequest& request = {}) {
  MadeReport made = ReportOfBytes(bytes, kind, request, "ASSIGN.REC", "1 March 2027");
  // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and this function
  // must return a Report. On a refusal the text of it is printed and the caller gets an empty
  // Report with no sections.
  EXPECT_TRUE(made.report.has_value()) << made.refusal;
  return made.report.value_or(Report{});
}

// Gives one column's cells over the rows from `from` up to but not including `to`. `to` is cut to
// the number of rows, so callers pass 9 to mean "all the rows" of a small card, while `column`
// must be a real column of every row read.
std::vector<std::string> Column(const ReportTable& table, std::size_t column, std::size_t from,
                                std::size_t to) {
  std::vector<std::string> cells;
  for (std::size_t r = from; r < to && r < table.rows.size(); ++r) {
    // Counted() gives a counting cell with its number of times, as in "7: 2", and other cells as
    // their text, so one helper serves both student rows and summary rows.
    cells.push_back(table.rows[r][column].Counted());
  }
  return cells;
}

// The rows before summary_from are the records and those from it on are the counts and figures, so
// stopping there keeps labels such as "Mean" out of the names.
std::vector<std::string> Students(const ReportTable& table) {
  return Column(table, 0, 0, table.summary_from);
}

// Names go in as single DOS bytes and come out as UTF-8. The literal for Ä is split from "DA"
// because a hex escape takes every hex digit after it, and D and A are hex digits; the M of
// "\x90MILE" is not, so that one can stay whole.
TEST(SheetsReport, GivesEachClassASectionWithItsSheetsInNameOrder) {
  // 90h is É, 8Eh Ä: they go with the E's and A's; small letters with capitals.
  const std::vector<Sheet> sheets = {
      {"GUS", "CLASS 6", {{"READING", "B"}}},
      {"dora", "CLASS 5", {{"FRACTIONS", "7"}}},
      {"\x90MILE", "CLASS 5", {{"FRACTIONS", "9"}}},
      {"BERT", "CLASS 5", {{"FRACTIONS", "6"}}},
      {"\x8E"
       "DA",
       "CLASS 5",
       {{"FRACTIONS", "8"}}},
      {"BERT", "CLASS 5", {{"FRACTIONS", "10"}}},
      {"NO CLASS AT ALL", "", {{"READING", "C"}}},
  };
  const Report report = MadeOf(SheetBytes(sheets), RecordKind::kSheets);
  ASSERT_EQ(report.sections.size(), 3u);
  // A sheet with a blank class is kept under a heading of its own, which sorts before the named
  // classes.
  EXPECT_EQ(report.sections[0].heading, "(no class)");
  EXPECT_EQ(report.sections[1].heading, "CLASS 5");
  EXPECT_EQ(report.sections[2].heading, "CLASS 6");
  // A student with two sheets has a row for each, in the order stored.
  EXPECT_EQ(Students(report.sections[1].table),
            (std::vector<std::string>{"ÄDA", "BERT", "BERT", "dora", "ÉMILE"}));
  // The grades tell the two BERT sheets apart, which the names cannot: 6 was stored before 10, so
  // the sort by name must leave equal names in their stored order.
  EXPECT_EQ(Column(report.sections[1].table, 1, 0, 5),
            (std::vector<std::string>{"8", "6", "10", "7", "9"}));
  EXPECT_EQ(report.what, "Assignment sheets");
  EXPECT_EQ(report.file, "ASSIGN.REC");
  EXPECT_EQ(report.date, "1 March 2027");
}

TEST(SheetsReport, HasAColumnForEachLessonInTheOrderTheLessonsFirstAppear) {
  const std::vector<Sheet> sheets = {
      {"ANNA", "4B", {{"READING", "A"}, {"SPELLING", "B+"}}},
      // Lessons may stand in other places, and a name may come twice.
      {"BERT", "4B", {{"", ""}, {"DRAWING", "C"}, {"READING", "B"}, {"DRAWING", "A-"}}},
      // A grade without a lesson's name is a lesson of its own.
      {"CARL", "4B", {{"SPELLING", " A"}, {"", "D"}}},
  };
  const ReportTable table = MadeOf(SheetBytes(sheets), RecordKind::kSheets).sections[0].table;
  // ANNA's sheet gives READING and SPELLING, BERT's adds DRAWING and its second DRAWING, and
  // CARL's adds the nameless lesson. BERT's first entry, blank in both name and grade, makes no
  // column.
  EXPECT_EQ(table.header, (std::vector<std::string>{"Student", "READING", "SPELLING", "DRAWING",
                                                    "DRAWING (2)", "(no name)"}));
  ASSERT_GE(table.rows.size(), 3u);
  // Reads the cells' plain text and not Counted(), to check a whole row across the columns just as
  // its grades were stored.
  const auto row = [&](std::size_t r) {
    std::vector<std::string> cells;
    for (const ReportCell& cell : table.rows[r]) {
      cells.push_back(cell.text);
    }
    return cells;
  };
  // Each grade as stored, its leading blank too; none where a sheet lacks the lesson.
  EXPECT_EQ(row(0), (std::vector<std::string>{"ANNA", "A", "B+", "", "", ""}));
  // Grades are matched to columns by lesson name and not by place on the sheet: READING is BERT's
  // third entry but lands in the first lesson column. The first DRAWING (C) and the second (A-)
  // keep their order.
  EXPECT_EQ(row(1), (std::vector<std::string>{"BERT", "B", "", "C", "A-", ""}));
  EXPECT_EQ(row(2), (std::vector<std::string>{"CARL", "", " A", "", "", "D"}));
}

TEST(SheetsReport, CountsEachGradeUnderItsLessonWithBarsAndFiguresOfNumbers) {
  const std::vector<Sheet> sheets = {
      {"A1", "5", {{"SUMS", "7"}, {"ESSAY", "B"}, {"MIXED", "8"}}},
      {"A2", "5", {{"SUMS", "9"}, {"ESSAY", "A"}, {"MIXED", "ABS"}}},
      {"A3", "5", {{"SUMS", "7"}, {"ESSAY", "A+"}, {"MIXED", "6"}}},
      {"A4", "5", {{"SUMS", "6,5"}, {"ESSAY", "A-"}, {"MIXED", ""}}},
      {"A5", "5", {{"SUMS", "10"}, {"ESSAY", "A"}}},
  };
  const ReportTable table = MadeOf(SheetBytes(sheets), RecordKind::kSheets).sections[0].table;
  // Five sheets fill rows 0 to 4, so the summary starts at row 5. The most different grades in one
  // lesson is four, which makes rows 5 to 8 the counts, then 9 the mean, 10 the median and 11 the
  // grades that are not numbers.
  ASSERT_EQ(table.summary_from, 5u);
  // For SUMS the grades 7, 9, 7, 6,5 and 10 add up to 39.5, so the mean is 7.9; in order they are
  // 6.5, 7, 7, 9, 10, with 7 in the middle. By value 10 comes last, where sorting as text would
  // put it first.
  const std::size_t end = table.rows.size();
  // Numbers by their value, letters with "+" before and "-" after.
  EXPECT_EQ(Column(table, 1, 5, end),
            (std::vector<std::string>{"6,5: 1", "7: 2", "9: 1", "10: 1", "7.9", "7", "0"}));
  // A lesson with no number at all leaves all three figures blank, "Not numbers" too, whereas
  // SUMS, which has numbers and nothing else, shows 0 there.
  EXPECT_EQ(Column(table, 2, 5, end),
            (std::vector<std::string>{"A+: 1", "A: 2", "A-: 1", "B: 1", "", "", ""}));
  // A grade that is not a number is left out of the figures and counted; a
  // blank grade is neither.
  EXPECT_EQ(Column(table, 3, 5, end),
            (std::vector<std::string>{"6: 1", "8: 1", "ABS: 1", "", "7", "7", "1"}));
  // "How many" labels just the first of the count rows; the figures each have a label of their
  // own.
  EXPECT_EQ(Column(table, 0, 5, end),
            (std::vector<std::string>{"How many", "", "", "", "Mean", "Median", "Not numbers"}));
  const ReportSection section = MadeOf(SheetBytes(sheets), RecordKind::kSheets).sections[0];
  EXPECT_EQ(section.notes.back(),
            "Mean and median: of the grades that are numbers. Grades that are not numbers (ABS, "
            "EX) are left out of them and counted under \"Not numbers\".");
  // The bars: each count against the column's largest.
  EXPECT_EQ(table.rows[6][1].bar, 1.0);
  // Row 6 is "7: 2", the largest count of SUMS, and has the full bar; row 5 is "6,5: 1", so its
  // bar is 1 / 2 = 0.5.
  EXPECT_EQ(table.rows[5][1].bar, 0.5);
  // Only counts carry bars: neither the figure rows nor a student's own grade may have one.
  EXPECT_FALSE(table.rows[9][2].has_bar());
  EXPECT_FALSE(table.rows[0][1].has_bar());
}

TEST(SheetsReport, PicksAClassOrAStudentAndRefusesOnesNoRecordHas) {
  const std::vector<Sheet> sheets = {
      {"ANNA", "CLASS 5", {{"SUMS", "7"}}},
      {"BERT", "CLASS 6", {{"SUMS", "8"}}},
      {"ANNA", "CLASS 6", {{"SUMS", "9"}}},
  };
  const auto bytes = SheetBytes(sheets);
  // The braces fill the request in the order class, student. BERT is stored before ANNA in CLASS
  // 6, yet ANNA comes first, so the filtered sheets are still sorted by name.
  Report report = MadeOf(bytes, RecordKind::kSheets, {"CLASS 6", std::nullopt});
  ASSERT_EQ(report.sections.size(), 1u);
  EXPECT_EQ(Students(report.sections[0].table), (std::vector<std::string>{"ANNA", "BERT"}));
  // A student asked for without a class gets a section for each class she has a sheet in, here
  // CLASS 5 and CLASS 6.
  report = MadeOf(bytes, RecordKind::kSheets, {std::nullopt, "ANNA"});
  ASSERT_EQ(report.sections.size(), 2u);
  EXPECT_EQ(Students(report.sections[1].table), (std::vector<std::string>{"ANNA"}));

  struct Case {
    ReportRequest request;
    std::string refusal;
  };
  // The first case shows that capitals matter in a filter, though they do not in sorting. In the
  // last one both names exist but never on one sheet, so the refusal must name the class and the
  // student together. Only a class that is not found gets the list of classes.
  const Case cases[] = {
      {{"class 5", std::nullopt},
       "No sheet of ASSIGN.REC is of the class \"class 5\". Its classes: \"CLASS 5\" and "
       "\"CLASS 6\"."},
      {{std::nullopt, "CARL"}, "No sheet of ASSIGN.REC is of the student \"CARL\"."},
      {{"CLASS 5", "BERT"},
       "No sheet of ASSIGN.REC in the class \"CLASS 5\" is of the student \"BERT\"."},
  };
  for (const Case& c : cases) {
    const MadeReport made =
        ReportOfBytes(bytes, RecordKind::kSheets, c.request, "ASSIGN.REC", "today");
    EXPECT_FALSE(made.report.has_value());
    EXPECT_EQ(made.refusal, c.refusal);
  }
}

TEST(SheetsReport, HasNothingToReportOfAFileWithoutRecords) {
  // A sheet's record takes 1037 bytes, so these are three whole records of zeros, each of which
  // counts as empty.
  std::vector<std::uint8_t> bytes(3 * 1037, 0);
  // A file of no bytes and a file of empty records must be refused with the same words.
  for (const auto& file : {std::vector<std::uint8_t>{}, bytes}) {
    const MadeReport made = ReportOfBytes(file, RecordKind::kSheets, {}, "ASSIGN.REC", "today");
    EXPECT_FALSE(made.report.has_value());
    EXPECT_EQ(made.refusal, "ASSIGN.REC holds no records: there is nothing to report.");
  }
  // A record after an empty one is the teacher's too.
  const std::string sheet = Sheet{"LATE", "4B", {}}.Bytes();
  // LATE becomes the fourth record, after three empty ones. Reading has to pass over empty records
  // and go on; stopping at the first would lose this sheet.
  bytes.insert(bytes.end(), sheet.begin(), sheet.end());
  EXPECT_EQ(Students(MadeOf(bytes, RecordKind::kSheets).sections[0].table),
            (std::vector<std::string>{"LATE"}));
}

TEST(SheetsReport, ReadsAChangeCutShortAsItsOldRecordAndWritesNothing) {
  Rig rig;
  const Sheet old_sheet{"ANNA", "4B", {{"SUMS", "7"}}};
  PutSheets(rig.files, {{"BERT", "4B", {{"SUMS", "5"}}}, {"ANNA", "4B", {{"SUMS", "9"}}}});
  const std::string old_bytes = old_sheet.Bytes();
  // The undo file holds ANNA's old record (grade 7) as that of record 2, counted from 1, while the
  // sheets file already has her new one (grade 9). The two must differ for the test to show which
  // was read.
  const auto undo = EncodeUndo(2, std::vector<std::uint8_t>(old_bytes.begin(), old_bytes.end()));
  rig.files["ASSIGN.UND"].assign(undo.begin(), undo.end());
  // Taken after the undo file is put in place, so the comparison at the end covers that file as
  // well as the sheets.
  const auto before = rig.files.contents();
  // MakeReport reads through the files and so sees the undo file; ReportOfBytes, used by the other
  // tests, is given only the records' bytes.
  auto made = MakeReport(rig.files, AssignmentProgram().record_files(), RecordKind::kSheets, {},
                         "ASSIGN.REC", "today");
  ASSERT_TRUE(made.ok()) << made.status().message();
  ASSERT_TRUE(made.value().report.has_value());
  const ReportTable& table = made.value().report->sections[0].table;
  // ANNA shows 7, from the undo file, and not the 9 in the sheets file.
  EXPECT_EQ(Column(table, 1, 0, 2), (std::vector<std::string>{"7", "5"}));
  // The old record is put back only in what the report reads: the undo file and the changed record
  // both stay as they were, and no lock is left behind.
  EXPECT_TRUE(SameFiles(rig.files.contents(), before));
  EXPECT_EQ(rig.files.locks_held(), 0);
}

TEST(SheetsReport, ReadsAnImportCutShortAsTheRecordsBeforeItAndWritesNothing) {
  Rig rig;
  PutSheets(rig.files, {{"BERT", "4B", {{"SUMS", "5"}}}, {"ANNA", "4B", {{"SUMS", "7"}}}});
  // An import that changes ANNA and adds CARL, killed as CARL's first bytes,
  // which tell a record from an empty one, are to be written: the history's
  // batch is left open with ANNA new and CARL half written.
  const std::string anna = Sheet{"ANNA", "4B", {{"SUMS", "9"}}}.Bytes();
  const std::string carl = Sheet{"CARL", "4B", {{"SUMS", "3"}}}.Bytes();
  // The span only points into the string, so `anna` and `carl` are named variables that outlive
  // the call to StoreRecords; a temporary string would leave it pointing at freed memory.
  const auto bytes = [](const std::string& text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  const RecordFiles names = AssignmentProgram().record_files();
  {
    // `faulty` and the opened file end with this block, so nothing of the killed import is still
    // open when the report is made.
    FaultyFiles faulty(rig.files);
    auto opened = OpenForStoring(faulty, names);
    ASSERT_TRUE(opened.ok());
    int writes = 0;  // the history's batch, then ANNA's and CARL's
    // Set only after the file is opened, so that no write made while opening is counted. The test
    // on the kind of operation comes first, which keeps reads and other operations from moving
    // `writes` on.
    faulty.before = [&](FileOp op) {
      if (op == FileOp::kWrite && ++writes == 4) {
        throw Crash{};
      }
    };
    // Record 2 replaces ANNA's sheet; record 3 is one past the two stored, so CARL is an addition.
    const RecordToStore records[] = {{2, bytes(anna)}, {3, bytes(carl)}};
    EXPECT_THROW((void)StoreRecords(faulty, *opened.value().file, names, records), Crash);
  }
  const std::vector<std::uint8_t>& cut = rig.files["ASSIGN.REC"];
  // Record 2 starts at byte (2 - 1) * 1037. ANNA's new bytes must be there already, or the file
  // would still hold the old grade and the checks below would pass with nothing to take back. If
  // the number of writes in a store changes, this check tells that the 4 above must change too.
  ASSERT_EQ(std::string(cut.begin(), cut.end()).substr(1037, 1037), anna) << "killed too soon";
  const auto before = rig.files.contents();
  auto made = MakeReport(rig.files, names, RecordKind::kSheets, {}, "ASSIGN.REC", "today");
  ASSERT_TRUE(made.ok()) << made.status().message();
  ASSERT_TRUE(made.value().report.has_value());
  const ReportTable& table = made.value().report->sections[0].table;
  // Both halves of the import are undone in the report: CARL has no row and ANNA is back at 7.
  EXPECT_EQ(Students(table), (std::vector<std::string>{"ANNA", "BERT"}));
  EXPECT_EQ(Column(table, 1, 0, 2), (std::vector<std::string>{"7", "5"}));
  EXPECT_TRUE(SameFiles(rig.files.contents(), before));
  EXPECT_EQ(rig.files.locks_held(), 0);
}

// Against the table of a class and subject, a card has no Student column and gains Class and
// Subject after the date. Score is therefore column 4 here and not 3, and Attentiveness column 6
// and not 5; the tests of cards index by these places.
std::vector<std::string> TestHeaderOfACard() {
  return {"Date",          "Class",         "Subject", "Grade",        "Score",
          "Kinds of test", "Attentiveness", "Manners", "Preparedness", "Improvement",
          "Partake",       "Neatness",      "Attitude"};
}

// Starts from Sample and sets the fields the report groups, sorts or counts by; the grade, kinds
// of test, behavioural grades and comment stay as in the sample, which is where values such as
// "7TH" below come from. The indexes are the places of the fields in the record.
TestRecord TestOf(const std::string& name, const std::string& klass, const std::string& subject,
                  const std::string& score, const std::string& date = "01/02/2027") {
  TestRecord record = Sample(name);
  record.values[1] = date;
  record.values[3] = klass;
  record.values[4] = subject;
  record.values[10] = score;
  return record;
}

TEST(TestsReport, GivesEachClassAndSubjectASectionWithItsTestsInTheOrderStored) {
  // Fields 6 to 9 mark the kinds of test. An x counts in either case but only without a blank
  // before it, so ZOE loses the sample's "worksheet" at field 8 and gains "verbal" and "hands-on".
  TestRecord marked = TestOf("ZOE", "7B", "PLANTS", "88");
  marked.values[6] = "x";   // written
  marked.values[7] = "X";   // verbal
  marked.values[8] = " X";  // not a mark
  marked.values[9] = "X";   // hands-on
  const std::vector<TestRecord> records = {
      TestOf("BERT", "7B", "PLANTS", "60"), TestOf("ANNA", "7A", "PLANTS", "75"), marked,
      TestOf("ANNA", "7B", "ATOMS", "90"),  TestOf("ANNA", "7B", "PLANTS", "71"),
  };
  // Sections go by class and then subject: 7A comes before 7B though its test was stored second,
  // and ATOMS before PLANTS within 7B.
  const Report report = MadeOf(TestBytes(records), RecordKind::kTests);
  ASSERT_EQ(report.sections.size(), 3u);
  EXPECT_EQ(report.what, "Test records");
  EXPECT_EQ(report.sections[0].heading, "7A · PLANTS");
  EXPECT_EQ(report.sections[1].heading, "7B · ATOMS");
  EXPECT_EQ(report.sections[2].heading, "7B · PLANTS");
  const ReportTable& table = report.sections[2].table;
  EXPECT_EQ(table.header,
            (std::vector<std::string>{"Student", "Date", "Grade", "Score", "Kinds of test",
                                      "Attentiveness", "Manners", "Preparedness", "Improvement",
                                      "Partake", "Neatness", "Attitude"}));
  // Unlike sheets, tests are not sorted by name: ANNA's test was stored after ZOE's and stays
  // there.
  EXPECT_EQ(Students(table), (std::vector<std::string>{"BERT", "ZOE", "ANNA"}));
  std::vector<std::string> zoe;
  for (const ReportCell& cell : table.rows[1]) {
    zoe.push_back(cell.text);
  }
  EXPECT_EQ(zoe,
            (std::vector<std::string>{"ZOE", "01/02/2027", "7TH", "88", "written, verbal, hands-on",
                                      "A", "B+", "A", "C", "B", "A-", "A"}));
  EXPECT_EQ(Column(table, 4, 0, 3),
            (std::vector<std::string>{"written, worksheet", "written, verbal, hands-on",
                                      "written, worksheet"}));
}

TEST(TestsReport, GivesTheScoresFiguresAndHistogram) {
  const std::vector<TestRecord> records = {
      TestOf("A", "7B", "S", "62"), TestOf("B", "7B", "S", "95"),  TestOf("C", "7B", "S", "ABS"),
      TestOf("D", "7B", "S", "78"), TestOf("E", "7B", "S", "71"),  TestOf("F", "7B", "S", ""),
      TestOf("G", "7B", "S", "79"), TestOf("H", "7B", "S", "100"),
  };
  const ReportSection section = MadeOf(TestBytes(records), RecordKind::kTests).sections[0];
  // The six numbers 62, 95, 78, 71, 79 and 100 add up to 485, so the mean is 80.83. In order the
  // middle two are 78 and 79, which gives 78.5. ABS and the blank are counted apart from each
  // other, and all eight records count in the first note.
  EXPECT_EQ(section.notes, (std::vector<std::string>{
                               "8 test records.",
                               "Scores: mean 80.83, median 78.5, lowest 62, highest 100 (6 "
                               "scores; 1 is not a number and left out; 1 left blank).",
                           }));
  ASSERT_TRUE(section.chart.has_value());
  EXPECT_EQ(section.chart->kind, ReportChart::Kind::kBars);
  // The bars are five points wide and start at a multiple of five: the lowest score, 62, gives
  // 60–64 and the highest, 100, gives 100–104.
  EXPECT_EQ(section.chart->labels,
            (std::vector<std::string>{"60–64", "65–69", "70–74", "75–79", "80–84", "85–89", "90–94",
                                      "95–99", "100–104"}));
  // Bars without a score are kept as 0 so that the scale has no gaps. 78 and 79 share 75–79, and
  // 100 falls in the bar after 95's.
  EXPECT_EQ(section.chart->values, (std::vector<double>{1, 0, 1, 2, 0, 0, 0, 1, 1}));

  // With no number there is nothing to draw, so the section has a note in place of the figures and
  // no chart.
  const std::vector<TestRecord> no_numbers = {TestOf("A", "7B", "S", "GOOD")};
  const ReportSection words = MadeOf(TestBytes(no_numbers), RecordKind::kTests).sections[0];
  EXPECT_EQ(words.notes.back(), "Scores: none is a number.");
  EXPECT_FALSE(words.chart.has_value());
}

TEST(TestsReport, GivesAStudentsRecordCardWithTheScoresAsALine) {
  const std::vector<TestRecord> records = {
      TestOf("ANNA", "7B", "PLANTS", "70", "03/02/2027"), TestOf("BERT", "7B", "PLANTS", "50"),
      TestOf("ANNA", "7A", "ATOMS", "85", "01/02/2027"),  TestOf("ANNA", "7B", "PLANTS", "-"),
      TestOf("ANNA", "7B", "PLANTS", "91", "09/02/2027"),
  };
  const auto bytes = TestBytes(records);
  // Naming a student is enough to get a card, without request.cards, and it is one card for all of
  // the student's classes.
  const Report report = MadeOf(bytes, RecordKind::kTests, {std::nullopt, "ANNA"});
  EXPECT_EQ(report.what, "Record card");
  ASSERT_EQ(report.sections.size(), 1u);
  const ReportSection& card = report.sections[0];
  EXPECT_EQ(card.heading, "ANNA");
  EXPECT_EQ(card.table.header[0], "Date");
  // The rows stay in the order stored even where the dates do not: 03/02 stands before 01/02. The
  // third date is TestOf's default, on the test whose score is "-".
  EXPECT_EQ(Column(card.table, 0, 0, 9),
            (std::vector<std::string>{"03/02/2027", "01/02/2027", "01/02/2027", "09/02/2027"}));
  EXPECT_EQ(Column(card.table, 1, 0, 9), (std::vector<std::string>{"7B", "7A", "7B", "7B"}));
  ASSERT_TRUE(card.chart.has_value());
  EXPECT_EQ(card.chart->kind, ReportChart::Kind::kLine);
  // Each number over the date of its test; the test without one left out.
  EXPECT_EQ(card.chart->labels,
            (std::vector<std::string>{"03/02/2027", "01/02/2027", "09/02/2027"}));
  EXPECT_EQ(card.chart->values, (std::vector<double>{70, 85, 91}));
  // The comments under the table, each after its test's date and subject.
  EXPECT_EQ(
      std::vector<std::string>(card.notes.end() - 5, card.notes.end()),
      (std::vector<std::string>{"Comments:", "  03/02/2027, PLANTS: WORKED WELL WITH HIS GROUP",
                                "  01/02/2027, ATOMS: WORKED WELL WITH HIS GROUP",
                                "  01/02/2027, PLANTS: WORKED WELL WITH HIS GROUP",
                                "  09/02/2027, PLANTS: WORKED WELL WITH HIS GROUP"}));

  // Class and student narrow the report together: three of ANNA's four tests are of 7B.
  const Report in_class = MadeOf(bytes, RecordKind::kTests, {"7B", "ANNA"});
  EXPECT_EQ(in_class.sections[0].table.rows.size(), 3u);
  const MadeReport none =
      ReportOfBytes(bytes, RecordKind::kTests, {"7A", "BERT"}, "TESTS.REC", "today");
  EXPECT_EQ(none.refusal,
            "No test record of TESTS.REC in the class \"7A\" is of the student \"BERT\".");
  const MadeReport no_class =
      ReportOfBytes(bytes, RecordKind::kTests, {"7C", std::nullopt}, "TESTS.REC", "today");
  EXPECT_EQ(no_class.refusal,
            "No test record of TESTS.REC is of the class \"7C\". Its classes: \"7A\" and "
            "\"7B\".");
}

// Cards: one a student, by class and then name, each with every test of the
// student in the order stored, its behavioural grades and comment, and the
// scores over the tests' dates.
TEST(TestsReport, GivesACardForEachStudentOfAClass) {
  // "bea" of 7B and "BEA" of 7A differ in class and in capitals, to show that they get a card each
  // and that small letters sort with capitals.
  TestRecord quiet = TestOf("bea", "7B", "ATOMS", "ABS", "02/02/2027");
  quiet.values[18] = "";  // no comment
  quiet.values[11] = "C-";
  TestRecord late = TestOf("\x90VA", "7B", "PLANTS", "64", "20/03/2027");
  late.values[18] = "MUCH BETTER";
  const std::vector<TestRecord> records = {
      TestOf("CARL", "7B", "PLANTS", "71", "01/02/2027"),
      TestOf("BEA", "7A", "PLANTS", "50", "01/02/2027"),
      TestOf("\x90VA", "7B", "PLANTS", "58", "03/02/2027"),
      quiet,
      late,
      TestOf("CARL", "7B", "ATOMS", "80", "09/03/2027"),
  };
  const auto bytes = TestBytes(records);
  ReportRequest request;
  request.cards = true;
  const Report all = MadeOf(bytes, RecordKind::kTests, request);
  EXPECT_EQ(all.what, "Record card");
  std::vector<std::string> headings;
  for (const ReportSection& section : all.sections) {
    headings.push_back(section.heading);
  }
  // The class decides first, so BEA of 7A leads. Within 7B the order is bea, CARL, ÉVA, with É
  // sorted as an E and not after Z.
  EXPECT_EQ(headings, (std::vector<std::string>{"BEA · 7A", "bea · 7B", "CARL · 7B", "ÉVA · 7B"}));

  request.klass = "7B";
  const Report seven_b = MadeOf(bytes, RecordKind::kTests, request);
  ASSERT_EQ(seven_b.sections.size(), 3u);
  const ReportSection& eva = seven_b.sections[2];
  EXPECT_EQ(eva.heading, "ÉVA · 7B");
  EXPECT_EQ(eva.table.header, TestHeaderOfACard());
  // ÉVA's two tests have another student's test between them in the file and still come together
  // on one card.
  EXPECT_EQ(Column(eva.table, 0, 0, 9), (std::vector<std::string>{"03/02/2027", "20/03/2027"}));
  EXPECT_EQ(Column(eva.table, 4, 0, 9), (std::vector<std::string>{"58", "64"}));
  ASSERT_TRUE(eva.chart.has_value());
  EXPECT_EQ(eva.chart->labels, (std::vector<std::string>{"03/02/2027", "20/03/2027"}));
  EXPECT_EQ(eva.chart->values, (std::vector<double>{58, 64}));
  EXPECT_EQ(eva.notes.back(), "  20/03/2027, PLANTS: MUCH BETTER");
  // A card whose one score is not a number and that has no comment.
  const ReportSection& bea = seven_b.sections[0];
  EXPECT_EQ(Column(bea.table, 6, 0, 9), (std::vector<std::string>{"C-"}));
  // Without a comment the notes end at the scores, with no "Comments:" line left standing over
  // nothing.
  EXPECT_EQ(bea.notes, (std::vector<std::string>{"1 test.", "Scores: none is a number."}));
  EXPECT_FALSE(bea.chart.has_value());
  // With --student, the one card of the student in every class.
  request.klass.reset();
  // cards is still set from above, yet the answer is one card holding both of CARL's tests. The
  // class had to be cleared first, since both filters would apply.
  request.student = "CARL";
  const Report carl = MadeOf(bytes, RecordKind::kTests, request);
  ASSERT_EQ(carl.sections.size(), 1u);
  EXPECT_EQ(carl.sections[0].table.rows.size(), 2u);
}

TEST(SheetsReport, GivesACardForEachStudentWithTheirLessonsAndGrades) {
  const std::vector<Sheet> sheets = {
      {"ZOE", "5", {{"SUMS", "7"}, {"ESSAY", "B"}}},
      {"ANNA", "5", {{"SUMS", "9"}, {"", ""}, {"MAPS", "ABS"}, {"ESSAY", ""}}},
      {"ANNA", "6", {{"SUMS", "4"}}},
      {"ANNA", "5", {{"SUMS", "6,5"}}},
  };
  ReportRequest request;
  request.cards = true;
  request.klass = "5";
  const Report report = MadeOf(SheetBytes(sheets), RecordKind::kSheets, request);
  EXPECT_EQ(report.what, "Record card");
  // Three of the four sheets are of class 5, but ANNA's two share a card, so there are two cards.
  // Her sheet of class 6 is left out.
  ASSERT_EQ(report.sections.size(), 2u);
  const ReportSection& anna = report.sections[0];
  EXPECT_EQ(anna.heading, "ANNA · 5");
  EXPECT_EQ(anna.table.header, (std::vector<std::string>{"Lesson", "Grade"}));
  // Both of her sheets of the class, in the order stored.
  EXPECT_EQ(Column(anna.table, 0, 0, 9),
            (std::vector<std::string>{"SUMS", "MAPS", "ESSAY", "SUMS"}));
  EXPECT_EQ(Column(anna.table, 1, 0, 9), (std::vector<std::string>{"9", "ABS", "", "6,5"}));
  // The entry blank in both name and grade is no lesson, while ESSAY, named but ungraded, is one
  // and counts as left blank. SUMS counts once for each sheet, which makes four. The figures rest
  // on 9 and 6,5: 15.5 / 2 = 7.75, and the lowest is written "6.5" because the request has the
  // default decimal point.
  EXPECT_EQ(anna.notes,
            (std::vector<std::string>{"4 lessons on 2 sheets, in the order stored.",
                                      "Grades: mean 7.75, median 7.75, lowest 6.5, highest 9 (2 "
                                      "grades; 1 is not a number and left out; 1 left blank)."}));
  EXPECT_EQ(report.sections[1].heading, "ZOE · 5");
  // A single sheet takes the singular and drops the words about the order.
  EXPECT_EQ(report.sections[1].notes.front(), "2 lessons on 1 sheet.");
}

// What a report holds, one line a section: its heading, then the values
// of the column `marked` of each row, which tell the records apart; or the
// refusal.
std::vector<std::string> Holds(const MadeReport& made, const std::string& marked) {
  // A refusal is given as a line too, so a case below can state either outcome in the same kind of
  // list.
  if (!made.report) {
    return {"refused: " + made.refusal};
  }
  std::vector<std::string> lines;
  for (const ReportSection& section : made.report->sections) {
    const auto& header = section.table.header;
    // The column is looked up by its heading because Score stands in different places in a class
    // table and on a card. The heading must be there: if it is not, the index is one past the last
    // column, which Column does not check.
    const auto column =
        static_cast<std::size_t>(std::find(header.begin(), header.end(), marked) - header.begin());
    std::string line = section.heading + ":";
    for (const std::string& value : Column(section.table, column, 0, section.table.summary_from)) {
      line += " " + value;
    }
    lines.push_back(line);
  }
  return lines;
}

// A class or a student asked for is that name whole: not the start of
// another name, nor a part of one.
TEST(ReportFilters, PickTheClassAndTheStudentByTheWholeName) {
  // Each record told apart by its mark: a grade of the lesson SUMS, a score.
  const std::vector<std::tuple<std::string, std::string, std::string>> records = {
      {"ANN", "7", "1"},   {"ANNABEL", "7", "2"}, {"JOANNE", "7", "3"},   {"ANN", "7A", "4"},
      {"BERT", "7B", "5"}, {"ANN", "17", "6"},    {"ANNABEL", "7A", "7"},
  };
  // The same names, classes and marks go into both kinds of file, so each filter is tried on
  // sheets and on tests with one set of data.
  std::vector<Sheet> sheets;
  std::vector<TestRecord> tests;
  for (const auto& [name, klass, mark] : records) {
    sheets.push_back({name, klass, {{"SUMS", mark}}});
    tests.push_back(TestOf(name, klass, "S", mark));
  }
  struct Case {
    ReportRequest request;
    std::vector<std::string> sheets;  // what the sheets' report holds
    std::vector<std::string> tests;   // what the tests' report holds
  };
  // Class "7" must give marks 1 2 3 and nothing of 7A, 7B or 17. For ANN alone the sheets give a
  // section for each class, sorted as text with 17 before 7, while the tests give one card in
  // stored order. "NN" and "ANNA" are only parts of names, and "1" and "A" only parts of classes,
  // so they are refused.
  const Case cases[] = {
      {{"7", std::nullopt}, {"7: 1 2 3"}, {"7 · S: 1 2 3"}},
      {{"7A", std::nullopt}, {"7A: 4 7"}, {"7A · S: 4 7"}},
      {{std::nullopt, "ANN"}, {"ANN · 17: 6", "ANN · 7: 1", "ANN · 7A: 4"}, {"ANN: 1 4 6"}},
      {{"7", "ANN"}, {"ANN · 7: 1"}, {"ANN: 1"}},
      {{"7A", "ANN"}, {"ANN · 7A: 4"}, {"ANN: 4"}},
      {{"7B", "ANN"},
       {"refused: No sheet of F in the class \"7B\" is of the student \"ANN\"."},
       {"refused: No test record of F in the class \"7B\" is of the student \"ANN\"."}},
      {{std::nullopt, "NN"},
       {"refused: No sheet of F is of the student \"NN\"."},
       {"refused: No test record of F is of the student \"NN\"."}},
      {{std::nullopt, "ANNA"},
       {"refused: No sheet of F is of the student \"ANNA\"."},
       {"refused: No test record of F is of the student \"ANNA\"."}},
      {{"1", std::nullopt},
       {"refused: No sheet of F is of the class \"1\". Its classes: \"17\", \"7\", \"7A\" "
        "and \"7B\"."},
       {"refused: No test record of F is of the class \"1\". Its classes: \"17\", \"7\", "
        "\"7A\" and \"7B\"."}},
      {{"A", std::nullopt},
       {"refused: No sheet of F is of the class \"A\". Its classes: \"17\", \"7\", \"7A\" "
        "and \"7B\"."},
       {"refused: No test record of F is of the class \"A\". Its classes: \"17\", \"7\", "
        "\"7A\" and \"7B\"."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("class " + c.request.klass.value_or("(any)") + ", student " +
                 c.request.student.value_or("(any)"));
    EXPECT_EQ(Holds(ReportOfBytes(SheetBytes(sheets), RecordKind::kSheets, c.request, "F", "today"),
                    "SUMS"),
              c.sheets);
    EXPECT_EQ(Holds(ReportOfBytes(TestBytes(tests), RecordKind::kTests, c.request, "F", "today"),
                    "Score"),
              c.tests);
  }
}

TEST(ReportNumbers, AreReadAndWrittenAsATeacherWritesThem) {
  // An empty {} means not a number. A point or a comma may stand first or last, and blanks around
  // the number are passed over, but "7-", "1e3" and "nan" are refused; the last two are forms the
  // C library's own number reading would accept.
  const std::pair<std::string, std::optional<double>> read[] = {
      {"7", 7},    {" 7 ", 7},  {"7.5", 7.5}, {"7,5", 7.5}, {"-2", -2}, {"+3", 3},
      {".5", 0.5}, {"10.", 10}, {"A", {}},    {"7-", {}},   {"", {}},   {"1.2.3", {}},
      {"1e3", {}}, {"-", {}},   {"7 8", {}},  {"nan", {}},
  };
  for (const auto& [text, number] : read) {
    EXPECT_EQ(NumberOf(text), number) << "\"" << text << "\"";
  }
  // At most two decimals, with no zeros at the end. 7.125 is held exactly, so it is a true tie and
  // goes up to 7.13, and -0.001 must come out as "0" and not "-0".
  const std::pair<double, std::string> written[] = {
      {7, "7"}, {7.5, "7.5"}, {7.125, "7.13"}, {22.0 / 3, "7.33"}, {-0.001, "0"}, {100, "100"},
  };
  for (const auto& [number, text] : written) {
    EXPECT_EQ(NumberText(number), text) << number;
  }
  EXPECT_EQ(NumberText(7.5, ","), "7,5");
  EXPECT_EQ(NumberText(-22.0 / 3, ","), "-7,33");
  EXPECT_EQ(NumberText(7, ","), "7");
}

// With a decimal comma asked for, "8,5" and "8.5" count as one number, and
// every figure the report works out is written with the comma; the grades
// and scores stay as typed.
TEST(ReportNumbers, AreWrittenWithTheDecimalPointOfTheTeachersLocale) {
  ReportRequest comma;
  comma.decimal_point = ",";
  const std::vector<Sheet> sheets = {{"ANNA", "5", {{"MAPS", "8,5"}}},
                                     {"BERT", "5", {{"MAPS", "9"}}},
                                     {"CARL", "5", {{"MAPS", "8.5"}}}};
  const ReportTable table =
      MadeOf(SheetBytes(sheets), RecordKind::kSheets, comma).sections[0].table;
  // The two spellings are one value in the figures, (8.5 + 9 + 8.5) / 3 = 8.67 with a median of
  // 8.5, but each keeps a count row as typed. Every grade is a number, so the table ends at the
  // median, without a "Not numbers" row.
  EXPECT_EQ(
      Column(table, 1, 0, table.rows.size()),
      (std::vector<std::string>{"8,5", "9", "8.5", "8,5: 1", "8.5: 1", "9: 1", "8,67", "8,5"}));

  const std::vector<TestRecord> records = {
      TestOf("ANNA", "7B", "S", "8,5", "01/02/2027"), TestOf("ANNA", "7B", "S", "8.5"),
      TestOf("ANNA", "7B", "S", "7,25"), TestOf("ANNA", "7B", "S", "10")};
  ReportRequest card = comma;
  card.student = "ANNA";
  const Report report = MadeOf(TestBytes(records), RecordKind::kTests, card);
  const std::vector<std::string>& notes = report.sections[0].notes;
  // 8.5 + 8.5 + 7.25 + 10 = 34.25, and a quarter of that is 8.5625, written 8,56. The middle two
  // are both 8.5.
  EXPECT_NE(std::find(notes.begin(), notes.end(),
                      "Scores: mean 8,56, median 8,5, lowest 7,25, highest 10 (4 scores)."),
            notes.end());
  const std::string text = ReportText(report, 80);
  EXPECT_NE(text.find(" 7,25\n"), std::string::npos) << text;
  // 7,25 was typed with a comma, so "7.25" could only come from a number the report wrote itself.
  // "8.5" would not do for this check, as one score was typed that way.
  EXPECT_EQ(text.find("7.25"), std::string::npos) << text;
}

TEST(ReportText, GivesTheTablesInPartsThatFitTheTerminal) {
  std::vector<std::pair<std::string, std::string>> lessons;
  // Twelve lessons are too wide for one table of 80 columns. The grades run 6, 7, 5 over and over,
  // and both students get the same ones, so each lesson has a single count of 2.
  for (int k = 1; k <= 12; ++k) {
    lessons.push_back({"LESSON NUMBER " + std::to_string(k), std::to_string(k % 3 + 5)});
  }
  const std::vector<Sheet> sheets = {{"ANNA SMITH", "5", lessons}, {"BERT", "5", lessons}};
  const std::string text = ReportText(MadeOf(SheetBytes(sheets), RecordKind::kSheets), 80);
  EXPECT_TRUE(text.starts_with("5 · Assignment sheets · ASSIGN.REC · 1 March 2027\n\n")) << text;
  std::size_t parts = 0, longest = 0;
  // Goes through the text line by line and relies on its last line ending in a newline: without
  // one, find would give npos, and npos + 1 is 0, which would start the walk over.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    // size() counts bytes, and a sign such as "·" takes more than one, so a line that passes is no
    // wider than 80 characters.
    longest = std::max(longest, line.size());
    // Each part repeats the header with the Student column first, so the lines that start with it
    // count the parts; a line adds 1 or 0.
    parts += line.starts_with("Student");
    start = end + 1;
  }
  EXPECT_GT(parts, 1u);
  EXPECT_LE(longest, 80u);
  // Every part has the students' rows, each lesson's header wrapped over it.
  EXPECT_EQ(text.find("LESSON NUMBER"), std::string::npos);
  // The long names break before "NUMBER" into two header lines, which is why "LESSON NUMBER" is
  // nowhere in the text in one piece.
  EXPECT_NE(text.find("LESSON      LESSON"), std::string::npos) << text;
  EXPECT_NE(text.find("NUMBER 1    NUMBER 2"), std::string::npos) << text;
  // The one count of each lesson is also its largest, so every bar is drawn at its full length of
  // five signs.
  EXPECT_NE(text.find("\nHow many    6: 2 #####  7: 2 #####"), std::string::npos) << text;
  EXPECT_NE(text.find("\n2 sheets, 12 lessons.\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace klas::testing
