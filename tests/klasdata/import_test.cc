// Importing CSV rows into a record file: where each row goes, what a
// spreadsheet's CSV becomes, and the rows refused with nothing written.
#include "klasdata/import.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include "assign/program.h"
#include "exam/program.h"
#include "klasdata/export.h"
#include "tests/assign/sheet.h"
#include "tests/exam/test_record.h"
#include "tests/support/case_name.h"
#include "tests/support/faulty_files.h"
#include "tests/support/power_cut.h"

namespace klas::testing {
namespace {

// The helpers below use this as their default program, so a test that names no program works on
// ASSIGN.REC.
const RecordProgram& Sheets() {
  return AssignmentProgram();
}

// Built from iterators rather than from a C string, so the zero bytes of an emptied record stay in
// the text and count in comparisons.
std::string Text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// `files` is the Files interface and not FakeFiles, so the helper runs on a rig's files and also
// on the FaultyFiles wrapped round them. Default options refuse long values, pass over the Record
// column and do write, as the tests that give none show.
Imported Import(Files& files, const std::string& csv, const ImportOptions& options = {},
                const RecordProgram& program = Sheets()) {
  return ImportRecords(files, program.record_files(), program.layout, csv, options);
}

// Every line told, one a line.
std::string Told(const Imported& imported) {
  // Each line gets its own newline, so a search for a line together with its newline cannot match
  // the beginning of a longer one.
  std::string told;
  for (const std::string& line : imported.lines) {
    told += line + "\n";
  }
  return told;
}

// A failed export is recorded with EXPECT, since ASSERT returns without a value and cannot be used
// in a function that gives a string. The caller then goes on with an empty CSV.
std::string Export(FakeFiles& files, const RecordProgram& program = Sheets()) {
  auto exported = ExportRecordFile(files, program.record_files(), program.layout);
  EXPECT_TRUE(exported.ok()) << exported.status().message();
  return exported.ok() ? exported.value().csv : "";
}

// The changes made without the record file's lock, one a line: none may be.
std::string UnlockedChanges(const FakeFiles& files) {
  // The changes are joined as text rather than counted, so a failed comparison with "" prints the
  // very changes made outside the lock.
  std::string unlocked;
  for (const std::string& change : files.ChangesWithoutLock("ASSIGN.REC", "ASSIGN.UND")) {
    unlocked += change + "\n";
  }
  return unlocked;
}

const ImportOptions kReplace{LongValues::kRefuse, RecordNumbers::kReplace, Writing::kStore};

// The three sheets differ in name, lesson and grade, so a record written in the wrong place
// changes the bytes of the file.
const Sheet kAnna{"ANNA", "4B", {{"FRACTIONS", "A+"}}};
const Sheet kBert{"BERT", "4B", {{"READING", "B"}}};
const Sheet kCarl{"CARL", "5C", {{"MAPS", "C-"}}};

TEST(ImportReplace, AnEditedExportChangesItsRecordInPlaceAndAddsTheNewRow) {
  Rig rig;
  PutSheets(rig.files, {kAnna, kBert, kCarl});
  // The exported rows carry the record numbers 1 to 3 in their first cell, and by these kReplace
  // finds the record a row belongs to.
  std::string csv = Export(rig.files);
  // In the spreadsheet: Bert's grade corrected, a row added at the end.
  const std::size_t bert = csv.find("2,BERT,4B,READING,");
  ASSERT_NE(bert, std::string::npos);
  // The search starts at Bert's row and needs a comma on both sides of the B, so it passes over
  // the "4B," of his class and lands on the grade.
  csv.replace(csv.find(",B,", bert), 3, ",B+,");
  // A row is the record number, name, class, 34 lesson names and 34 grades. From lesson name 1, 34
  // commas lead to grade 1, and 33 more reach grade 34. The first cell is empty, which asks for a
  // new record.
  csv += ",DORA,5C,SPELLING" + std::string(34, ',') + "A" + std::string(33, ',') + "\r\n";

  const Imported imported = Import(rig.files, csv, kReplace);
  ASSERT_EQ(imported.outcome, Imported::Outcome::kStored) << Told(imported);
  Sheet corrected = kBert;
  corrected.lessons[0].second = "B+";
  const Sheet dora{"DORA", "5C", {{"SPELLING", "A"}}};
  // The whole file is compared, so this also covers what has to stay as it was, Anna and Carl, and
  // that nothing follows Dora in record 4.
  EXPECT_EQ(Text(rig.files["ASSIGN.REC"]),
            kAnna.Bytes() + corrected.Bytes() + kCarl.Bytes() + dora.Bytes());
  EXPECT_EQ(Told(imported),
            "ASSIGN.REC: 1 record added (4), 1 changed in place (2).\n"
            "2 records left as they were (1 and 3): their rows hold nothing new.\n");
  // Bert's change in place goes through the undo file, so the import has to remove that file and
  // let go of its lock before it ends.
  EXPECT_FALSE(rig.files.exists("ASSIGN.UND"));
  EXPECT_EQ(rig.files.locks_held(), 0);

  // The same CSV again adds Dora once more (her row has no number yet) and
  // changes nothing else.
  const Imported again = Import(rig.files, csv, kReplace);
  // Bert's row now equals record 2, so the line has no "changed in place" part; Dora's second copy
  // goes after record 4.
  EXPECT_EQ(again.lines.front(), "ASSIGN.REC: 1 record added (5).");
}

TEST(ImportReplace, ColumnsLeftOutKeepTheirValuesInARecordWrittenOver) {
  Rig rig;
  PutSheets(rig.files, {kAnna, kBert});
  // Row 2 has a record number and row 3 has none. For the first, a column left out means "keep
  // what is stored"; for the second it means "blank".
  const Imported imported = Import(rig.files, "Record,Class\r\n2,6A\r\n,7B\r\n", kReplace);
  ASSERT_EQ(imported.outcome, Imported::Outcome::kStored) << Told(imported);
  Sheet moved = kBert;
  moved.klass = "6A";
  // The new record has only its class: every other field is blank.
  EXPECT_EQ(Text(rig.files["ASSIGN.REC"]),
            (kAnna.Bytes() + moved.Bytes() + Sheet{"", "7B", {}}.Bytes()));
}

// Without kReplace the 1 does not lead to Anna's record, and "not a number" is no error, though a
// cell like it is refused under kReplace in the table below.
TEST(ImportWithoutReplace, TheRecordColumnIsPassedOverAndEveryRowIsNew) {
  Rig rig;
  PutSheets(rig.files, {kAnna});
  const Imported imported =
      Import(rig.files, "Record,Student name,Class\r\n1,BERT,4B\r\nnot a number,CARL,5C\r\n");
  ASSERT_EQ(imported.outcome, Imported::Outcome::kStored) << Told(imported);
  EXPECT_EQ(Text(rig.files["ASSIGN.REC"]),
            (kAnna.Bytes() + Sheet{"BERT", "4B", {}}.Bytes() + Sheet{"CARL", "5C", {}}.Bytes()));
  EXPECT_EQ(imported.lines.front(), "ASSIGN.REC: 2 records added (2 and 3).");
}

TEST(Import, NewRowsFillTheGapsFirstAsTheSaveMenuDoes) {
  Rig rig;
  PutSheets(rig.files, {kAnna, kBert, kCarl, kAnna});
  // A reference and not a copy, so the checks after the import read what it wrote.
  auto& data = rig.files["ASSIGN.REC"];
  // Records 2 and 4 emptied: never written, and torn.
  std::fill(data.begin() + 1037, data.begin() + 2 * 1037, 0);
  // Record n begins at (n - 1) * 1037, so record 4 at 3111. Four zero bytes are enough: a record
  // counts as empty when its first four bytes, the start of the name, read as the number 0,
  // whatever the rest still holds.
  std::fill(data.begin() + 3 * 1037, data.begin() + 3 * 1037 + 4, 0);
  const Imported imported = Import(rig.files, "Student name\r\nE1\r\nE2\r\nE3\r\n");
  ASSERT_EQ(imported.outcome, Imported::Outcome::kStored) << Told(imported);
  EXPECT_EQ(imported.lines.front(), "ASSIGN.REC: 3 records added (2, 4 and 5).");
  EXPECT_EQ(Text(data).substr(1037, 20), Pad("E1", 20));
  // The rows go in CSV order: E1 to record 2, E2 to 4, E3 past the old end as 5. Comparing up to
  // the end of the file also shows that nothing of the old sheet is left in record 4.
  EXPECT_EQ(Text(data).substr(3 * 1037),
            (Sheet{"E2", "", {}}.Bytes() + Sheet{"E3", "", {}}.Bytes()));
}

TEST(Import, ASpreadsheetsCsvImportsAsItShows) {
  Rig rig;
  // A byte-order mark, CR LF, columns moved and named in other letters, a
  // quoted comma, quote and line break, a blank line and a row of empty
  // cells, a short row, accented letters and box-drawing glyphs.
  const std::string csv =
      "\xEF\xBB\xBF"
      "class,STUDENT NAME, Name of lesson 1 ,Grade of lesson 1\r\n"
      "4B,ÅSA BERG,\"Fractions, halves\",A+\r\n"
      "\r\n"
      "\"5C\",\"BERT\r\nJONES\",\"Say \"\"hi\"\"\",\r\n"
      ",,,\r\n"
      "╔═╗,Élise\r\n";
  // Column names are matched without regard to case or to blanks around them, so " Name of lesson
  // 1 " still finds its field.
  const Imported imported = Import(rig.files, csv);
  ASSERT_EQ(imported.outcome, Imported::Outcome::kStored) << Told(imported);
  // The blank line and the row ",,," take no record, so the rows around them get 1, 2 and 3
  // without a gap.
  EXPECT_EQ(Told(imported),
            "ASSIGN.REC: 3 records added (1 to 3).\n"
            "2 empty rows passed over.\n");
  // The expected bytes are in the code page: Å is 8F, É is 90, and the box glyphs are C9 CD BB.
  // The line break inside the quoted name becomes one space. The last row is short, so its lesson
  // cells stay blank.
  EXPECT_EQ(Text(rig.files["ASSIGN.REC"]),
            (Sheet{"\x8FSA BERG", "4B", {{"Fractions, halves", "A+"}}}.Bytes() +
             Sheet{"BERT JONES", "5C", {{"Say \"hi\"", ""}}}.Bytes() +
             Sheet{"\x90lise", "\xC9\xCD\xBB", {}}.Bytes()));
}

// The name has 23 characters and keeps 20, the grade has 6 and keeps 5. Without kCut, values this
// long refuse the whole CSV.
TEST(Import, LongValuesAreCutWhenAsked) {
  Rig rig;
  const ImportOptions cut{LongValues::kCut, RecordNumbers::kIgnore, Writing::kStore};
  const Imported imported = Import(
      rig.files, "Student name,Grade of lesson 1\r\nA NAME OF TWENTY-FIVE C,A+++++\r\n", cut);
  ASSERT_EQ(imported.outcome, Imported::Outcome::kStored) << Told(imported);
  EXPECT_EQ(Text(rig.files["ASSIGN.REC"]),
            (Sheet{"A NAME OF TWENTY-FIV", "", {{"", "A++++"}}}.Bytes()));
  EXPECT_EQ(imported.lines.at(1), "2 values cut at the width of their field.");
}

TEST(Import, ADryRunSaysWhereRowsWouldGoAndWritesNothing) {
  Rig rig;
  const Imported into_missing =
      Import(rig.files, "Student name\r\nANNA\r\n",
             {LongValues::kRefuse, RecordNumbers::kIgnore, Writing::kDryRun});
  // A dry run ends as kStored too: the outcome says that the rows could be stored, and only the
  // message tells that they were not.
  ASSERT_EQ(into_missing.outcome, Imported::Outcome::kStored) << Told(into_missing);
  EXPECT_EQ(into_missing.lines.front(),
            "ASSIGN.REC: 1 record would be added (1); nothing was written (a dry run).");
  // A missing file counts as one without records, so the row would be record 1, yet the file must
  // not be made. This has to be checked before PutSheets makes it.
  EXPECT_FALSE(rig.files.exists("ASSIGN.REC"));

  PutSheets(rig.files, {kAnna, kBert});
  const std::string before = Text(rig.files["ASSIGN.REC"]);
  const Imported dry = Import(rig.files, "Record,Class\r\n2,9Z\r\n,X\r\n",
                              {LongValues::kRefuse, RecordNumbers::kReplace, Writing::kDryRun});
  EXPECT_EQ(dry.lines.front(),
            "ASSIGN.REC: 1 record would be added (3), 1 would be changed in place (2); nothing "
            "was written (a dry run).");
  EXPECT_EQ(Text(rig.files["ASSIGN.REC"]), before);
}

TEST(Import, TestRecordsGoIntoTheirOwnLayout) {
  Rig rig;
  const TestRecord carlos = Sample("CARLOS DIAZ");
  PutTestRecords(rig.files, {carlos});
  const std::string csv = Export(rig.files, TestProgram());
  Rig other;
  PutTestRecords(other.files, {Sample("DORA")});
  // The empty options leave record numbers unused, so Carlos, who is record 1 in the first file,
  // goes after Dora and not over her.
  const Imported imported = Import(other.files, csv, {}, TestProgram());
  ASSERT_EQ(imported.outcome, Imported::Outcome::kStored) << Told(imported);
  EXPECT_EQ(Text(other.files["TESTS.REC"]), Sample("DORA").Bytes() + carlos.Bytes());
}

// A refused CSV: the problem it names, and nothing written.
struct Refusal {
  std::string what;
  std::string csv;
  std::string told;  // a line of the message, without its indent
  // Only the cases about record numbers set this, since without kReplace the Record column is
  // passed over and cannot be wrong.
  ImportOptions options = {};
};

class RefusedRows : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedRows, NameTheirRowAndColumnAndStoreNothing) {
  Rig rig;
  // The blank sheet only holds the place of record 2 until it is zeroed below. The table leans on
  // this file: record 2 is empty, and record 9 lies past the end of 3 records.
  PutSheets(rig.files, {kAnna, {"", "", {}}, kCarl});
  auto& data = rig.files["ASSIGN.REC"];
  std::fill(data.begin() + 1037, data.begin() + 2 * 1037, 0);  // record 2 is empty
  const std::string before = Text(data);
  // Rows that could be stored come before and after the bad one.
  const Imported imported = Import(rig.files, GetParam().csv, GetParam().options);
  ASSERT_EQ(imported.outcome, Imported::Outcome::kRefused) << Told(imported);
  EXPECT_TRUE(imported.lines.front().starts_with("Nothing was stored in ASSIGN.REC; the CSV has "))
      << Told(imported);
  // The two spaces before and the newline after make this a whole line of the message, so a text
  // that is only the beginning of a longer line does not pass.
  EXPECT_NE(Told(imported).find("  " + GetParam().told + "\n"), std::string::npos)
      << Told(imported);
  // `data` is the live file. If the row "OK,4B" were stored before the 21 character name after it
  // was found too long, it would show here.
  EXPECT_EQ(Text(data), before);
  EXPECT_FALSE(rig.files.exists("ASSIGN.UND"));
  EXPECT_EQ(rig.files.locks_held(), 0);
}

const ImportOptions kDryReplace{LongValues::kRefuse, RecordNumbers::kReplace, Writing::kDryRun};

// The header is row 1, so the first row of data is row 2, and columns go by letter. In "two rows
// for one record" the new row in between counts as well: " 3 " stands in row 4, is read as 3
// without its blanks, and clashes with row 2.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedRows,
    ::testing::Values(
        Refusal{"unknown column", "Student name,Colour\r\nX,red\r\n",
                "row 1, column B: \"Colour\" names no field of ASSIGN.REC"},
        Refusal{"test record column in a sheet file", "Student name,Date\r\nX,1/2\r\n",
                "row 1, column B: \"Date\" names no field of ASSIGN.REC"},
        Refusal{"column named twice", "Class,Student name,CLASS\r\nX,Y,Z\r\n",
                "row 1, column C: \"CLASS\" names the same column as column A"},
        Refusal{"first row is data", "ANNA,4B\r\n",
                "row 1, column A: \"ANNA\" names no field of ASSIGN.REC"},
        Refusal{"header names only the record", "Record\r\n1\r\n",
                "row 1: the first row must name the columns, and it names no field of "
                "ASSIGN.REC"},
        Refusal{"no rows at all", "",
                "the CSV holds no rows, not even the first one naming the columns"},
        Refusal{"value longer than its field",
                "Student name,Class\r\nOK,4B\r\nTWENTY-ONE CHARACTERS,4B\r\nOK,4B\r\n",
                "row 3, column A (Student name): 21 characters, and the field holds 20 (--cut "
                "cuts such values)"},
        Refusal{"grade longer than its field", "Grade of lesson 34,Student name\r\nA+++++,X\r\n",
                "row 2, column A (Grade of lesson 34): 6 characters, and the field holds 5 "
                "(--cut cuts such values)"},
        Refusal{"character outside the code page", "Student name,Class\r\nX,4B\r\nY,☃\r\n",
                "row 3, column B (Class): it holds \"☃\" (U+2603), which the code page has no "
                "character for"},
        Refusal{"a tab", "Student name\r\n\"A\tB\"\r\n",
                "row 2, column A (Student name): it holds a tab (U+0009), which the code page "
                "has no character for"},
        Refusal{"text in another encoding", "Student name\r\nJos\xE9\r\n",
                "row 2, column A (Student name): its text is not UTF-8 (save the spreadsheet as "
                "CSV in UTF-8)"},
        Refusal{"value beyond the named columns", "Student name,Class\r\nX,4B,extra\r\n",
                "row 2, column C: a value in a column the first row does not name"},
        Refusal{"value under a column without a name", "Student name,,Class\r\nX,y,4B\r\n",
                "row 2, column B: a value in a column the first row does not name"},
        Refusal{"broken quotes", "Student name\r\nX\r\n\"Y\"Z\r\n",
                "row 3: the quotes do not pair up (a quote inside a cell that does not start "
                "with one, text after a closing quote, or a quoted cell never closed)"},
        Refusal{"record number that is not one", "Record,Student name\r\n1,X\r\nfirst,Y\r\n",
                "row 3, column A (Record): \"first\" is not a record number (records count "
                "from 1)",
                kReplace},
        Refusal{"record number zero", "Student name,Record\r\nX,0\r\n",
                "row 2, column B (Record): \"0\" is not a record number (records count from 1)",
                kReplace},
        Refusal{"replacing an empty record", "Record,Student name\r\n1,X\r\n2,Y\r\n",
                "row 3, column A (Record): record 2 is empty: only a stored record is written "
                "over",
                kReplace},
        Refusal{"replacing a record past the end", "Record,Student name\r\n9,X\r\n",
                "row 2, column A (Record): record 9 lies past the end of ASSIGN.REC, which "
                "holds 3 records",
                kReplace},
        Refusal{"two rows for one record", "Record,Student name\r\n3,X\r\n,NEW\r\n 3 ,Y\r\n",
                "row 4, column A (Record): record 3 is named by row 2 too", kReplace},
        Refusal{"dry run refuses as the import does", "Record,Student name\r\n2,Y\r\n",
                "row 2, column A (Record): record 2 is empty: only a stored record is written "
                "over",
                kDryReplace}),
    CaseName<Refusal>);

TEST(Import, RowsBeyondTheLastEmptyPlaceRefuseTheWholeCsv) {
  Rig rig;
  // Records 1 to 9998 taken: one place is left, for the first of two rows.
  auto& data = rig.files["ASSIGN.REC"];
  const std::string sheet = kAnna.Bytes();
  for (int n = 0; n < 9998; ++n) {
    data.insert(data.end(), sheet.begin(), sheet.end());
  }
  const std::size_t before = data.size();
  const Imported imported = Import(rig.files, "Student name\r\nFITS\r\nDOES NOT\r\n");
  ASSERT_EQ(imported.outcome, Imported::Outcome::kRefused) << Told(imported);
  // The first line is the heading, hence at(1). FITS is row 2 of the CSV, so the row left without
  // a place is row 3.
  EXPECT_EQ(imported.lines.at(1),
            "  row 3: no empty record is left for it (ASSIGN.REC has room for records 1 to "
            "9999)");
  // The file keeps its 9998 * 1037 = 10367926 bytes, so FITS was not stored either, although
  // record 9999 was open to it.
  EXPECT_EQ(data.size(), before);
}

TEST(Import, EveryWriteHappensUnderTheRecordFilesLock) {
  Rig rig;
  PutSheets(rig.files, {kAnna, kBert});
  const Imported imported =
      Import(rig.files, "Record,Student name\r\n1,ANNE\r\n,NEW\r\n", kReplace);
  ASSERT_EQ(imported.outcome, Imported::Outcome::kStored) << Told(imported);
  // A change through the undo file and a new record: writes, a reserve and
  // the undo file's removal.
  EXPECT_GE(rig.files.changes().size(), 4u);
  // An empty list of unlocked changes says something only if changes were made, which the count
  // above makes sure of.
  EXPECT_EQ(UnlockedChanges(rig.files), "");
  EXPECT_EQ(rig.files.locks_held(), 0);
}

using Bytes = std::vector<std::uint8_t>;

// An import of one change and two new records with each file operation
// struck in turn: failed, or the power cut there. Whatever happens, the rows
// stored are the first ones, every record is whole, and a failure says which
// rows were stored and which row failed.
TEST(ImportUnderFaults, StoresTheFirstRowsWholeAndSaysSo) {
  // One row goes over record 2 and two are new, so the faults strike both ways of storing a row:
  // through the undo file and at the end of the file.
  const std::string csv = "Record,Student name,Class\r\n2,BERT,6A\r\n,DORA,1A\r\n,EMIL,2B\r\n";
  const std::string original = kAnna.Bytes() + kBert.Bytes();
  // The file after the first 0, 1, 2 and 3 rows are stored.
  Sheet bert = kBert;
  bert.klass = "6A";
  // The index is the number of rows stored; the place where the file is found here later picks the
  // message from `told`.
  const std::vector<std::string> after{
      original,
      kAnna.Bytes() + bert.Bytes(),
      kAnna.Bytes() + bert.Bytes() + Sheet{"DORA", "1A", {}}.Bytes(),
      kAnna.Bytes() + bert.Bytes() + Sheet{"DORA", "1A", {}}.Bytes() +
          Sheet{"EMIL", "2B", {}}.Bytes(),
  };
  // There is no entry for 3 rows, since an import that failed must not have stored them all. Row
  // numbers count the header: with one row stored, the failing row is row 3 and one more follows
  // it.
  const std::vector<std::string> told{
      "Nothing was stored in ASSIGN.REC.\n",
      "ASSIGN.REC keeps the 1 row stored before it: 1 record changed in place (2).\n"
      "Row 3 and the 1 row after it were not stored;",
      "ASSIGN.REC keeps the 2 rows stored before it: 1 record added (3), 1 changed in place "
      "(2).\nRow 4 and the 0 rows after it were not stored;",
  };
  int failures = 0, crashes = 0, power_cuts = 0;
  // One import struck at operation `at`; with a power cut there, the files
  // are then left as `survives` chooses. False once `at` is past the end.
  std::function<bool(Fault::Kind, int, const std::vector<bool>*)> run =
      [&](Fault::Kind kind, int at, const std::vector<bool>* survives) {
        // Every strike gets a rig of its own, so none starts from what an earlier one left, and a
        // replay of the same operation arrives at the same state.
        Rig rig;
        rig.files["ASSIGN.REC"].assign(original.begin(), original.end());
        // Puts the two original records on disk for good. Otherwise a power cut could lose them
        // too, and no entry of `after` would match.
        rig.files.SyncAll();
        FaultyFiles faulty(rig.files, Fault{kind, at, ENOSPC, 0});
        // Stays empty when Crash is thrown out of the import; this is how the code below tells a
        // power cut from a failure the import returned.
        std::optional<Imported> imported;
        try {
          imported = Import(faulty, csv, kReplace);
        } catch (const Crash&) {
        }
        // The import ended before operation `at`, so no fault hit it and it has to be complete.
        // The false ends the sweep for this kind of fault.
        if (!faulty.struck()) {
          EXPECT_TRUE(imported);
          EXPECT_EQ(imported->outcome, Imported::Outcome::kStored);
          EXPECT_EQ(Text(rig.files["ASSIGN.REC"]), after.back());
          return false;
        }
        if (!imported) {
          if (survives == nullptr) {
            // Each way this power cut may leave the files, the import run anew.
            ++crashes;
            // For each choice of what survives, `run` calls itself with the same `kind` and `at`.
            // It reaches the same crash and then, as `survives` is set, goes past this branch to
            // the cut and the checks.
            ForEachPowerCut(rig.files.PowerCutChoices(), PowerCutSeed(),
                            [&](const std::vector<bool>& kept, const std::string& what) {
                              SCOPED_TRACE(what);
                              ++power_cuts;
                              (void)run(kind, at, &kept);
                              return !::testing::Test::HasFailure();
                            });
            return true;
          }
          // The cut may leave a change half made and its undo file behind. Opening the record file
          // has to put that right first, since the checks below want whole records and no
          // ASSIGN.UND.
          rig.files.PowerCut(*survives);
          auto reopened = OpenRecordFile(rig.files, Sheets().record_files());
          EXPECT_TRUE(reopened.ok()) << reopened.status().message();
        }
        EXPECT_EQ(UnlockedChanges(rig.files), "");
        // The file is some prefix of the rows stored, each record whole; a new
        // record not yet on disk whole reads as empty.
        Bytes now = rig.files["ASSIGN.REC"];
        // `whole` is the file up to its first empty record. If Dora's place was reserved but holds
        // only zeros, the file has 3111 bytes and `whole` keeps 2074, which is after[1].
        std::string whole = Text(now);
        for (std::size_t start = 0; start < now.size(); start += 1037) {
          if (RealFromText(std::span(now).subspan(start, 4)) == 0.0f) {
            whole.resize(start);  // an empty record ends what was stored
            break;
          }
        }
        const auto stored = std::find(after.begin(), after.end(), whole);
        EXPECT_NE(stored, after.end()) << "a record torn or out of order";
        EXPECT_FALSE(rig.files.exists("ASSIGN.UND"));
        // Only an import that returned has a message to check, and only a match in `after` lets
        // the subtraction below stand for a number of rows.
        if (imported && stored != after.end()) {
          ++failures;
          EXPECT_EQ(imported->outcome, Imported::Outcome::kFailed);
          const std::string message = Told(*imported);
          const auto rows = static_cast<std::size_t>(stored - after.begin());
          EXPECT_LT(rows, told.size()) << message;
          // EXPECT_LT records a failure and goes on, so this test is what keeps told[rows] in
          // range.
          if (rows < told.size()) {
            EXPECT_NE(message.find(told[rows]), std::string::npos) << message;
          }
          // The row that failed, unless the file failed before any row.
          if (rows > 0 || message.starts_with("row ")) {
            EXPECT_TRUE(message.starts_with("row " + std::to_string(rows + 2) + ": ")) << message;
          }
          EXPECT_EQ(rig.files.locks_held(), 0);
        }
        return true;
      };
  for (const Fault::Kind kind : {Fault::Kind::kFail, Fault::Kind::kPowerCut}) {
    // No upper bound is written: `at` rises until `run` gives false, so the sweep follows however
    // many operations the import makes.
    for (int at = 1;; ++at) {
      SCOPED_TRACE(
          (kind == Fault::Kind::kFail ? "failure at operation " : "power cut at operation ") +
          std::to_string(at));
      if (!run(kind, at, nullptr) || ::testing::Test::HasFailure()) {
        break;
      }
    }
  }
  // A sweep that struck almost nothing could pass the checks above, so these floors demand that
  // faults of both kinds did land.
  EXPECT_GT(failures, 10);
  EXPECT_GT(crashes, 10);
  std::cout << "import of 3 rows: " << failures << " failures told, " << crashes
            << " power cuts left the files " << power_cuts
            << " ways; every record whole, the rows stored the first ones\n";
}

}  // namespace
}  // namespace klas::testing
