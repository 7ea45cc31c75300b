// The klasdata command line: operands and options, help, messages on the
// right stream and the exit statuses.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/assign/sheet.h"
#include "tests/exam/test_record.h"
#include "tests/klasdata/klasdata_run.h"
#include "tests/support/case_name.h"

namespace klas::testing {
namespace {

// Runs whole klasdata command lines against fake files and compares the exit status and the exact
// text on each stream. Record files live in rig_.files; CSVs, workbooks and standard input and
// output live in io_, so a test fills the one or the other, calls Run with the arguments and reads
// the results back from both. Output stays in io_ until cleared, which is why the tests empty it
// between runs. The statuses tell three outcomes apart: kExitDone, kExitFound for findings or
// refused data, and kExitTrouble for a wrong command line or a failure.
class Klasdata : public KlasdataRun {
 protected:
  // Returns a copy of the bytes, so a value taken before a run can be compared with the file after
  // it.
  std::string Records(const std::string& name) {
    const auto& bytes = rig_.files[name];
    return std::string(bytes.begin(), bytes.end());
  }
};

// The complaint is given without its "klasdata: " prefix and both lines without their line ends;
// the test adds these.
struct UsageCase {
  std::string what;
  std::vector<std::string> args;
  std::string complaint;  // the first line on standard error
  std::string try_help;   // the second
};

// A failing case is named by what it is, not shown as its bytes.
void PrintTo(const UsageCase& c, std::ostream* out) {
  *out << c.what;
}

class UsageErrors : public Klasdata, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageErrors, AreToldOnStandardErrorWithStatusTwo) {
  // The record file and in.csv are both in order, so the command line alone can cause the refusal.
  // Were an import to run after all, BERT would be added and the comparison of the records below
  // would fail.
  PutSheets(rig_.files, {{"ANNA", "4B", {}}});
  io_.files["in.csv"] = "Student name\r\nBERT\r\n";
  const std::string before = Records("ASSIGN.REC");
  EXPECT_EQ(Run(GetParam().args), kExitTrouble);
  // The whole of standard error is compared, so a third line would fail the test too.
  EXPECT_EQ(io_.err, "klasdata: " + GetParam().complaint + "\n" + GetParam().try_help + "\n");
  EXPECT_EQ(io_.out, "");
  EXPECT_EQ(Records("ASSIGN.REC"), before);
}

// A mistake within a known command points to the help of that command; only a missing or unknown
// command points to the general help.
const std::string kTryExport = "Try 'klasdata export --help'.";
const std::string kTryImport = "Try 'klasdata import --help'.";

INSTANTIATE_TEST_SUITE_P(
    Table, UsageErrors,
    ::testing::Values(
        UsageCase{"no command",
                  {},
                  "a command is missing: export, import, check, report, find, history or "
                  "restore",
                  "Try 'klasdata --help'."},
        UsageCase{"unknown command",
                  {"list", "ASSIGN.REC"},
                  "unknown command 'list': export, import, check, report, find, history or "
                  "restore",
                  "Try 'klasdata --help'."},
        UsageCase{"unknown option",
                  {"export", "--all", "ASSIGN.REC"},
                  "unknown option '--all'",
                  kTryExport},
        UsageCase{"an import option on export",
                  {"export", "--replace", "ASSIGN.REC"},
                  "unknown option '--replace'",
                  kTryExport},
        UsageCase{"force without replace",
                  {"import", "--force", "in.csv", "ASSIGN.REC"},
                  "--force goes with --replace: only a row written over a record is checked "
                  "against its fingerprint",
                  kTryImport},
        UsageCase{"a separator no spreadsheet saves with",
                  {"import", "--separator=|", "in.csv", "ASSIGN.REC"},
                  "--separator takes ',', ';' or 'tab', not '|'",
                  kTryImport},
        UsageCase{"a separator of two characters",
                  {"export", "--separator", ";;", "ASSIGN.REC"},
                  "--separator takes ',', ';' or 'tab', not ';;'",
                  kTryExport},
        UsageCase{"force on export",
                  {"export", "--force", "ASSIGN.REC"},
                  "unknown option '--force'",
                  kTryExport},
        UsageCase{"output option on import",
                  {"import", "-o", "x", "in.csv", "ASSIGN.REC"},
                  "unknown option '-o'",
                  kTryImport},
        UsageCase{
            "export without a file", {"export"}, "missing operands: give one FILE", kTryExport},
        UsageCase{"check with two files",
                  {"check", "ASSIGN.REC", "TESTS.REC"},
                  "too many operands: give one FILE",
                  "Try 'klasdata check --help'."},
        UsageCase{"import with one operand",
                  {"import", "ASSIGN.REC"},
                  "missing operands: give IN.csv and FILE",
                  kTryImport},
        UsageCase{"output without its name",
                  {"export", "ASSIGN.REC", "-o"},
                  "option '-o' needs a value",
                  kTryExport},
        UsageCase{"both kinds",
                  {"check", "--sheets", "--tests", "COPY.REC"},
                  "--sheets and --tests exclude each other",
                  "Try 'klasdata check --help'."},
        UsageCase{"a name that tells no kind",
                  {"import", "in.csv", "COPY.REC"},
                  "cannot tell what 'COPY.REC' holds: give --sheets for assignment sheets or "
                  "--tests for test records",
                  kTryImport},
        UsageCase{"a kind against the name",
                  {"export", "--tests", "ASSIGN.REC"},
                  "'ASSIGN.REC' is named as a file of assignment sheets, not of what --tests "
                  "says",
                  kTryExport},
        UsageCase{"the name of an undo file",
                  {"import", "--sheets", "in.csv", "OLD.UND"},
                  "'OLD.UND' has the name its undo file would have; give it another",
                  kTryImport},
        UsageCase{"the CSV over the record file",
                  {"export", "./ASSIGN.REC", "-o", "ASSIGN.REC"},
                  "the CSV would be written over the record file 'ASSIGN.REC'",
                  kTryExport},
        UsageCase{"a wait that is no number",
                  {"check", "--wait", "soon", "ASSIGN.REC"},
                  "--wait takes a number of seconds from 0 to 86400, not 'soon'",
                  "Try 'klasdata check --help'."},
        UsageCase{"a wait below zero",
                  {"export", "ASSIGN.REC", "--wait=-1"},
                  "--wait takes a number of seconds from 0 to 86400, not '-1'",
                  kTryExport},
        UsageCase{"a wait longer than a day",
                  {"import", "in.csv", "ASSIGN.REC", "--wait", "86401"},
                  "--wait takes a number of seconds from 0 to 86400, not '86401'",
                  kTryImport},
        UsageCase{"a folder for a file",
                  {"check", "records/"},
                  "'records/' names no file",
                  "Try 'klasdata check --help'."}),
    CaseName<UsageCase>);

// The longest line of `text`, in characters.
std::size_t LongestLine(const std::string& text) {
  std::size_t longest = 0;
  // Takes one line per pass. For "ab\ncde" the first pass covers bytes 0 to 1 and the second
  // starts at 3; no line end follows there, so the size of the text, 6, is its end. The result is
  // 3. An empty text gives 0.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end;
    std::size_t characters = 0;
    for (std::size_t k = start; k < end; ++k) {
      // Counts every byte except those of the form 10xxxxxx, which in UTF-8 only continue a
      // character. An en dash of three bytes thus counts as one.
      characters += (static_cast<unsigned char>(text[k]) & 0xC0) != 0x80;
    }
    longest = std::max(longest, characters);
    // Steps over the line end. After a last line without one, start is the size plus 1, which ends
    // the loop as well.
    start = end + 1;
  }
  return longest;
}

TEST_F(Klasdata, HelpGoesToStandardOutputForEachCommand) {
  // The report's last: its help is looked at after the loop.
  const std::string commands[] = {"export", "import", "check", "history", "restore", "report"};
  EXPECT_EQ(Run({"--help"}), kExitDone);
  EXPECT_TRUE(io_.out.starts_with("Usage: klasdata COMMAND")) << io_.out;
  // A line of 79 characters still fits a terminal of 80 columns without wrapping.
  EXPECT_LE(LongestLine(io_.out), 79u) << io_.out;
  for (const std::string& command : commands) {
    // The line end and two spaces before the name, and the space after it, match only an entry in
    // the list of commands, not the same word within a sentence.
    EXPECT_NE(io_.out.find("\n  " + command + " "), std::string::npos) << command;
  }
  for (const std::string& command : commands) {
    io_.out.clear();
    // No ASSIGN.REC has been made in this test: --help must win before any operand is opened.
    EXPECT_EQ(Run({command, "ASSIGN.REC", "--help"}), kExitDone);
    EXPECT_TRUE(io_.out.starts_with("Usage: klasdata " + command + " ")) << io_.out;
    EXPECT_LE(LongestLine(io_.out), 79u) << io_.out;
    EXPECT_NE(io_.out.find("\n  -h, --help"), std::string::npos) << io_.out;
    // Only the beginning is common to the commands; what each status means differs from one to the
    // next.
    EXPECT_NE(io_.out.find("\nExit status: 0 when "), std::string::npos) << io_.out;
  }
  // Reads the text the last pass of the loop left in io_.out, so "report" has to stay last in the
  // list.
  EXPECT_NE(io_.out.find("Exit status: 0 when done; 1 when there is nothing to report"),
            std::string::npos);
  // An option's help wraps under the option's, beside the names.
  io_.out.clear();
  EXPECT_EQ(Run({"import", "--help"}), kExitDone);
  EXPECT_NE(io_.out.find("\n      --force           with --replace, write such rows over their "
                         "records all\n                        the same: the Fingerprint "
                         "column is not looked at, and\n                        a cell a "
                         "spreadsheet seems to have re-typed is stored\n"),
            std::string::npos)
      << io_.out;
  EXPECT_EQ(io_.err, "");
  // Help needs neither the paper nor the date, so asking for it must not look them up.
  EXPECT_EQ(settings_asked_, 0);
}

// Every command tells a value missing after its last option in the same
// words, and takes the value in the option's word as well.
TEST_F(Klasdata, EveryCommandTellsAMissingValueAlike) {
  // The class has a space in its name, to show further down that --class=CLASS 5 takes the rest of
  // its word whole.
  PutSheets(rig_.files, {{"ANNA", "CLASS 5", {{"SUMS", "7"}}}});
  // Each list starts with the command and ends with the option that lacks its value, because the
  // expected message is put together from front() and back().
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"export", "ASSIGN.REC", "--output"},
        {"report", "ASSIGN.REC", "-o"},
        {"report", "ASSIGN.REC", "--student"}}) {
    io_.err.clear();
    EXPECT_EQ(Run(args), kExitTrouble);
    EXPECT_EQ(io_.err, "klasdata: option '" + args.back() + "' needs a value\nTry 'klasdata " +
                           args.front() + " --help'.\n");
  }
  // A short option takes its value in the same word without an equals sign: -oout.csv names
  // out.csv.
  EXPECT_EQ(Run({"export", "ASSIGN.REC", "-oout.csv"}), kExitDone) << io_.err;
  EXPECT_EQ(Run({"report", "ASSIGN.REC", "--output=class.pdf", "--class=CLASS 5"}), kExitDone)
      << io_.err;
  EXPECT_TRUE(io_.files["out.csv"].starts_with("\xEF\xBB\xBFRecord,"));
  EXPECT_TRUE(io_.files["class.pdf"].starts_with("%PDF-"));
  // Only the report looked up the paper and the date.
  EXPECT_EQ(settings_asked_, 1);
}

TEST_F(Klasdata, ExportWritesToStandardOutputOrToTheFileNamed) {
  PutSheets(rig_.files, {{"ANNA", "4B", {}}, {"BERT", "5C", {}}});
  EXPECT_EQ(Run({"export", "ASSIGN.REC"}), kExitDone);
  // A byte-order mark first, which a spreadsheet needs to read UTF-8.
  EXPECT_TRUE(io_.out.starts_with(
      "\xEF\xBB\xBFRecord,Student name,Class,Name of lesson 1,Grade of lesson 1,Name of lesson 2,"))
      << io_.out;
  // Rows end in a carriage return and a line feed, and the record number comes first.
  EXPECT_NE(io_.out.find("\r\n2,BERT,5C,"), std::string::npos);
  // Kept as the measure for the rest of the test: the other ways of exporting must give these same
  // bytes.
  const std::string csv = io_.out;
  io_.out.clear();
  EXPECT_EQ(Run({"export", "--no-bom", "ASSIGN.REC"}), kExitDone);
  // The two exports may differ by the three bytes of the mark and by nothing else.
  EXPECT_EQ("\xEF\xBB\xBF" + io_.out, csv);

  // Four ways to name the output, on either side of the operand. In the last, "--" ends the
  // options, and what follows is an operand.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"export", "-o", "s.csv", "ASSIGN.REC"},
        {"export", "ASSIGN.REC", "--output=s.csv"},
        {"export", "-os.csv", "ASSIGN.REC"},
        {"export", "--output", "s.csv", "--", "ASSIGN.REC"}}) {
    io_.out.clear();
    // Without this, a pass that wrote nothing would find the file of the pass before and succeed.
    io_.files.erase("s.csv");
    EXPECT_EQ(Run(args), kExitDone) << io_.err;
    EXPECT_EQ(io_.files["s.csv"], csv);
    // The count goes to standard output only when the CSV goes to a file. The CSV kept above
    // equals the file, so it holds no such line.
    EXPECT_EQ(io_.out, "2 records of ASSIGN.REC written to s.csv.\n");
  }
  EXPECT_EQ(io_.err, "");
}

TEST_F(Klasdata, ExportAndImportTakeTheSeparatorOfTheTeachersSpreadsheet) {
  // The values hold both a comma and a semicolon, so that each separator shows which cells need
  // quotes: none with the tab, only "4;B" with the semicolon.
  PutSheets(rig_.files, {{"ANNA", "4;B", {{"HALVES, THIRDS", "8,5"}}}});
  EXPECT_EQ(Run({"export", "--separator", "tab", "--no-bom", "ASSIGN.REC"}), kExitDone) << io_.err;
  EXPECT_TRUE(io_.out.starts_with("Record\tStudent name\tClass\t")) << io_.out;
  EXPECT_NE(io_.out.find("\r\n1\tANNA\t4;B\tHALVES, THIRDS\t8,5\t"), std::string::npos) << io_.out;
  EXPECT_EQ(Run({"export", "--separator=;", "-o", "s.csv", "ASSIGN.REC"}), kExitDone) << io_.err;
  EXPECT_NE(io_.files["s.csv"].find("\r\n1;ANNA;\"4;B\";HALVES, THIRDS;8,5;"), std::string::npos)
      << io_.files["s.csv"];

  // Read back as the header shows, or as given: a semicolon given to a CSV
  // of commas reads one column of a name no field has.
  io_.out.clear();
  // No separator is given: the semicolon is told from the header row. The row matches record 1 in
  // full, so it is passed over and not added a second time.
  EXPECT_EQ(Run({"import", "s.csv", "ASSIGN.REC"}), kExitDone) << io_.err;
  EXPECT_EQ(io_.out,
            "ASSIGN.REC: nothing to store; it is as it was.\n"
            "1 record already stored (1): its row was passed over.\n");
  io_.files["c.csv"] = "Student name,Class\r\nBERT,5C\r\n";
  // Split at semicolons, the header is one cell, "Student name,Class", and that whole text is
  // reported as the unknown field of column A.
  EXPECT_EQ(Run({"import", "--separator", ";", "c.csv", "ASSIGN.REC"}), kExitFound);
  EXPECT_EQ(io_.err,
            "klasdata: Nothing was stored in ASSIGN.REC; the CSV has 1 problem:\n"
            "  row 1, column A: \"Student name,Class\" names no field of ASSIGN.REC\n");
}

TEST_F(Klasdata, ImportTellsACsvNotInUtf8AndReadsTheCharacterSetGiven) {
  // Bytes of Windows-1252: C9 is É and 96 an en dash. The literal is split before the B because B
  // is a hexadecimal digit and would be read as part of the escape \x96.
  io_.files["win.csv"] =
      "Student name;Class\r\n\xC9LISE;4\x96"
      "B\r\n";
  EXPECT_EQ(Run({"import", "win.csv", "ASSIGN.REC"}), kExitFound);
  EXPECT_EQ(io_.err,
            "klasdata: Nothing was stored in ASSIGN.REC; the CSV has 1 problem:\n"
            "  this file is not UTF-8: it looks like Windows-1252; save it as CSV UTF-8, or give "
            "--encoding windows-1252\n");
  EXPECT_EQ(Run({"import", "--encoding", "windows-1252", "win.csv", "ASSIGN.REC"}), kExitDone)
      << io_.err;
  EXPECT_EQ(io_.out,
            "ASSIGN.REC: 1 record added (1).\n"
            "1 cell stored with plain stand-ins for characters the code page lacks:\n"
            "  row 2, Class (B): \"4–B\" stored as \"4-B\"\n");
  // É is stored as the single byte 90 of the records' code page. The en dash has no place there
  // and becomes a plain hyphen, which the import reports cell by cell.
  EXPECT_EQ(Records("ASSIGN.REC"), (Sheet{"\x90LISE", "4-B", {}}.Bytes()));

  // Excel's Unicode Text: UTF-16 separated by tabs, read in pieces that
  // split its characters.
  std::string utf16 = "\xFF\xFE";
  for (const char c : std::string("Student name\tClass\r\nBERT\t5C\r\n")) {
    // Each ASCII character becomes two bytes, the low one first, as the mark FF FE announces. The
    // braces matter: with parentheses, c would be taken as a count of zero bytes.
    utf16 += std::string{c, '\0'};
  }
  io_.files["unicode.txt"] = utf16;
  io_.err.clear();
  EXPECT_EQ(Run({"import", "unicode.txt", "ASSIGN.REC"}), kExitFound);
  EXPECT_NE(io_.err.find("the file is UTF-16"), std::string::npos) << io_.err;
  io_.out.clear();
  EXPECT_EQ(Run({"import", "--encoding=utf-16", "unicode.txt", "ASSIGN.REC"}), kExitDone)
      << io_.err;
  // The number in brackets is the record filled: 2, as É LISE's import took record 1.
  EXPECT_EQ(io_.out, "ASSIGN.REC: 1 record added (2).\n");
}

TEST_F(Klasdata, ImportReadsTheWorkbookExportWritesAndRefusesOtherWorkbooksSayingWhy) {
  // A spreadsheet likes to turn 3/4 into a date and 07 into 7. Both must come back from the
  // workbook as the text they were.
  PutSheets(rig_.files, {{"ANNA", "4B", {{"3/4", "07"}}}});
  // The ending .XLSX, in capitals too, makes the export a workbook without --xlsx. The rest of the
  // test reads this file, so a failure here stops it.
  ASSERT_EQ(Run({"export", "ASSIGN.REC", "-o", "Sheets.XLSX"}), kExitDone) << io_.err;
  io_.out.clear();
  // With --replace the row is compared with the record it came from; a value changed on the way
  // would show up here as a record to be written.
  EXPECT_EQ(Run({"import", "--replace", "--dry-run", "Sheets.XLSX", "ASSIGN.REC"}), kExitDone)
      << io_.err;
  EXPECT_EQ(io_.out,
            "ASSIGN.REC: nothing to store; it is as it was.\n"
            "1 record left as it was (1): its row holds nothing new.\n");

  // Under a CSV's name, the workbook is named for what it is.
  io_.files["sheets.csv"] = io_.files["Sheets.XLSX"];
  // The name says CSV, but the contents are looked at as well, and the message tells the teacher
  // what the file really is.
  EXPECT_EQ(Run({"import", "sheets.csv", "ASSIGN.REC"}), kExitFound);
  EXPECT_EQ(io_.err,
            "klasdata: Nothing was stored in ASSIGN.REC; the CSV has 1 problem:\n"
            "  the file is a zip archive, as a workbook is, not CSV: give a workbook a name that "
            "ends in .xlsx\n");
  // These are refused by their names alone, whatever they hold, and with the status for trouble,
  // as no data was checked.
  for (const std::string name : {"sheets.ods", "OLD.XLS"}) {
    io_.files[name] = "whatever";
    io_.err.clear();
    EXPECT_EQ(Run({"import", name, "ASSIGN.REC"}), kExitTrouble);
    EXPECT_EQ(io_.err, "klasdata: import reads CSV and .xlsx workbooks: save " + name +
                           " as .xlsx (Excel 2007-365) or as CSV UTF-8\n");
  }
  // A workbook that is none stores nothing.
  io_.files["broken.xlsx"] = "Student name\r\nBERT\r\n";
  io_.err.clear();
  EXPECT_EQ(Run({"import", "broken.xlsx", "ASSIGN.REC"}), kExitTrouble);
  EXPECT_TRUE(io_.err.starts_with("klasdata: the workbook cannot be read: it is no zip archive"))
      << io_.err;
  EXPECT_EQ(Records("ASSIGN.REC"), (Sheet{"ANNA", "4B", {{"3/4", "07"}}}.Bytes()));
}

TEST_F(Klasdata, AFileInAnotherFolderIsReachedThroughThatFolder) {
  io_.files["backup/old"] = "";  // the folder
  PutTestRecords(rig_.files, {Sample("CARLOS")});
  // "-o -" means standard output. The message repeats the path as it was typed, although the file
  // is sought from within the folder that was entered.
  EXPECT_EQ(Run({"export", "--tests", "backup/old/copy.rec", "-o", "-"}), kExitTrouble);
  EXPECT_EQ(io_.err, "klasdata: Cannot read backup/old/copy.rec: No such file or directory\n");
  EXPECT_EQ(io_.entered, "backup/old");
  io_.err.clear();
  // Cleared so that the next check can only pass if the second run enters the folder itself.
  io_.entered.clear();
  EXPECT_EQ(Run({"export", "backup/old/TESTS.REC"}), kExitDone) << io_.err;
  EXPECT_EQ(io_.entered, "backup/old");
  EXPECT_TRUE(io_.out.starts_with("\xEF\xBB\xBFRecord,Student name,Date,")) << io_.out;
  EXPECT_EQ(Run({"check", "/nowhere/TESTS.REC"}), kExitTrouble);
  EXPECT_NE(io_.err.find("Cannot enter the folder /nowhere"), std::string::npos) << io_.err;
}

TEST_F(Klasdata, AMissingFileIsAFailureForExportAndCheckAndIsNotMade) {
  for (const std::string command : {"export", "check"}) {
    io_.err.clear();
    EXPECT_EQ(Run({command, "TESTS.REC"}), kExitTrouble);
    EXPECT_EQ(io_.err, "klasdata: Cannot read TESTS.REC: No such file or directory\n");
    // Opening a file to read it must not leave an empty one behind.
    EXPECT_FALSE(rig_.files.exists("TESTS.REC"));
  }
}

TEST_F(Klasdata, ImportSaysWhatItStoredOrWhyItStoredNothing) {
  PutSheets(rig_.files, {{"ANNA", "4B", {}}});
  // Standard input, which the operand "-" stands for.
  io_.input = "Student name,Class\r\nBERT,5C\r\n";
  EXPECT_EQ(Run({"import", "-", "ASSIGN.REC"}), kExitDone);
  EXPECT_EQ(io_.out, "ASSIGN.REC: 1 record added (2).\n");
  EXPECT_EQ(io_.err, "");
  // The new record comes straight after ANNA's, whose bytes stay as they were.
  EXPECT_EQ(Records("ASSIGN.REC"),
            (Sheet{"ANNA", "4B", {}}.Bytes() + Sheet{"BERT", "5C", {}}.Bytes()));

  io_.out.clear();
  io_.files["bad.csv"] = "Student name,Colour\r\nCARL,red\r\n";
  EXPECT_EQ(Run({"import", "bad.csv", "ASSIGN.REC"}), kExitFound);
  // The place is given as a spreadsheet shows it: the header is row 1 and the second column is B.
  EXPECT_EQ(io_.err,
            "klasdata: Nothing was stored in ASSIGN.REC; the CSV has 1 problem:\n"
            "  row 1, column B: \"Colour\" names no field of ASSIGN.REC\n");
  EXPECT_EQ(io_.out, "");

  // A refused CSV makes no record file.
  io_.err.clear();
  EXPECT_EQ(Run({"import", "bad.csv", "TESTS.REC"}), kExitFound);
  EXPECT_FALSE(rig_.files.exists("TESTS.REC"));

  io_.err.clear();
  EXPECT_EQ(Run({"import", "missing.csv", "ASSIGN.REC"}), kExitTrouble);
  EXPECT_EQ(io_.err,
            "klasdata: Cannot read missing.csv: No such file or directory\n"
            "Nothing was stored in ASSIGN.REC.\n");

  io_.err.clear();
  rig_.files.FailOpens("ASSIGN.REC", 1);
  EXPECT_EQ(Run({"import", "-", "ASSIGN.REC"}), kExitTrouble);
  // The CSV is fine this time and the record file cannot be opened. The message still ends by
  // saying that nothing was stored.
  EXPECT_EQ(io_.err, "klasdata: Permission denied\nNothing was stored in ASSIGN.REC.\n");
  // Two records, ANNA and the BERT of the first import: none of the failed imports has added to
  // them.
  EXPECT_EQ(rig_.files["ASSIGN.REC"].size(), 2u * 1037u);
}

TEST_F(Klasdata, ImportStopsPastTheLastRowARecordFileHolds) {
  std::string csv = "Student name\r\n";
  // The header is row 1, so student S9999 stands in row 10000 and S10000, the first too many, in
  // row 10001, the row named in the message.
  for (int row = 1; row <= 10000; ++row) {
    csv += "S" + std::to_string(row) + "\r\n";
  }
  io_.input = csv;
  EXPECT_EQ(Run({"import", "-", "ASSIGN.REC"}), kExitTrouble);
  EXPECT_EQ(io_.err,
            "klasdata: row 10001: the CSV holds more than 9999 rows of records, and a record "
            "file holds no more\nNothing was stored in ASSIGN.REC.\n");
  // The rows before the limit are not stored either: the import stores all of them or none.
  EXPECT_FALSE(rig_.files.exists("ASSIGN.REC"));
}

TEST_F(Klasdata, OutsideTextInAMessageHasItsControlsEscaped) {
  // A header cell that would retitle the window and clear the screen, and
  // one that would turn the line around.
  io_.input = "Student name,\x1B]0;TITLE\x07\x1B[2J,\u202Eevil\r\nX,,\r\n";
  EXPECT_EQ(Run({"import", "-", "ASSIGN.REC"}), kExitFound);
  // The doubled backslashes stand for single ones in the output: the control is spelled out as the
  // four visible characters \x1B.
  EXPECT_EQ(io_.err,
            "klasdata: Nothing was stored in ASSIGN.REC; the CSV has 2 problems:\n"
            "  row 1, column B: \"\\x1B]0;TITLE\\x07\\x1B[2J\" names no field of ASSIGN.REC\n"
            "  row 1, column C: \"\\u202Eevil\" names no field of ASSIGN.REC\n");
  io_.err.clear();
  EXPECT_EQ(Run({"export", "\x1B[2J.REC"}), kExitTrouble);
  // Here the control comes from a file name on the command line. Only the absence of the raw
  // escape byte is checked, not the wording.
  EXPECT_EQ(io_.err.find('\x1B'), std::string::npos) << io_.err;
  // A copy of a record file under a hostile name.
  PutSheets(rig_.files, {{"ANNA", "4B", {}}});
  rig_.files["\x1B]0;X\x07.rec"] = rig_.files["ASSIGN.REC"];
  io_.out.clear();
  // The name tells no kind, so --sheets has to give it.
  EXPECT_EQ(Run({"check", "--sheets", "\x1B]0;X\x07.rec"}), kExitDone) << io_.err;
  EXPECT_EQ(io_.out,
            "\\x1B]0;X\\x07.rec: 1037 bytes, 1 record of 1037 bytes, 1 occupied.\n"
            "Nothing found: the file is sound.\n");
}

TEST_F(Klasdata, AWorkbookGoesToAFileOnly) {
  PutSheets(rig_.files, {{"ANNA", "4B", {}}});
  // Without -o the workbook would go to standard output; the command refuses that as a mistake in
  // its use and writes nothing there.
  EXPECT_EQ(Run({"export", "--xlsx", "ASSIGN.REC"}), kExitTrouble);
  EXPECT_EQ(io_.err,
            "klasdata: a workbook is written to a file: give -o OUT.xlsx\n"
            "Try 'klasdata export --help'.\n");
  EXPECT_EQ(io_.out, "");
}

TEST(ToolIo, ReadAllAndWriteAllGoThroughThePiecesAndTheFreshFile) {
  FakeToolIo io;
  const std::string text = "a text longer than one piece of the fake's reading";
  // The content is checked under the final name, which the text must have reached once the writing
  // is finished.
  ASSERT_TRUE(io.WriteAll("out.txt", text).ok());
  EXPECT_EQ(io.files["out.txt"], text);
  auto read = io.ReadAll("out.txt", 1000);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), text);
  // The second argument is a limit in bytes. The text has 50, so a limit of 10 gives an error, not
  // the first 10 bytes.
  EXPECT_FALSE(io.ReadAll("out.txt", 10).ok());
}

TEST_F(Klasdata, ImportIntoAFileOfAnotherNameTakesTheKindGiven) {
  io_.input = "Student name,Date\r\nCARLOS,1/2/91\r\n";
  // The kind comes from --tests, as copy.rec tells none, and the missing file is made by the
  // import.
  EXPECT_EQ(Run({"import", "--tests", "-", "copy.rec"}), kExitDone) << io_.err;
  EXPECT_EQ(io_.out, "copy.rec: 1 record added (1).\n");
  EXPECT_EQ(Records("copy.rec").size(), 275u);
  // A test record begins with the name in 23 bytes and the date in 10, which makes the 33
  // compared; the whole record has 275.
  EXPECT_EQ(Records("copy.rec").substr(0, 33), Pad("CARLOS", 23) + Pad("1/2/91", 10));
}

TEST_F(Klasdata, CheckTellsASoundFileFromOneWithFindings) {
  PutSheets(rig_.files, {{"ANNA", "4B", {}}});
  EXPECT_EQ(Run({"check", "ASSIGN.REC"}), kExitDone);
  EXPECT_EQ(io_.out,
            "ASSIGN.REC: 1037 bytes, 1 record of 1037 bytes, 1 occupied.\n"
            "Nothing found: the file is sound.\n");
  io_.out.clear();
  // Grows the file to three records with zero bytes, so records 2 and 3 are empty. BERT, added at
  // the end, becomes record 4, and 4 * 1037 gives the 4148 bytes reported.
  rig_.files["ASSIGN.REC"].resize(1037 * 3, 0);
  const std::string bert = Sheet{"BERT", "5C", {}}.Bytes();
  rig_.files["ASSIGN.REC"].insert(rig_.files["ASSIGN.REC"].end(), bert.begin(), bert.end());
  EXPECT_EQ(Run({"check", "ASSIGN.REC"}), kExitFound);
  // Only record 4 is a finding. The empty records are not listed themselves; the first of them is
  // named as the one that stops the lookup.
  EXPECT_EQ(io_.out,
            "ASSIGN.REC: 4148 bytes, 4 records of 1037 bytes, 2 occupied.\n"
            "  Record 4 lies after the empty record 2: a lookup stops at the first empty "
            "record, so it never finds it.\n");
  EXPECT_EQ(io_.err, "");
}

// A disk that fails to read record 2: export writes the others and names it
// on standard error, check names it; both exit with 1. A new record cut
// short before its first bytes is harmless: check exits with 0 for it.
TEST_F(Klasdata, UnreadableRecordsAreNamedAndAnUnfinishedOneIsHarmless) {
  PutSheets(rig_.files, {{"ANNA", "4B", {}}, {"BERT", "5C", {}}, {"CARL", "6D", {}}});
  // Record 2 takes bytes 1037 to 2073, so the damage lies inside it, past its beginning. One bad
  // spot is enough to lose the whole record, but not its neighbours.
  rig_.files.MakeUnreadable("ASSIGN.REC", 1037 + 100, 1037 + 101);
  EXPECT_EQ(Run({"export", "ASSIGN.REC"}), kExitFound);
  EXPECT_NE(io_.out.find("\r\n1,ANNA,4B"), std::string::npos) << io_.out;
  EXPECT_EQ(io_.out.find("BERT"), std::string::npos) << io_.out;
  // CARL keeps the number 3: the record left out does not move the later ones up.
  EXPECT_NE(io_.out.find("\r\n3,CARL,6D"), std::string::npos) << io_.out;
  EXPECT_EQ(io_.err,
            "klasdata: record 2 of ASSIGN.REC could not be read (a disk read error) and is left "
            "out of the export.\n");
  io_.out.clear();
  io_.err.clear();
  EXPECT_EQ(Run({"check", "ASSIGN.REC"}), kExitFound);
  EXPECT_NE(io_.out.find("  Record 2 is not readable: the disk failed to read it."),
            std::string::npos)
      << io_.out;

  // A second set of files, because ASSIGN.REC in the fixture's own set has been made unreadable.
  Rig fresh;
  PutSheets(fresh.files, {{"ANNA", "4B", {}}, {"BERT", "5C", {}}});
  // Zeroes just the first four bytes of record 2, here the letters of BERT, and leaves the rest,
  // class included, as a store cut short would.
  std::fill_n(fresh.files["ASSIGN.REC"].begin() + 1037, 4, 0);
  FakeToolIo io;
  // The leftover is described but does not count as damage, so the status is kExitDone and the
  // last line says "Nothing else found".
  EXPECT_EQ(Run({"check", "ASSIGN.REC"}, io, fresh.files), kExitDone) << io.out;
  EXPECT_EQ(io.out,
            "ASSIGN.REC: 2074 bytes, 2 records of 1037 bytes, 1 occupied.\n"
            "  Record 2 is an unfinished new record: its store was cut short before its first "
            "four bytes, so it was never reported as stored and reads as empty. This is "
            "harmless: the next new record takes its place.\n"
            "Nothing else found: the file is sound.\n");
}

}  // namespace
}  // namespace klas::testing
