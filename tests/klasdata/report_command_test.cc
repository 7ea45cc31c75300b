// "klasdata report": the PDF to a file or the printer, text for a terminal,
// and the messages and exit statuses of what it refuses.
#include <gtest/gtest.h>

#include <sstream>

#include "assign/program.h"
#include "tests/assign/sheet.h"
#include "tests/exam/test_record.h"
#include "tests/klasdata/klasdata_run.h"
#include "tests/support/case_name.h"
#include "tests/support/same.h"

namespace klas::testing {
namespace {

using ReportCommand = KlasdataRun;

// Tries the three places a PDF can go: report.pdf when no -o is given, the file that -o names, and
// standard output for "-".
TEST_F(ReportCommand, WritesThePdfToTheFileNamedOrToReportPdf) {
  PutSheets(rig_.files, {{"ANNA", "CLASS 5", {{"SUMS", "7"}}}});
  EXPECT_EQ(Run({"report", "ASSIGN.REC"}), 0) << io_.err;
  EXPECT_TRUE(io_.files["report.pdf"].starts_with("%PDF-"));
  EXPECT_EQ(io_.out, "The report of ASSIGN.REC is in report.pdf.\n");
  // The fake's output gathers from run to run, so without this the next comparison would also see
  // the first run's line.
  io_.out.clear();
  EXPECT_EQ(Run({"report", "--class=CLASS 5", "ASSIGN.REC", "-o", "class5.pdf"}), 0) << io_.err;
  EXPECT_TRUE(io_.files["class5.pdf"].starts_with("%PDF-"));
  EXPECT_EQ(io_.out, "The report of ASSIGN.REC is in class5.pdf.\n");
  // Standard output gets the PDF alone.
  io_.out.clear();
  EXPECT_EQ(Run({"report", "ASSIGN.REC", "-o", "-"}), 0) << io_.err;
  // A line telling where the report is would end up among the bytes of the PDF, so the output has
  // to begin with the PDF itself.
  EXPECT_TRUE(io_.out.starts_with("%PDF-"));
  EXPECT_TRUE(printer_.printed.empty());
  // io_.err has not been cleared since the start, so this covers all three runs.
  EXPECT_EQ(io_.err, "");
  EXPECT_EQ(rig_.files.locks_held(), 0);
}

TEST_F(ReportCommand, PrintsThePdfAsOneJob) {
  PutSheets(rig_.files, {{"ANNA", "CLASS 5", {{"SUMS", "7"}}}});
  EXPECT_EQ(Run({"report", "ASSIGN.REC", "--class", "CLASS 5", "--print"}), 0) << io_.err;
  // ASSERT and not EXPECT, because printed[0] is read next and has to exist.
  ASSERT_EQ(printer_.printed.size(), 1u);
  EXPECT_TRUE(printer_.printed[0].starts_with("%PDF-"));
  EXPECT_EQ(io_.out, "The report of ASSIGN.REC went to the printer.\n");
  // No file unless one is asked for.
  EXPECT_EQ(io_.files.count("report.pdf"), 0u);

  // From here the fake printer returns this text as an error and keeps no document. The run has to
  // pass the text on after words of its own and end with status 2.
  printer_.failure = "lp: Error - The printer or class does not exist.";
  io_.out.clear();
  EXPECT_EQ(Run({"report", "ASSIGN.REC", "--print"}), 2);
  EXPECT_EQ(io_.err,
            "klasdata: The report was not printed: lp: Error - The printer or class does not "
            "exist.\n");
  // The line saying that the report went to the printer may come only once the printer has taken
  // it.
  EXPECT_EQ(io_.out, "");
}

// The print job is named by the record file's name and the class or student
// asked for, as typed; the printer puts the tool's name before it.
TEST_F(ReportCommand, NamesThePrintJobByTheFileAndWhatItIsOf) {
  PutSheets(rig_.files, {{"ANNA SMITH", "CLASS 5", {{"SUMS", "7"}}}});
  io_.files["room 5"];  // a folder
  struct Case {
    std::vector<std::string> args;
    std::string title;
  };
  // The file's name comes first, then the class or student after a comma. In the last case the
  // folder stays out of the title, and the copy written by -o does not add a second job.
  const Case cases[] = {
      {{"report", "ASSIGN.REC", "--print"}, "ASSIGN.REC"},
      {{"report", "--class", "CLASS 5", "ASSIGN.REC", "--print"}, "ASSIGN.REC, CLASS 5"},
      {{"report", "--student=ANNA SMITH", "ASSIGN.REC", "--print"}, "ASSIGN.REC, ANNA SMITH"},
      {{"report", "room 5/ASSIGN.REC", "--print", "-o", "copy.pdf"}, "ASSIGN.REC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // printer_ lives through the whole test, so the titles of earlier cases would otherwise add
    // up.
    printer_.titles.clear();
    EXPECT_EQ(Run(c.args), 0) << io_.err;
    EXPECT_EQ(printer_.titles, std::vector<std::string>{c.title});
  }
}

TEST_F(ReportCommand, WritesTextForATerminal) {
  PutSheets(rig_.files, {{"ANNA", "CLASS 5", {{"SUMS", "7"}}}});
  EXPECT_EQ(Run({"report", "--text", "ASSIGN.REC"}), 0) << io_.err;
  // The date is the fixed one that KlasdataRun hands over in its ReportSetting, so this line does
  // not depend on the day the test is run.
  EXPECT_TRUE(io_.out.starts_with("CLASS 5 · Assignment sheets · ASSIGN.REC · 1 March 2027\n"))
      << io_.out;
  EXPECT_EQ(io_.files.count("report.pdf"), 0u);
}

// Every section is headed by the school, the teacher, the class teacher and
// the term the folder's KLAS.CFG names, --school in place of its school, and
// called by --title in place of what it is of.
TEST_F(ReportCommand, HeadsEverySectionWithTheSchoolTeacherAndTerm) {
  PutSheets(rig_.files,
            {{"ANNA", "CLASS 5", {{"SUMS", "7"}}}, {"BERT", "CLASS 6", {{"SUMS", "8"}}}});
  // These lines include a # comment, a capital in "School" and extra blanks around a name and its
  // value. The headings expected below show "Class teacher: Mr Oak" without the blanks.
  const std::string settings =
      "# set once for the folder\n"
      "School = Hillside Primary\n"
      "teacher = Ms Grün\n"
      "class teacher  =  Mr Oak \n"
      "term = Spring 2027\n";
  rig_.files["KLAS.CFG"].assign(settings.begin(), settings.end());
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> heads;  // each section's first two lines
  };
  // Without options there is one section a class. --school replaces the school alone, the rest
  // still coming from KLAS.CFG, and --title takes the place of "Assignment sheets". For a student,
  // the name goes before the class.
  const Case cases[] = {
      {{},
       {"CLASS 5 · Assignment sheets · ASSIGN.REC · 1 March 2027",
        "Hillside Primary  ·  Teacher: Ms Grün  ·  Class teacher: Mr Oak  ·  Term: Spring 2027",
        "CLASS 6 · Assignment sheets · ASSIGN.REC · 1 March 2027",
        "Hillside Primary  ·  Teacher: Ms Grün  ·  Class teacher: Mr Oak  ·  Term: Spring 2027"}},
      {{"--title", "End of term", "--school=Lakeside", "--class", "CLASS 6"},
       {"CLASS 6 · End of term · ASSIGN.REC · 1 March 2027",
        "Lakeside  ·  Teacher: Ms Grün  ·  Class teacher: Mr Oak  ·  Term: Spring 2027"}},
      {{"--student", "ANNA"},
       {"ANNA · CLASS 5 · Assignment sheets · ASSIGN.REC · 1 March 2027",
        "Hillside Primary  ·  Teacher: Ms Grün  ·  Class teacher: Mr Oak  ·  Term: Spring 2027"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {"report", "--text", "ASSIGN.REC"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    io_.out.clear();
    EXPECT_EQ(Run(args), 0) << io_.err;
    std::vector<std::string> heads;
    std::istringstream text(io_.out);
    for (std::string line; std::getline(text, line);) {
      // A title line is known by the file's name between two dots, and the line after it is taken
      // whatever it holds. A section that lacks its heading thus shows up as a wrong second line.
      if (line.find(" · ASSIGN.REC · ") != std::string::npos) {
        heads.push_back(line);
        std::getline(text, line);
        heads.push_back(line);
      }
    }
    EXPECT_EQ(heads, c.heads) << io_.out;
  }
  // Without KLAS.CFG and --school, the title line stands alone.
  ASSERT_TRUE(rig_.files.Remove("KLAS.CFG").ok());
  io_.out.clear();
  EXPECT_EQ(Run({"report", "--text", "ASSIGN.REC", "--class", "CLASS 5"}), 0) << io_.err;
  // The blank line straight after the title shows that no label, such as "Teacher:", is printed
  // without a value.
  EXPECT_TRUE(io_.out.starts_with("CLASS 5 · Assignment sheets · ASSIGN.REC · 1 March 2027\n\n"))
      << io_.out;
  io_.out.clear();
  EXPECT_EQ(Run({"report", "--text", "ASSIGN.REC", "--class", "CLASS 5", "--school", "Lakeside"}),
            0);
  // The school stands alone, without a separator or the labels of the three settings that are not
  // given.
  EXPECT_TRUE(
      io_.out.starts_with("CLASS 5 · Assignment sheets · ASSIGN.REC · 1 March 2027\nLakeside\n\n"))
      << io_.out;
  // A settings file in Latin-1, and a title with a control: shown, never acted on.
  const std::string latin1 = "school = Gr\xFCnwald\x1B[2J\n";
  // FC is ü in Latin-1 but not valid UTF-8 here, and 1B followed by [2J tells a terminal to clear
  // its screen.
  rig_.files["KLAS.CFG"].assign(latin1.begin(), latin1.end());
  io_.out.clear();
  EXPECT_EQ(Run({"report", "--text", "ASSIGN.REC", "--class", "CLASS 5", "--title", "Term\rEnd"}),
            0);
  // The bytes come out spelled as escapes. Sent as it is, the carriage return in the title would
  // move the cursor back, and "End" would be written over the start of the line.
  EXPECT_TRUE(io_.out.starts_with(
      "CLASS 5 · Term\\rEnd · ASSIGN.REC · 1 March 2027\nGr\\xFCnwald\\x1B[2J\n\n"))
      << io_.out;
}

// A settings file that does not read as settings stops the report, named.
TEST_F(ReportCommand, RefusesASettingsFileThatIsNotSettings) {
  PutSheets(rig_.files, {{"ANNA", "CLASS 5", {{"SUMS", "7"}}}});
  const std::string settings = "school = Hillside\nthe term is spring\n";
  rig_.files["KLAS.CFG"].assign(settings.begin(), settings.end());
  EXPECT_EQ(Run({"report", "ASSIGN.REC"}), 2);
  EXPECT_EQ(io_.err,
            "klasdata: Cannot read the folder's settings in KLAS.CFG: line 2 is not \"name = "
            "value\"\n");
  // The refusal has to come before a PDF is written, and it must not leave the record file locked.
  EXPECT_EQ(io_.files.count("report.pdf"), 0u);
  EXPECT_EQ(rig_.files.locks_held(), 0);
}

// The cards of a class go out as one PDF in one print job, a card a
// student; --text gives the same cards.
TEST_F(ReportCommand, PrintsTheCardsOfAClassAsOneJob) {
  // values[3] is the class of a test record, so Dora is in another class and --class has to leave
  // her out.
  TestRecord other_class = Sample("DORA");
  other_class.values[3] = "SCIENCE 8A";
  // Carlos has two records, with Anna's and Dora's between them. They have to come together on one
  // card, and Anna's card goes before his although her record is stored after his first.
  PutTestRecords(rig_.files, {Sample("CARLOS"), Sample("ANNA"), other_class, Sample("CARLOS")});
  EXPECT_EQ(Run({"report", "TESTS.REC", "--cards", "--class", "SCIENCE 7B", "--print"}), 0)
      << io_.err;
  ASSERT_EQ(printer_.printed.size(), 1u);
  EXPECT_TRUE(printer_.printed[0].starts_with("%PDF-"));
  // --cards adds its own words after the class, which sets this job apart from an ordinary report
  // of the same class.
  EXPECT_EQ(printer_.titles, std::vector<std::string>{"TESTS.REC, SCIENCE 7B, record cards"});
  EXPECT_EQ(io_.out, "The report of TESTS.REC went to the printer.\n");

  io_.out.clear();
  EXPECT_EQ(Run({"report", "TESTS.REC", "--cards", "--class=SCIENCE 7B", "--text"}), 0) << io_.err;
  std::vector<std::string> titles;
  std::istringstream text(io_.out);
  for (std::string line; std::getline(text, line);) {
    // What stands before this mark is the student and the class, and the order of `titles` is the
    // order of the cards.
    if (line.find(" · Record card · ") != std::string::npos) {
      titles.push_back(line.substr(0, line.find(" · Record card · ")));
    }
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"ANNA · SCIENCE 7B", "CARLOS · SCIENCE 7B"}))
      << io_.out;
  // Only Carlos can have "2 tests" here, as Anna has a single record.
  EXPECT_NE(io_.out.find("2 tests, in the order stored."), std::string::npos) << io_.out;
  EXPECT_NE(io_.out.find("  12/03/1991, PLANTS AND LIGHT: WORKED WELL WITH HIS GROUP"),
            std::string::npos)
      << io_.out;
  EXPECT_NE(io_.out.find("  12/03/1991 | "), std::string::npos) << io_.out;
  // The whole text is searched and not only the titles, so a record of Dora's that strayed onto
  // another card would show as well.
  EXPECT_EQ(io_.out.find("DORA"), std::string::npos) << io_.out;
}

// The term rules of KLAS.CFG give the test records' term figures; a rule
// that cannot be followed stops the report, named.
TEST_F(ReportCommand, FollowsTheTermRulesOfTheSettingsFile) {
  // values[10] is the score, so Anna gets a second, lower result beside the sample's own.
  TestRecord low = Sample("ANNA");
  low.values[10] = "40";
  PutTestRecords(rig_.files, {Sample("ANNA"), low, Sample("BERT")});
  // Each call replaces the whole file, so the bad rule further down stands alone, without the
  // settings put before it.
  const auto put = [&](const std::string& text) {
    rig_.files["KLAS.CFG"].assign(text.begin(), text.end());
  };
  // Anna has 92 and 40. With the lowest dropped, 92 is left, which is at least 90 and so an A; an
  // even mean of the two would be 66 and a B.
  put("term = Spring\ndrop lowest = 1\ngrade scale = 90: A, 0: B\n");
  EXPECT_EQ(Run({"report", "--text", "TESTS.REC"}), 0) << io_.err;
  EXPECT_NE(io_.out.find("SCIENCE 7B · PLANTS AND LIGHT · term figures · Test records"),
            std::string::npos)
      << io_.out;
  // The sample's score is 92; ANNA's 40 is dropped.
  EXPECT_NE(io_.out.find("\nANNA     1        1        0     92      A\n"), std::string::npos)
      << io_.out;
  EXPECT_NE(io_.out.find("\nGrade: A from 90, B from 0.\n"), std::string::npos) << io_.out;

  io_.out.clear();
  // This line does read as "name = value" and fails only because its value is no number, so the
  // message says "cannot be followed" and not "Cannot read".
  put("weight written = heavy\n");
  EXPECT_EQ(Run({"report", "TESTS.REC"}), 2);
  // io_.err was not cleared after the first run, so the exact comparison also shows that the sound
  // settings gave no message.
  EXPECT_EQ(io_.err,
            "klasdata: The folder's settings in KLAS.CFG cannot be followed: the setting "
            "\"weight written\" is \"heavy\": it takes a number of 0 or more, such as 2 or "
            "0.5\n");
  EXPECT_EQ(io_.files.count("report.pdf"), 0u);
  EXPECT_EQ(rig_.files.locks_held(), 0);
}

// --class and --student name a class and a student whole: ANN is not
// ANNABEL nor JOANNE, and the class 7 is not 7A nor 17.
TEST_F(ReportCommand, TakesTheClassAndTheStudentByTheWholeName) {
  // Every sheet has a different grade, so a name and its grade together tell which record a row
  // came from, even for the two sheets named ANN.
  PutSheets(rig_.files, {{"ANN", "7", {{"SUMS", "1"}}},
                         {"ANNABEL", "7", {{"SUMS", "2"}}},
                         {"JOANNE", "7", {{"SUMS", "3"}}},
                         {"ANN", "7A", {{"SUMS", "4"}}},
                         {"BERT", "17", {{"SUMS", "5"}}}});
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> titles;  // the sections' title lines, in order
    std::vector<std::string> rows;    // the rows of students, in order
  };
  // ANN alone gives two sections, one for 7 and one for 7A, and --class=7 narrows that to the
  // first. Class 7 must take in neither 7A, which begins with it, nor 17, which ends with it.
  const Case cases[] = {
      {{"--class", "7"}, {"7"}, {"ANN 1", "ANNABEL 2", "JOANNE 3"}},
      {{"--class=7A"}, {"7A"}, {"ANN 4"}},
      {{"--student", "ANN"}, {"ANN · 7", "ANN · 7A"}, {"ANN 1", "ANN 4"}},
      {{"--student=ANN", "--class=7"}, {"ANN · 7"}, {"ANN 1"}},
      {{"--class", "17"}, {"17"}, {"BERT 5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {"report", "--text", "ASSIGN.REC"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    io_.out.clear();
    EXPECT_EQ(Run(args), 0) << io_.err;
    std::vector<std::string> titles, rows;
    std::istringstream text(io_.out);
    for (std::string line; std::getline(text, line);) {
      // Splitting at blanks gives the name and the grade however wide the columns between them
      // are.
      std::istringstream words(line);
      std::string first, second;
      words >> first >> second;
      // Title lines are tried first: "ANN · 7 · Assignment sheets" also begins with the word ANN
      // and would otherwise be taken for the row "ANN ·".
      if (line.find(" · Assignment sheets · ") != std::string::npos) {
        titles.push_back(line.substr(0, line.find(" · Assignment sheets")));
      } else if (first == "ANN" || first == "ANNABEL" || first == "JOANNE" || first == "BERT") {
        rows.push_back(first + " " + second);
      }
    }
    EXPECT_EQ(titles, c.titles) << io_.out;
    EXPECT_EQ(rows, c.rows) << io_.out;
  }
  // A part of a name, or its start, is no student's.
  for (const char* part : {"NN", "AN", "ANNA"}) {
    // "NN" is the end of ANN, "AN" its start, and "ANNA" is longer than ANN but only the start of
    // ANNABEL.
    SCOPED_TRACE(part);
    // Both streams are compared whole below, so what the run before left has to go.
    io_.err.clear();
    io_.out.clear();
    EXPECT_EQ(Run({"report", "--text", "ASSIGN.REC", "--student", part}), 1);
    EXPECT_EQ(io_.err, "klasdata: No sheet of ASSIGN.REC is of the student \"" + std::string(part) +
                           "\".\n");
    EXPECT_EQ(io_.out, "");
  }
}

struct RefusalCase {
  std::string what;
  std::vector<std::string> args;
  // In this table 1 stands for records that are missing, empty or of no such class or student, and
  // 2 for a folder that cannot be entered or a command line that cannot be followed.
  int status;
  std::string message;  // on standard error, after "klasdata: "
};

// A failing case is named by what it is, not shown as its bytes.
void PrintTo(const RefusalCase& c, std::ostream* out) {
  *out << c.what;
}

// ReportCommand is already a ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ReportRefusals : public ReportCommand, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ReportRefusals, AreToldPlainlyAndMakeNoPdf) {
  PutSheets(rig_.files, {{"ANNA", "CLASS 5", {{"SUMS", "7"}}}});
  rig_.files["TESTS.REC"];  // there, but empty
  // Taken after the files are set up, so the comparison at the end shows only what the refused run
  // itself did to them.
  const auto before = rig_.files.contents();
  EXPECT_EQ(Run(GetParam().args), GetParam().status);
  EXPECT_EQ(io_.err, "klasdata: " + GetParam().message + "\n");
  EXPECT_EQ(io_.out, "");
  // Not one file may be there, so neither report.pdf nor a file named by -o was begun before the
  // refusal.
  EXPECT_TRUE(io_.files.empty());
  EXPECT_TRUE(printer_.printed.empty());
  EXPECT_TRUE(SameFiles(rig_.files.contents(), before));
  EXPECT_EQ(rig_.files.locks_held(), 0);
}

// Ends the messages about a command line that is wrong in itself; those about folders, files and
// records go without it.
const std::string kTry = "\nTry 'klasdata report --help'.";

// COPY.REC does not tell its kind by its name: with --tests the run gets as far as looking for the
// file, and without it the kind is refused first. "./ASSIGN.REC" is spelled differently from the
// file reported on, yet has to be known as the same one.
INSTANTIATE_TEST_SUITE_P(
    Table, ReportRefusals,
    ::testing::Values(
        RefusalCase{"missing file",
                    {"report", "OLD/ASSIGN.REC"},
                    2,
                    "Cannot enter the folder OLD: No such file or directory"},
        RefusalCase{"missing record file",
                    {"report", "--tests", "COPY.REC", "--print"},
                    1,
                    "Cannot read COPY.REC: No such file or directory"},
        RefusalCase{"empty file",
                    {"report", "TESTS.REC"},
                    1,
                    "TESTS.REC holds no records: there is nothing to report."},
        RefusalCase{"no such class",
                    {"report", "ASSIGN.REC", "--class", "CLASS 9", "--print"},
                    1,
                    "No sheet of ASSIGN.REC is of the class \"CLASS 9\". Its classes: "
                    "\"CLASS 5\"."},
        RefusalCase{"no such student",
                    {"report", "ASSIGN.REC", "--student", "BERT"},
                    1,
                    "No sheet of ASSIGN.REC is of the student \"BERT\"."},
        RefusalCase{"a name with controls",
                    {"report", "ASSIGN.REC", "--student", "BERT\x1b[2J"},
                    1,
                    "No record of ASSIGN.REC is of the student \"BERT\\x1B[2J\": it has "
                    "characters a record cannot hold."},
        RefusalCase{"a name no record can hold",
                    {"report", "ASSIGN.REC", "--class", "日本"},
                    1,
                    "No record of ASSIGN.REC is of the class \"日本\": it has characters a record "
                    "cannot hold."},
        RefusalCase{"unknown option",
                    {"report", "ASSIGN.REC", "--pdf"},
                    2,
                    "unknown option '--pdf'" + kTry},
        RefusalCase{"no file", {"report"}, 2, "missing operands: give one FILE" + kTry},
        RefusalCase{"two files",
                    {"report", "ASSIGN.REC", "TESTS.REC"},
                    2,
                    "too many operands: give one FILE" + kTry},
        RefusalCase{"class without value",
                    {"report", "ASSIGN.REC", "--class"},
                    2,
                    "option '--class' needs a value" + kTry},
        RefusalCase{"print and text",
                    {"report", "ASSIGN.REC", "--print", "--text"},
                    2,
                    "--print prints the PDF; it cannot go with --text" + kTry},
        RefusalCase{"unknown kind",
                    {"report", "COPY.REC"},
                    2,
                    "cannot tell what 'COPY.REC' holds: give --sheets for assignment sheets or "
                    "--tests for test records" +
                        kTry},
        RefusalCase{"over the record file",
                    {"report", "ASSIGN.REC", "-o", "./ASSIGN.REC"},
                    2,
                    "the report would be written over the record file './ASSIGN.REC'" + kTry}),
    CaseName<RefusalCase>);

// A record the disk fails to read costs the report that record alone: the
// rest is reported, the record named, and the exit status says something was
// found.
TEST_F(ReportCommand, ARecordTheDiskCannotReadIsNamedAndLeftOut) {
  PutSheets(rig_.files,
            {{"ANNA", "CLASS 5", {{"SUMS", "7"}}}, {"BERT", "CLASS 5", {{"SUMS", "6"}}}});
  rig_.files.SyncAll();
  // Records lie end to end, so the length of one is where record 2 begins. The unreadable spot
  // starts 8 bytes into it, inside the student's name.
  const std::uint64_t length = AssignmentProgram().layout.length();
  rig_.files.MakeUnreadable("ASSIGN.REC", length + 8, length + 9);
  // The report is written and still the status is 1, so a caller that looks only at the status
  // learns that something was left out.
  EXPECT_EQ(Run({"report", "ASSIGN.REC", "--text"}), 1);
  EXPECT_EQ(io_.err,
            "klasdata: record 2 of ASSIGN.REC could not be read (a disk read error) and is left "
            "out of the report.\n");
  EXPECT_NE(io_.out.find("ANNA"), std::string::npos) << io_.out;
  EXPECT_EQ(io_.out.find("BERT"), std::string::npos) << io_.out;
  EXPECT_EQ(rig_.files.locks_held(), 0);
}

TEST_F(ReportCommand, RefusesAPaperItDoesNotKnow) {
  PutSheets(rig_.files, {{"ANNA", "CLASS 5", {{"SUMS", "7"}}}});
  // This is the paper the fixture hands over when the run asks for the report's setting, in place
  // of the system's own.
  paper_ = "b5";
  EXPECT_EQ(Run({"report", "ASSIGN.REC"}), 2);
  EXPECT_EQ(io_.err,
            "klasdata: the system's paper \"b5\" is not one the report knows: A4, A3, A5, Letter "
            "or Legal (set it in /etc/papersize)\n");
  // Text needs no paper.
  io_.err.clear();
  // paper_ is still "b5" here, so status 0 and an empty error stream show that a text report does
  // not judge the paper at all.
  EXPECT_EQ(Run({"report", "ASSIGN.REC", "--text"}), 0);
  EXPECT_EQ(io_.err, "");
}

}  // namespace
}  // namespace klas::testing
