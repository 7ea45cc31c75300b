// Importing CSV rows into a record file: where each row goes, what a
// spreadsheet's CSV becomes, and the rows refused with nothing written.
#include "exchange/import.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include "assign/program.h"
#include "exam/program.h"
#include "exchange/export.h"
#include "tests/assign/sheet.h"
#include "tests/exam/test_record.h"
#include "tests/exchange/export_csv.h"
#include "tests/exchange/outcome_name.h"
#include "tests/support/case_name.h"
#include "tests/support/faulty_files.h"
#include "tests/support/power_cut.h"
#include "tests/support/same.h"

namespace klas::testing {
namespace {

// Runs CSV texts through ImportRecords against files held in memory and judges three things: the
// outcome, the lines told to the user and the bytes of the record file. Most tests build a Rig,
// put sheets into it, call Import and compare Told with the full message, so wording, counts and
// order are part of what is held fixed. Refusals and dry runs are also checked for leaving the
// file as it was. The last tests put a layer of faults between the import and the files, to check
// locking, unreadable records, a file renamed midway and an import cut off at each operation.
const RecordProgram& Sheets() {
  return AssignmentProgram();
}

// `text` without its trailing blanks.
std::string Trimmed(const std::string& text) {
  // For text of blanks alone, find_last_not_of gives npos, and npos + 1 wraps round to 0, so the
  // result is the empty string.
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

std::string Text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// With the options left out this is a plain import: rows are stored, nothing is written over, and
// a value too long for its field is refused. It takes the Files interface, so a FaultyFiles can
// stand in front of the rig's files.
Imported Import(Files& files, const std::string& csv, const ImportOptions& options = {},
                const RecordProgram& program = Sheets()) {
  return ImportRecords(files, program.record_files(), program.layout, csv, options);
}

// Every line told, one a line.
std::string Told(const Imported& imported) {
  std::string told;
  for (const std::string& line : imported.lines) {
    told += line + "\n";
  }
  return told;
}

std::string Export(FakeFiles& files, const RecordProgram& program = Sheets()) {
  return ExportCsv(files, program);
}

// The changes made without the record file's lock, one a line: none may be.
std::string UnlockedChanges(const FakeFiles& files) {
  std::string unlocked;
  for (const std::string& change : files.ChangesWithoutLock("ASSIGN.REC", "ASSIGN.UND")) {
    unlocked += change + "\n";
  }
  return unlocked;
}

// The members not listed keep their defaults: the separator is chosen from the header, the text is
// taken as UTF-8, and the check that --force turns off stays on.
const ImportOptions kReplace{LongValues::kRefuse, RecordNumbers::kReplace, Writing::kStore};
const ImportOptions kDryReplace{LongValues::kRefuse, RecordNumbers::kReplace, Writing::kDryRun};

const Sheet kAnna{"ANNA", "4B", {{"FRACTIONS", "A+"}}};
const Sheet kBert{"BERT", "4B", {{"READING", "B"}}};
const Sheet kCarl{"CARL", "5C", {{"MAPS", "C-"}}};

TEST(ImportReplace, AnEditedExportChangesItsRecordInPlaceAndAddsTheNewRow) {
  Rig rig;
  PutSheets(rig.files, {kAnna, kBert, kCarl});
  std::string csv = Export(rig.files);
  // In the spreadsheet: Bert's grade corrected, a row added at the end.
  const std::size_t bert = csv.find("2,BERT,4B,READING,");
  ASSERT_NE(bert, std::string::npos);
  // The search starts at Bert's row so that it cannot match in an earlier one. His fingerprint
  // stays as exported, which is right: the record has not changed since, so the edit goes through.
  csv.replace(csv.find(",B,", bert), 3, ",B+,");
  // The empty first cell makes this a new record. Four commas and 66 more give 71 cells, Record to
  // Grade of lesson 34, so the row ends one short of the Fingerprint column; cells missing at a
  // row's end count as empty.
  csv += ",DORA,5C,SPELLING,A" + std::string(66, ',') + "\r\n";

  const Imported imported = Import(rig.files, csv, kReplace);
  ASSERT_EQ(imported.outcome, Imported::Outcome::kStored) << Told(imported);
  Sheet corrected = kBert;
  corrected.lessons[0].second = "B+";
  const Sheet dora{"DORA", "5C", {{"SPELLING", "A"}}};
  EXPECT_EQ(Text(rig.files["ASSIGN.REC"]),
            kAnna.Bytes() + corrected.Bytes() + kCarl.Bytes() + dora.Bytes());
  EXPECT_EQ(Told(imported),
            "ASSIGN.REC: 1 record added (4), 1 changed in place (2).\n"
            "2 records left as they were (1 and 3): their rows hold nothing new.\n");
  EXPECT_FALSE(rig.files.exists("ASSIGN.UND"));
  EXPECT_EQ(rig.files.locks_held(), 0);

  // The same CSV again: Dora's row, without a number yet, is already stored.
  const std::string after = Text(rig.files["ASSIGN.REC"]);
  // Bert's row still carries the fingerprint from before the first run, but its values are now
  // those of his record, so it is told as holding nothing new and not as a stale row.
  const Imported again = Import(rig.files, csv, kReplace);
  EXPECT_EQ(Told(again),
            "ASSIGN.REC: nothing to store; it is as it was.\n"
            "1 record already stored (4): its row was passed over.\n"
            "3 records left as they were (1 to 3): their rows hold nothing new.\n");
  EXPECT_EQ(Text(rig.files["ASSIGN.REC"]), after);
}

TEST(ImportReplace, ARowEqualToARecordThatIsChangedIsNewAndTheSecondRunStoresNothing) {
  Rig rig;
  PutSheets(rig.files, {{"ANNA", "4B", {}}});
  // Anna becomes Anne, and a row as Anna was is added beside her.
  const std::string csv = "Record,Student name,Class\r\n1,ANNE,4B\r\n,ANNA,4B\r\n";
  // The row for ANNA equals record 1 as it stands before the import, yet that record becomes ANNE
  // in the same run. New rows must be compared with the file as it will be; otherwise Anna would
  // be passed over as stored and be lost.
  const Imported first = Import(rig.files, csv, kReplace);
  EXPECT_EQ(Told(first), "ASSIGN.REC: 1 record added (2), 1 changed in place (1).\n");
  const std::string after = Text(rig.files["ASSIGN.REC"]);
  EXPECT_TRUE(
      SameRecords(after, Sheet{"ANNE", "4B", {}}.Bytes() + Sheet{"ANNA", "4B", {}}.Bytes(), 1037));
  const Imported second = Import(rig.files, csv, kReplace);
  EXPECT_EQ(second.lines.front(), "ASSIGN.REC: nothing to store; it is as it was.");
  EXPECT_EQ(Text(rig.files["ASSIGN.REC"]), after);
}

TEST(ImportReplace, ColumnsLeftOutKeepTheirValuesInARecordWrittenOver) {
  Rig rig;
  PutSheets(rig.files, {kAnna, kBert});
  // A column that is not in the CSV says nothing about its field, so Bert keeps his name and his
  // lesson while his class changes. That differs from an empty cell under a named column, which
  // clears the field.
  const Imported imported = Import(rig.files, "Record,Class\r\n2,6A\r\n,7B\r\n", kReplace);
  ASSERT_EQ(imported.outcome, Imported::Outcome::kStored) << Told(imported);
  Sheet moved = kBert;
  moved.klass = "6A";
  // The new record has only its class: every other field is blank.
  EXPECT_EQ(Text(rig.files["ASSIGN.REC"]),
            (kAnna.Bytes() + moved.Bytes() + Sheet{"", "7B", {}}.Bytes()));
}

TEST(ImportWithoutReplace, AnUneditedExportImportedTwiceAddsNothing) {
  Rig rig;
  PutSheets(rig.files, {kAnna, kBert, kCarl});
  const std::string before = Text(rig.files["ASSIGN.REC"]);
  const std::string csv = Export(rig.files);
  // The rows carry record numbers and no --replace is given. They pass because each number names a
  // record that holds the same values; a single difference would be refused.
  for (int run = 1; run <= 2; ++run) {
    const Imported imported = Import(rig.files, csv);
    ASSERT_EQ(imported.outcome, Imported::Outcome::kStored) << Told(imported);
    EXPECT_EQ(Told(imported),
              "ASSIGN.REC: nothing to store; it is as it was.\n"
              "3 records already stored (1 to 3): their rows were passed over.\n");
    EXPECT_EQ(Text(rig.files["ASSIGN.REC"]), before);
  }
  // Into an empty file: the first run stores every row, the second none.
  Rig empty;
  // In an empty file the numbers 1 to 3 name no stored record, so the rows are added as new ones.
  // They land in the order of the rows, which gives the same bytes as the exported file.
  EXPECT_EQ(Import(empty.files, csv).lines.front(), "ASSIGN.REC: 3 records added (1 to 3).");
  EXPECT_EQ(Import(empty.files, csv).lines.front(),
            "ASSIGN.REC: nothing to store; it is as it was.");
  EXPECT_EQ(Text(empty.files["ASSIGN.REC"]), before);
}

// An export cut down to some of its columns in the spreadsheet: each row
// names its record and gives the same values as it holds in the columns it
// has, so it is passed over as stored, whatever the columns it lacks hold.
TEST(ImportWithoutReplace, AnExportLackingColumnsPassesItsRowsOverAsStored) {
  Rig rig;
  PutSheets(rig.files, {kAnna, kBert, kCarl});
  const std::vector<std::uint8_t> before = rig.files["ASSIGN.REC"];
  const std::string whole = Export(rig.files);
  std::string csv;
  for (std::size_t at = 0; at < whole.size();) {
    const std::size_t end = whole.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = whole.substr(at, end - at);
    // This finds the second comma, the one before the third cell, and the search below goes on to
    // the comma that ends that cell. In "2,BERT,4B,READING" the commas are at 1, 6 and 9, and the
    // first 9 characters are "2,BERT,4B". Cutting at bare commas works because none of these cells
    // is quoted.
    const std::size_t third = line.find(',', line.find(',') + 1);
    ASSERT_NE(third, std::string::npos) << line;
    csv += line.substr(0, line.find(',', third + 1)) + "\r\n";
    // Steps over the CR and LF. Export ends the last row with them too, so the loop reaches the
    // end of the text exactly.
    at = end + 2;
  }
  ASSERT_EQ(csv.substr(0, csv.find("\r\n")), "Record,Student name,Class");
  ASSERT_NE(csv.find("\r\n2,BERT,4B\r\n"), std::string::npos) << csv;
  const Imported imported = Import(rig.files, csv);
  EXPECT_EQ(Told(imported),
            "ASSIGN.REC: nothing to store; it is as it was.\n"
            "3 records already stored (1 to 3): their rows were passed over.\n");
  EXPECT_TRUE(SameRecords(rig.files["ASSIGN.REC"], before, Sheets().layout.length()));
}

// A plain import of rows with and without record numbers into Anna, Bert,
// an empty record 3 and Carl.
struct PlainCase {
  std::string what;
  std::string rows;  // below "Record,Student name,Class"
  std::string told;
  std::string after;  // the file's records after it
};

class PlainImport : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainImport, NeverDoublesARow) {
  Rig rig;
  PutSheets(rig.files, {{"ANNA", "4B", {}}, {"BERT", "4B", {}}, {}, {"CARL", "5C", {}}});
  auto& data = rig.files["ASSIGN.REC"];
  // The sheet without values was written as blanks, which is a stored record. An empty one holds
  // zero bytes, so record 3, the bytes from 2074 up to 3111, is cleared here.
  std::fill(data.begin() + 2 * 1037, data.begin() + 3 * 1037, 0);
  const Imported imported = Import(rig.files, "Record,Student name,Class\r\n" + GetParam().rows);
  EXPECT_EQ(Told(imported), GetParam().told);
  // Each record's name, "-" for an empty one.
  const std::string bytes = Text(data);
  std::string after;
  for (std::size_t at = 0; at < bytes.size(); at += 1037) {
    // Four zero bytes at the start mark an empty record. The names run together into one string,
    // so "ANNABERT-CARL" shows both who is stored and in which place.
    after += bytes.substr(at, 4) == std::string(4, '\0') ? "-" : Trimmed(bytes.substr(at, 20));
  }
  EXPECT_EQ(after, GetParam().after);
}

// Without --replace a record number is a claim to be checked and not an order. If the record holds
// the row's values, the row is passed over; if it holds others, the whole CSV is refused, Dora's
// good row included. A number naming an empty record is honoured, as with 3, and one past the end
// is not: 9 becomes record 5, the next free place after four. Rows are also looked for among the
// stored records, so Carl under number 9 is found as record 4.
INSTANTIATE_TEST_SUITE_P(
    Table, PlainImport,
    ::testing::Values(
        PlainCase{"a number naming its own values", "2,BERT,4B\r\n",
                  "ASSIGN.REC: nothing to store; it is as it was.\n"
                  "1 record already stored (2): its row was passed over.\n",
                  "ANNABERT-CARL"},
        PlainCase{"a number naming other values", "1,ANNE,4B\r\n,DORA,1A\r\n",
                  "Nothing was stored in ASSIGN.REC; the CSV has 1 problem:\n"
                  "  row 2, column A (Record): record 1 holds other values: give --replace to "
                  "write this row over it, or empty the Record cell to add it as a new record\n",
                  "ANNABERT-CARL"},
        PlainCase{"a number naming an empty record", "3,DORA,1A\r\n9,EMIL,2B\r\n",
                  "ASSIGN.REC: 2 records added (3 and 5).\n", "ANNABERTDORACARLEMIL"},
        PlainCase{"a row equal to a stored one elsewhere", "9,CARL,5C\r\n,ANNA,4B\r\n",
                  "ASSIGN.REC: nothing to store; it is as it was.\n"
                  "2 records already stored (1 and 4): their rows were passed over.\n",
                  "ANNABERT-CARL"},
        PlainCase{"the same new row twice is stored once", ",DORA,1A\r\n,DORA,1A\r\n",
                  "ASSIGN.REC: 1 record added (3).\n"
                  "1 record already stored (3): its row was passed over.\n",
                  "ANNABERTDORACARL"}),
    CaseName<PlainCase>);

// A row without a number takes the first empty record, and the file grows when no gap is left:
// with records 2 and 4 empty, three rows go to 2, 4 and 5.
TEST(Import, NewRowsFillTheGapsFirstAsTheSaveMenuDoes) {
  Rig rig;
  PutSheets(rig.files, {kAnna, kBert, kCarl, kAnna});
  auto& data = rig.files["ASSIGN.REC"];
  // Records 2 and 4 emptied: never written, and torn.
  std::fill(data.begin() + 1037, data.begin() + 2 * 1037, 0);
  // Only the first four bytes are cleared and the rest of Anna's sheet stays. That is enough for
  // the record to count as empty, and the comparison below shows that nothing of the old sheet is
  // left once E2 is stored there.
  std::fill(data.begin() + 3 * 1037, data.begin() + 3 * 1037 + 4, 0);
  const Imported imported = Import(rig.files, "Student name\r\nE1\r\nE2\r\nE3\r\n");
  ASSERT_EQ(imported.outcome, Imported::Outcome::kStored) << Told(imported);
  EXPECT_EQ(imported.lines.front(), "ASSIGN.REC: 3 records added (2, 4 and 5).");
  EXPECT_EQ(Text(data).substr(1037, 20), Pad("E1", 20));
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
  // Rows are counted as the CSV has them, blank ones included, and not by lines of text: the break
  // inside Bert's quoted name starts no new row, so Élise is in row 6 though she stands on the
  // seventh line. The break itself is stored as a blank, and her missing cells as blank fields.
  const Imported imported = Import(rig.files, csv);
  ASSERT_EQ(imported.outcome, Imported::Outcome::kStored) << Told(imported);
  EXPECT_EQ(Told(imported),
            "ASSIGN.REC: 3 records added (1 to 3).\n"
            "The name in row 6 holds small letters: at the name prompt, where Caps Lock is on, "
            "type those letters with Shift to find it.\n"
            "2 empty rows passed over.\n");
  EXPECT_EQ(Text(rig.files["ASSIGN.REC"]),
            (Sheet{"\x8FSA BERG", "4B", {{"Fractions, halves", "A+"}}}.Bytes() +
             Sheet{"BERT JONES", "5C", {{"Say \"hi\"", ""}}}.Bytes() +
             Sheet{"\x90lise", "\xC9\xCD\xBB", {}}.Bytes()));
}

// The same rows as each spreadsheet saves them.
struct SeparatorCase {
  std::string what;
  std::string csv;
  // Left empty, the import picks the separator from the header row; the cases that do so prove the
  // choice, and the last one proves the option.
  std::optional<char> separator = std::nullopt;  // given, or chosen from the header
};

class Separators : public ::testing::TestWithParam<SeparatorCase> {};

// The values hold the other separators on purpose, as in "4;B" and "HALVES, THIRDS". A wrong
// choice would split them into more cells than the header names, so no case could store the right
// bytes by luck.
TEST_P(Separators, EachImportsToTheSameRecords) {
  Rig rig;
  ImportOptions options;
  options.separator = GetParam().separator;
  const Imported imported = Import(rig.files, GetParam().csv, options);
  ASSERT_EQ(imported.outcome, Imported::Outcome::kStored) << Told(imported);
  EXPECT_EQ(Told(imported), "ASSIGN.REC: 2 records added (1 and 2).\n");
  EXPECT_TRUE(SameRecords(Text(rig.files["ASSIGN.REC"]),
                          Sheet{"ANNA", "4;B", {{"HALVES, THIRDS", "8,5"}}}.Bytes() +
                              Sheet{"BERT \"B\"", "5C", {{"MAPS", ""}}}.Bytes(),
                          1037));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Separators,
    ::testing::Values(SeparatorCase{"commas",
                                    "Student name,Class,Name of lesson 1,Grade of lesson 1\r\n"
                                    "ANNA,4;B,\"HALVES, THIRDS\",\"8,5\"\r\n"
                                    "\"BERT \"\"B\"\"\",5C,MAPS,\r\n"},
                      SeparatorCase{"semicolons",
                                    "Student name;Class;Name of lesson 1;Grade of lesson 1\r\n"
                                    "ANNA;\"4;B\";HALVES, THIRDS;8,5\r\n"
                                    "\"BERT \"\"B\"\"\";5C;MAPS;\r\n"},
                      SeparatorCase{"tabs",
                                    "Student name\tClass\tName of lesson 1\tGrade of lesson 1\r\n"
                                    "ANNA\t4;B\tHALVES, THIRDS\t8,5\r\n"
                                    "\"BERT \"\"B\"\"\"\t5C\tMAPS\t\r\n"},
                      SeparatorCase{"semicolons after a byte order mark, quoted header, lf",
                                    "\xEF\xBB\xBF\"Student name\";\"Class\";\"Name of lesson 1\";"
                                    "\"Grade of lesson 1\"\n"
                                    "\"ANNA\";\"4;B\";\"HALVES, THIRDS\";\"8,5\"\n"
                                    "\"BERT \"\"B\"\"\";\"5C\";\"MAPS\";\"\"\n"},
                      SeparatorCase{"semicolons given",
                                    "Student name;Class;Name of lesson 1;Grade of lesson 1\r\n"
                                    "ANNA;\"4;B\";HALVES, THIRDS;8,5\r\n"
                                    "\"BERT \"\"B\"\"\";5C;MAPS;\r\n",
                                    ';'}),
    CaseName<SeparatorCase>);

// A separator given is the one read with, whatever the header would choose.
TEST(Import, ASeparatorGivenIsReadWithEvenWhereTheHeaderTellsAnother) {
  Rig rig;
  ImportOptions commas;
  commas.separator = ',';
  // Read with commas, the header is one cell, "Student name;Class", and that is no field's name.
  // The data row is not told on top of it, since the header is the cause.
  const Imported refused = Import(rig.files, "Student name;Class\r\nANNA;4B\r\n", commas);
  EXPECT_EQ(Told(refused),
            "Nothing was stored in ASSIGN.REC; the CSV has 1 problem:\n"
            "  row 1, column A: \"Student name;Class\" names no field of ASSIGN.REC\n");
  EXPECT_FALSE(rig.files.exists("ASSIGN.REC"));

  // A header of one column chooses the comma, which a name may hold.
  const std::string names = "Student name\r\nSMITH, ANNA\r\n";
  EXPECT_EQ(Import(rig.files, names).lines.at(1),
            "  row 2, column B: \" ANNA\" lies in a column the first row does not name");
  ImportOptions tabs;
  // The tab occurs nowhere in the text, so each line stays one cell and the comma remains part of
  // the name.
  tabs.separator = '\t';
  const Imported stored = Import(rig.files, names, tabs);
  ASSERT_EQ(stored.outcome, Imported::Outcome::kStored) << Told(stored);
  EXPECT_EQ(Text(rig.files["ASSIGN.REC"]), (Sheet{"SMITH, ANNA", "", {}}.Bytes()));
}

// Told once after the problems and not counted among them, however many cells look re-typed. It
// comes with a refusal that holds at least one such cell.
const std::string kRetypedHint =
    "A spreadsheet re-types what it takes for a number, a date or a percentage as it opens a "
    "CSV: edit the workbook export writes (-o FILE.xlsx), whose cells stay text, or give the "
    "columns the type Text in the spreadsheet's import dialog. To store such cells as they are, "
    "give --replace --force.\n";

// A sheet whose values a spreadsheet opening a CSV re-types, and the same
// row as it saves it again, but for the grade B the teacher changed to 8.
const Sheet kRetypable{"ANNA", "4B", {{"3/4", "07"}, {"10%", "B"}}};
const std::string kRetypedRow =
    "Record,Student name,Class,Name of lesson 1,Grade of lesson 1,Name of lesson 2,"
    "Grade of lesson 2\r\n"
    "1,ANNA,4B,03/04/26,7,0.1,8\r\n";

TEST(Import, ACellASpreadsheetRetypedIsRefusedQuotingItAndTheValueItWasMadeOf) {
  // The three runs must give the same message: the check comes before anything is written, and a
  // plain import gets it too, in place of the advice to use --replace, which would store the
  // re-typed values. Four cells differ from the record but three are told, because 8 is not
  // something a spreadsheet makes of B.
  for (const ImportOptions& options : {kReplace, kDryReplace, ImportOptions{}}) {
    Rig rig;
    PutSheets(rig.files, {kRetypable});
    const std::string before = Text(rig.files["ASSIGN.REC"]);
    const Imported imported = Import(rig.files, kRetypedRow, options);
    EXPECT_EQ(Told(imported),
              "Nothing was stored in ASSIGN.REC; the CSV has 3 problems:\n"
              "  row 2, column D (Name of lesson 1): \"03/04/26\", and record 1 holds \"3/4\": the "
              "spreadsheet probably took \"3/4\" for a date and wrote it as one\n"
              "  row 2, column E (Grade of lesson 1): \"7\", and record 1 holds \"07\": the "
              "spreadsheet probably took \"07\" for a number and wrote it as one\n"
              "  row 2, column F (Name of lesson 2): \"0.1\", and record 1 holds \"10%\": the "
              "spreadsheet probably took \"10%\" for a number and wrote it as one\n" +
                  kRetypedHint);
    EXPECT_EQ(Text(rig.files["ASSIGN.REC"]), before);
  }
  // The grade the teacher changed, with the others as stored, is a change.
  Rig rig;
  PutSheets(rig.files, {kRetypable});
  const Imported changed = Import(rig.files,
                                  "Record,Name of lesson 1,Grade of lesson 1,Name of lesson 2,"
                                  "Grade of lesson 2\r\n1,3/4,07,10%,8\r\n",
                                  kReplace);
  EXPECT_EQ(Told(changed), "ASSIGN.REC: 1 record changed in place (1).\n");
  // --force stores the cells as they are, for a teacher who meant them.
  Rig forced;
  PutSheets(forced.files, {kRetypable});
  ImportOptions force = kReplace;
  // There is no Fingerprint column in this CSV, so what the setting switches off here is the check
  // for re-typed cells. The date, the 7 and the 0.1 are then stored as they stand.
  force.fingerprints = Fingerprints::kIgnore;
  const Imported as_typed = Import(forced.files, kRetypedRow, force);
  EXPECT_EQ(Told(as_typed), "ASSIGN.REC: 1 record changed in place (1).\n");
  EXPECT_EQ(Text(forced.files["ASSIGN.REC"]),
            (Sheet{"ANNA", "4B", {{"03/04/26", "7"}, {"0.1", "8"}}}.Bytes()));
}

TEST(Import, ATooLongCellThatLooksRetypedIsNeverCutAndTextIsCutOnlyWhenAsked) {
  const std::string csv =
      "Student name,Grade of lesson 1,Grade of lesson 2,Grade of lesson 3\r\n"
      "ANNA,04/04/26,0.333333,12.50%\r\n"
      "A NAME OF TWENTY-ONE C,,,\r\n";
  // The fields hold 5 characters. These messages do not offer --cut as the one for the name does:
  // the first 5 characters of "04/04/26" would be "04/04", a value nobody typed.
  const std::string retyped =
      "  row 2, column B (Grade of lesson 1): \"04/04/26\" is 8 characters, and the field holds "
      "5: it looks like a date the spreadsheet made of what was typed\n"
      "  row 2, column C (Grade of lesson 2): \"0.333333\" is 8 characters, and the field holds "
      "5: it looks like a number the spreadsheet made of what was typed\n"
      "  row 2, column D (Grade of lesson 3): \"12.50%\" is 6 characters, and the field holds "
      "5: it looks like a percentage the spreadsheet made of what was typed\n";
  Rig rig;
  EXPECT_EQ(Told(Import(rig.files, csv)),
            "Nothing was stored in ASSIGN.REC; the CSV has 4 problems:\n" + retyped +
                "  row 3, column A (Student name): \"A NAME OF TWENTY-ONE C\" is 22 characters, "
                "and the field holds 20 (--cut stores \"A NAME OF TWENTY-ONE\")\n" +
                kRetypedHint);
  const ImportOptions cut{LongValues::kCut, RecordNumbers::kKeep, Writing::kStore};
  // The long name is no longer a problem, as it may be cut, so 4 problems become 3. They still
  // refuse the whole CSV, and the name is not stored either.
  EXPECT_EQ(Told(Import(rig.files, csv, cut)),
            "Nothing was stored in ASSIGN.REC; the CSV has 3 problems:\n" + retyped + kRetypedHint);
  EXPECT_FALSE(rig.files.exists("ASSIGN.REC"));
}

// `text` as UTF-16 of little-endian units, its byte-order mark first, as a
// spreadsheet saves "Unicode Text": for the ASCII and Latin-1 tests use.
std::string Utf16(const std::string& latin1) {
  std::string utf16 = "\xFF\xFE";
  for (const char c : latin1) {
    // A Latin-1 byte has the same value as its code point, so it is the low byte of the UTF-16
    // unit and the high byte is 0: C9h, the letter É, becomes C9h 00h.
    utf16 += c;
    utf16 += '\0';
  }
  return utf16;
}

// Text in a character set other than UTF-8: named once, at the top, and read
// when given.
struct CharacterSetCase {
  std::string what;
  std::string csv;
  std::string told;  // the refusal without the character set given
  std::string encoding;
  std::string stored;  // the class of the one record stored with it given
};

class CharacterSets : public ::testing::TestWithParam<CharacterSetCase> {};

// The same bytes are imported twice into one rig. The first run has to refuse them without
// creating the record file, or the second could not be compared with a file of just one record.
TEST_P(CharacterSets, AreNamedOnceAndReadWhenGiven) {
  Rig rig;
  const Imported refused = Import(rig.files, GetParam().csv);
  EXPECT_EQ(Told(refused), GetParam().told);
  EXPECT_FALSE(rig.files.exists("ASSIGN.REC"));
  ImportOptions given;
  given.encoding = GetParam().encoding;
  const Imported imported = Import(rig.files, GetParam().csv, given);
  ASSERT_EQ(imported.outcome, Imported::Outcome::kStored) << Told(imported);
  EXPECT_EQ(Text(rig.files["ASSIGN.REC"]),
            (Sheet{"\x90LISE", GetParam().stored, {{"FRACTIONS", "B"}}}.Bytes()));
}

// The import's guess is a hint and does not bind: the second case is told that it looks like
// Windows-1252 and is still read as ISO-8859-1 when that is given, both having É at C9h. In the
// first, 96h is an en dash in Windows-1252, which code page 437 lacks, so the class "4–É" is
// stored with a hyphen, as 4, - and 90h.
INSTANTIATE_TEST_SUITE_P(
    Table, CharacterSets,
    ::testing::Values(
        CharacterSetCase{"windows-1252 in every cell",
                         "Student name,Class,Name of lesson 1,Grade of lesson 1\r\n"
                         "\xC9LISE,4\x96\xC9,FRACTIONS,B\r\n",
                         "Nothing was stored in ASSIGN.REC; the CSV has 1 problem:\n"
                         "  this file is not UTF-8: it looks like Windows-1252; save it as CSV "
                         "UTF-8, or give --encoding windows-1252\n",
                         "WINDOWS-1252", "4-\x90"},
        CharacterSetCase{"iso-8859-1 read as itself",
                         "Student name,Class,Name of lesson 1,Grade of lesson 1\r\n"
                         "\xC9LISE,4\xC9,FRACTIONS,B\r\n",
                         "Nothing was stored in ASSIGN.REC; the CSV has 1 problem:\n"
                         "  this file is not UTF-8: it looks like Windows-1252; save it as CSV "
                         "UTF-8, or give --encoding windows-1252\n",
                         "ISO-8859-1", "4\x90"},
        CharacterSetCase{"utf-16 as unicode text, separated by tabs",
                         Utf16("Student name\tClass\tName of lesson 1\tGrade of lesson 1\r\n"
                               "\xC9LISE\t4B\tFRACTIONS\tB\r\n"),
                         "Nothing was stored in ASSIGN.REC; the CSV has 1 problem:\n"
                         "  the file is UTF-16 (as a spreadsheet saves \"Unicode Text\"), not "
                         "UTF-8: save it as CSV UTF-8, or give --encoding utf-16\n",
                         "UTF-16", "4B"}),
    CaseName<CharacterSetCase>);

TEST(Import, AByteOrderMarkReadAsLatin1IsNamedAndACharacterSetIsReadOrRefusedAsGiven) {
  Rig rig;
  // The mark's bytes EF BB BF read as Windows-1252 are ï, » and ¿, and saved as UTF-8 they take
  // two bytes each. Å went the same way: its bytes C3 85 became Ã and an ellipsis. The header is
  // still recognised behind the garbled mark, so the next row can be told under Student name.
  const Imported mark = Import(rig.files,
                               "\xC3\xAF\xC2\xBB\xC2\xBFStudent name,Class\r\n"
                               "\xC3\x83\xE2\x80\xA6SA,4B\r\n");
  EXPECT_EQ(Told(mark),
            "Nothing was stored in ASSIGN.REC; the CSV has 2 problems:\n"
            "  row 1, column A: the file starts with \"ï»¿\", the mark that tells a spreadsheet "
            "the text is UTF-8, read as Windows-1252 and saved again: its letters beyond A to Z "
            "are likely garbled too (\"Ã…\" for \"Å\"); open the export telling the "
            "spreadsheet it is UTF-8, or edit the workbook export writes (-o FILE.xlsx)\n"
            "  row 2, column A (Student name): \"Ã…SA\" holds \"Ã\" (U+00C3), which the code "
            "page 437 has no character for\n");

  // Bytes Windows-1252 has no character for are ISO-8859-1's.
  EXPECT_EQ(Import(rig.files, "Student name\r\nJOS\x81\r\n").lines.at(1),
            "  this file is not UTF-8: it looks like ISO-8859-1; save it as CSV UTF-8, or give "
            "--encoding iso-8859-1");

  ImportOptions unknown;
  unknown.encoding = "KLINGON";
  const Imported failed = Import(rig.files, "Student name\r\nANNA\r\n", unknown);
  // An unknown character set is a fault of the command and not of the CSV, so the outcome is a
  // failure and not a refusal, and the list of problems is left out.
  EXPECT_EQ(failed.outcome, Imported::Outcome::kFailed);
  EXPECT_EQ(failed.lines.front(),
            "--encoding: iconv knows no character set 'KLINGON' (windows-1252, iso-8859-1 and "
            "utf-16 are the usual ones)");

  // A byte the character set given has no character for names its row.
  ImportOptions windows;
  windows.encoding = "windows-1252";
  // The option names Windows-1252 outright, so nothing is guessed, though the same byte made the
  // import above suggest ISO-8859-1. The row can be named because the text before the byte was
  // read.
  const Imported wrong = Import(rig.files, "Student name\r\nANNA\r\nB\x81RT\r\n", windows);
  EXPECT_EQ(Told(wrong),
            "Nothing was stored in ASSIGN.REC; the CSV has 1 problem:\n"
            "  row 3: the byte 81h is no text in windows-1252: is that the file's character "
            "set?\n");
  EXPECT_FALSE(rig.files.exists("ASSIGN.REC"));
}

TEST(Import, LongValuesAreCutWhenAsked) {
  Rig rig;
  const ImportOptions cut{LongValues::kCut, RecordNumbers::kKeep, Writing::kStore};
  // The name has 23 characters and keeps 20, and the grade goes from 6 to 5. Both cuts are counted
  // in one line, so the user learns of them even though the rows were stored.
  const Imported imported = Import(
      rig.files, "Student name,Grade of lesson 1\r\nA NAME OF TWENTY-FIVE C,A+++++\r\n", cut);
  ASSERT_EQ(imported.outcome, Imported::Outcome::kStored) << Told(imported);
  EXPECT_EQ(Text(rig.files["ASSIGN.REC"]),
            (Sheet{"A NAME OF TWENTY-FIV", "", {{"", "A++++"}}}.Bytes()));
  EXPECT_EQ(imported.lines.at(1), "2 values cut at the width of their field.");
}

TEST(Import, ADryRunSaysWhereRowsWouldGoAndWritesNothing) {
  Rig rig;
  // A dry run ends with the outcome kStored when the rows could be stored; what tells it apart is
  // its message. It must not create the record file either, although it has to work out where the
  // rows would go.
  const Imported into_missing =
      Import(rig.files, "Student name\r\nANNA\r\n",
             {LongValues::kRefuse, RecordNumbers::kKeep, Writing::kDryRun});
  ASSERT_EQ(into_missing.outcome, Imported::Outcome::kStored) << Told(into_missing);
  EXPECT_EQ(into_missing.lines.front(),
            "ASSIGN.REC: 1 record would be added (1); nothing was written (a dry run).");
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
  std::string csv = Export(rig.files, TestProgram());
  // Four characters are replaced by three, which takes the number 1 out of the first data row.
  // Left in, it would name record 1 of the other file, which holds Dora, and the row would be
  // refused.
  csv.replace(csv.find("\r\n1,"), 4, "\r\n,");  // a new record
  Rig other;
  PutTestRecords(other.files, {Sample("DORA")});
  const Imported imported = Import(other.files, csv, {}, TestProgram());
  ASSERT_EQ(imported.outcome, Imported::Outcome::kStored) << Told(imported);
  EXPECT_TRUE(
      SameRecords(Text(other.files["TESTS.REC"]), Sample("DORA").Bytes() + carlos.Bytes(), 275));
}

TEST(Import, EveryProblemOfTheCsvIsToldInOneRunInRowOrder) {
  Rig rig;
  PutSheets(rig.files, {kAnna});
  const std::string before = Text(rig.files["ASSIGN.REC"]);
  // An unknown header, a long value, a bad record number, a record past the
  // end (found only against the file) and another long value.
  const Imported imported = Import(rig.files,
                                   "Student name,Record,Colour\r\n"
                                   "TWENTY-ONE CHARACTERS,,red\r\n"
                                   "BERT,x,\r\n"
                                   "CARL,9,\r\n"
                                   "DORA,,\r\n"
                                   "A NAME OF TWENTY-FIVE C,,\r\n",
                                   kReplace);
  EXPECT_EQ(Told(imported),
            "Nothing was stored in ASSIGN.REC; the CSV has 5 problems:\n"
            "  row 1, column C: \"Colour\" names no field of ASSIGN.REC\n"
            "  row 2, column A (Student name): \"TWENTY-ONE CHARACTERS\" is 21 characters, and "
            "the field holds 20 (--cut stores \"TWENTY-ONE CHARACTER\")\n"
            "  row 3, column B (Record): \"x\" is not a record number (records count from 1)\n"
            "  row 4, column B (Record): record 9 lies past the end of ASSIGN.REC, which holds 1 "
            "record\n"
            "  row 6, column A (Student name): \"A NAME OF TWENTY-FIVE C\" is 23 characters, and "
            "the field holds 20 (--cut stores \"A NAME OF TWENTY-FIV\")\n");
  EXPECT_EQ(Text(rig.files["ASSIGN.REC"]), before);

  // Past twenty, the rest are counted.
  std::string many = "Student name\r\n";
  for (int row = 0; row < 25; ++row) {
    many += std::string(21, 'X') + "\r\n";
  }
  const Imported counted = Import(rig.files, many);
  // One line for the count, twenty problems and the closing line make 22. The first bad row is row
  // 2, right below the header, so the twentieth problem, at index 20, is in row 21.
  ASSERT_EQ(counted.lines.size(), 22u) << Told(counted);
  EXPECT_EQ(counted.lines.front(), "Nothing was stored in ASSIGN.REC; the CSV has 25 problems:");
  EXPECT_TRUE(counted.lines[20].starts_with("  row 21, ")) << Told(counted);
  EXPECT_EQ(counted.lines.back(), "  and 5 more.");
}

TEST(Import, ADryRunListsEachCellItWouldChangeAndEachRowItWouldAdd) {
  Rig rig;
  PutSheets(rig.files, {kAnna, kBert});
  const std::string before = Text(rig.files["ASSIGN.REC"]);
  // Bert's grade cell is empty under a named column, so it clears the field and is listed as a
  // change to "". Anna's row equals her record and is counted below the list, without any cell of
  // hers in it.
  const Imported dry = Import(rig.files,
                              "Record,Student name,Class,Name of lesson 1,Grade of lesson 1\r\n"
                              "1,ANNA,4B,FRACTIONS,A+\r\n"
                              "2,BERT,6A,READING,\r\n"
                              ",CARL,5C,,\r\n",
                              kDryReplace);
  ASSERT_EQ(dry.outcome, Imported::Outcome::kStored) << Told(dry);
  EXPECT_EQ(Told(dry),
            "ASSIGN.REC: 1 record would be added (3), 1 would be changed in place (2); nothing "
            "was written (a dry run).\n"
            "  row 3, Class (C): \"4B\" → \"6A\"\n"
            "  row 3, Grade of lesson 1 (E): \"B\" → \"\"\n"
            "  row 4: added as record 3\n"
            "1 record left as it was (1): its row holds nothing new.\n");
  EXPECT_EQ(Text(rig.files["ASSIGN.REC"]), before);
}

TEST(Import, CharactersWithAPlainStandInAreStoredAsItAndNamed) {
  Rig rig;
  // An en dash and an em dash, curly quotes, an ellipsis: a spreadsheet's
  // autocorrect.
  const Imported imported = Import(rig.files,
                                   "Student name,Class,Name of lesson 1\r\n"
                                   "ANNA,4–B,“QUOTED” … ‘A’—B\r\n"
                                   "BERT,4B,PLAIN\r\n");
  ASSERT_EQ(imported.outcome, Imported::Outcome::kStored) << Told(imported);
  EXPECT_EQ(
      Told(imported),
      "ASSIGN.REC: 2 records added (1 and 2).\n"
      "2 cells stored with plain stand-ins for characters the code page lacks:\n"
      "  row 2, Class (B): \"4–B\" stored as \"4-B\"\n"
      "  row 2, Name of lesson 1 (C): \"“QUOTED” … ‘A’—B\" stored as \"\"QUOTED\" ... 'A'--B\"\n");
  const Sheet anna{"ANNA", "4-B", {{"\"QUOTED\" ... 'A'--B", ""}}};
  const Sheet bert{"BERT", "4B", {{"PLAIN", ""}}};
  EXPECT_TRUE(SameRecords(Text(rig.files["ASSIGN.REC"]), anna.Bytes() + bert.Bytes(), 1037));
}

TEST(Import, AMessageQuotesOnlyTheStartOfALongCell) {
  Rig rig;
  const std::string dashes = [] {
    std::string text;
    for (int k = 0; k < 1000; ++k) {
      text += "–";
    }
    return text;
  }();
  const ImportOptions cut{LongValues::kCut, RecordNumbers::kKeep, Writing::kStore};
  // The cell is 3000 bytes long, and a message that quoted it whole could not be read. The stored
  // value is quoted in full, since a field bounds it at 20 characters.
  const Imported imported = Import(rig.files, "Student name,Record\r\n" + dashes + ",\r\n", cut);
  ASSERT_EQ(imported.outcome, Imported::Outcome::kStored) << Told(imported);
  // 33 dashes of three bytes each fit in 100 bytes.
  std::string start;
  // The quotation ends on a whole character: 33 dashes take 99 bytes, and a 34th would reach 102.
  // Cutting at byte 100 would leave a broken character in the message.
  for (int k = 0; k < 33; ++k) {
    start += "–";
  }
  EXPECT_EQ(imported.lines.at(3), "  row 2, Student name (A): \"" + start + "…\" stored as \"" +
                                      std::string(20, '-') + "\"");
  // The same limit has to hold for a problem's text, which quotes the cell as well. The record
  // number is refused even though cutting long values would not have helped it.
  const Imported refused = Import(rig.files, "Student name,Record\r\nX," + dashes + "\r\n");
  EXPECT_EQ(refused.lines.at(1), "  row 2, column B (Record): \"" + start +
                                     "…\" is not a record number (records count from 1)");
}

TEST(Import, ANameWithSmallLettersIsStoredAsItStandsWithAWarning) {
  Rig rig;
  // The letters are not made capitals, because the file would then differ from what the teacher
  // wrote. BERT in row 3 is left out of the warning, and de GROOT counts for its two small
  // letters.
  const Imported imported = Import(rig.files, "Student name\r\nAnna\r\nBERT\r\nde GROOT\r\n");
  ASSERT_EQ(imported.outcome, Imported::Outcome::kStored) << Told(imported);
  EXPECT_EQ(Told(imported),
            "ASSIGN.REC: 3 records added (1 to 3).\n"
            "The names in rows 2 and 4 hold small letters: at the name prompt, where Caps Lock is "
            "on, type those letters with Shift to find them.\n");
  EXPECT_EQ(Text(rig.files["ASSIGN.REC"]).substr(0, 20), Pad("Anna", 20));
}

// A refused CSV: the problem it names, and nothing written.
struct Refusal {
  std::string what;
  std::string csv;
  std::string told;  // a line of the message, without its indent
  ImportOptions options = {};
};

class RefusedRows : public ::testing::TestWithParam<Refusal> {};

// The fixture gives the numbers in the messages a meaning: record 1 is Anna, record 2 is empty,
// record 3 is Carl, and record 9 lies past the end of three.
TEST_P(RefusedRows, NameTheirRowAndColumnAndStoreNothing) {
  Rig rig;
  PutSheets(rig.files, {kAnna, {"", "", {}}, kCarl});
  auto& data = rig.files["ASSIGN.REC"];
  std::fill(data.begin() + 1037, data.begin() + 2 * 1037, 0);  // record 2 is empty
  const std::string before = Text(data);
  // Rows that could be stored come before and after the bad one.
  const Imported imported = Import(rig.files, GetParam().csv, GetParam().options);
  ASSERT_EQ(imported.outcome, Imported::Outcome::kRefused) << Told(imported);
  EXPECT_TRUE(imported.lines.front().starts_with("Nothing was stored in ASSIGN.REC; the CSV has "))
      << Told(imported);
  // The indent and the line break are part of what is looked for, so a message that merely begins
  // like the expected one does not pass.
  EXPECT_NE(Told(imported).find("  " + GetParam().told + "\n"), std::string::npos)
      << Told(imported);
  EXPECT_EQ(Text(data), before);
  EXPECT_FALSE(rig.files.exists("ASSIGN.UND"));
  EXPECT_EQ(rig.files.locks_held(), 0);
}

// Record numbers are checked in several ways, and blanks around one do not count: " 3 " names
// record 3 and clashes with row 2. A number beyond 9999 is refused even without --replace, while a
// plain import takes 9, past the end of this file, as a new record. With --replace an empty record
// is refused, since replacing means that something is there to be replaced.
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
                "row 3, column A (Student name): \"TWENTY-ONE CHARACTERS\" is 21 characters, "
                "and the field holds 20 (--cut stores \"TWENTY-ONE CHARACTER\")"},
        Refusal{"grade longer than its field", "Grade of lesson 34,Student name\r\nA+++++,X\r\n",
                "row 2, column A (Grade of lesson 34): \"A+++++\" is 6 characters, and the field "
                "holds 5 (--cut stores \"A++++\")"},
        Refusal{"character outside the code page", "Student name,Class\r\nX,4B\r\nY,☃\r\n",
                "row 3, column B (Class): \"☃\" holds \"☃\" (U+2603), which the code page 437 "
                "has no character for"},
        Refusal{"a tab", "Student name\r\n\"A\tB\"\r\n",
                "row 2, column A (Student name): \"A\\tB\" holds a tab (U+0009), which the code "
                "page 437 has no character for"},
        Refusal{"text in another encoding", "Student name\r\nJos\xE9\r\n",
                "this file is not UTF-8: it looks like Windows-1252; save it as CSV UTF-8, or "
                "give --encoding windows-1252"},
        Refusal{"value beyond the named columns", "Student name,Class\r\nX,4B,extra\r\n",
                "row 2, column C: \"extra\" lies in a column the first row does not name"},
        Refusal{"value under a column without a name", "Student name,,Class\r\nX,y,4B\r\n",
                "row 2, column B: \"y\" lies in a column the first row does not name"},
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
        Refusal{"a record past the programs' last, as an export of a grown file names it",
                "Record,Student name\r\n10000000,X\r\n",
                "row 2, column A (Record): record 10000000 lies past record 9999, the last one "
                "the programs use: empty the Record cell to add it as a new record"},
        Refusal{"replacing a record past the programs' last",
                "Record,Student name\r\n10000,X\r\n10000,Y\r\n",
                "row 2, column A (Record): record 10000 lies past record 9999, the last one "
                "the programs use: empty the Record cell to add it as a new record",
                kReplace},
        Refusal{"two rows for one record", "Record,Student name\r\n3,X\r\n,NEW\r\n 3 ,Y\r\n",
                "row 4, column A (Record): record 3 is named by row 2 too", kReplace},
        Refusal{"dry run refuses as the import does", "Record,Student name\r\n2,Y\r\n",
                "row 2, column A (Record): record 2 is empty: only a stored record is written "
                "over",
                kDryReplace}),
    CaseName<Refusal>);

// A CSV that breaks the quoting rules is refused as the teacher's to put
// right; a source that stops part way is a failure, whatever its message
// says, even after rows that were fine.
TEST(Import, BrokenQuotesAreTheCsvsFaultAndAFailingSourceIsAFailure) {
  Rig rig;
  PutSheets(rig.files, {kAnna});
  // Taken by value, as a copy of the files before both imports, so the comparison at the end
  // covers the refused one and the failed one together.
  const auto before = rig.files.contents();
  const RecordProgram& program = Sheets();
  // A source hands text to the reader and returns a status. Here the status comes from the
  // reader's own Feed, so it speaks of the CSV; the source below returns an error of its own after
  // a good feed, and that must count as a failure.
  const CsvSource broken = [](CsvReader& reader) {
    return reader.Feed("Student name\r\nX\r\n\"Y\"Z\r\n");
  };
  const Imported refused =
      ImportRecords(rig.files, program.record_files(), program.layout, broken, {});
  EXPECT_EQ(refused.outcome, Imported::Outcome::kRefused) << Told(refused);
  const CsvSource failing = [](CsvReader& reader) {
    if (Status fed = reader.Feed("Student name\r\nNEW\r\n"); !fed.ok()) {
      return fed;
    }
    // Worded like a problem of the CSV on purpose: the outcome must not be decided by a message
    // that happens to start with a row. The row NEW was already read by then and is not stored.
    return Status::Error("row 3 of the stick could not be read");
  };
  const Imported failed =
      ImportRecords(rig.files, program.record_files(), program.layout, failing, {});
  EXPECT_EQ(failed.outcome, Imported::Outcome::kFailed) << Told(failed);
  EXPECT_EQ(Told(failed),
            "row 3 of the stick could not be read\nNothing was stored in ASSIGN.REC.\n");
  EXPECT_TRUE(SameFiles(rig.files.contents(), before));
}

TEST(Import, RowsBeyondTheLastEmptyPlaceRefuseTheWholeCsv) {
  Rig rig;
  // Records 1 to 9998 taken: one place is left, for the first of two rows.
  auto& data = rig.files["ASSIGN.REC"];
  const std::string sheet = kAnna.Bytes();
  // 9998 equal sheets leave record 9999 as the one free place. FITS in row 2 would get it and DOES
  // NOT in row 3 has none, and the whole CSV is refused, so even the row with a place leaves the
  // file's size as it was.
  for (int n = 0; n < 9998; ++n) {
    data.insert(data.end(), sheet.begin(), sheet.end());
  }
  const std::size_t before = data.size();
  const Imported imported = Import(rig.files, "Student name\r\nFITS\r\nDOES NOT\r\n");
  ASSERT_EQ(imported.outcome, Imported::Outcome::kRefused) << Told(imported);
  EXPECT_EQ(imported.lines.at(1),
            "  row 3: no empty record is left for it (ASSIGN.REC has room for records 1 to "
            "9999)");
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
  EXPECT_EQ(UnlockedChanges(rig.files), "");
  EXPECT_EQ(rig.files.locks_held(), 0);
}

using Bytes = std::vector<std::uint8_t>;

// A record the disk fails to read costs the import only that record: new
// rows pass over it, a row that names it is refused, and nothing is written
// over it.
TEST(Import, ARecordTheDiskCannotReadIsPassedOverAndNeverWrittenOver) {
  // One record's length, 1037 bytes. The bytes made unreadable start at 1037 + 10, which is inside
  // record 2, the bytes from 1037 up to 2074; its neighbours stay readable.
  const std::size_t length = kAnna.Bytes().size();
  const struct {
    const char* what;
    std::string csv;
    ImportOptions options;
    Imported::Outcome outcome;
    const char* told;  // a line the summary holds
  } cases[] = {
      {"a new row",
       "Student name\r\nDORA\r\n",
       {},
       Imported::Outcome::kStored,
       "ASSIGN.REC: 1 record added (4)."},
      {"a dry run", "Student name\r\nDORA\r\n", kDryReplace, Imported::Outcome::kStored,
       "ASSIGN.REC: 1 record would be added (4); nothing was written (a dry run)."},
      {"a change of it", "Record,Student name\r\n2,BERTA\r\n", kReplace,
       Imported::Outcome::kRefused,
       "  row 2, column A (Record): record 2 cannot be read: the disk failed to read it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    PutSheets(rig.files, {kAnna, kBert, kCarl});
    rig.files.SyncAll();
    rig.files.MakeUnreadable("ASSIGN.REC", length + 10, length + 20);
    const Bytes before = rig.files["ASSIGN.REC"];
    const Imported imported = Import(rig.files, c.csv, c.options);
    EXPECT_EQ(imported.outcome, c.outcome) << Told(imported);
    EXPECT_NE(Told(imported).find(std::string(c.told) + "\n"), std::string::npos) << Told(imported);
    const Bytes after = rig.files["ASSIGN.REC"];
    // std::equal reads as many bytes from the second range as the first one has, so the file must
    // be at least as long as before; a new record may have made it longer.
    ASSERT_GE(after.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()))
        << "no record but the new one is touched";
  }
}

// The records beside one the disk cannot read are read one by one: a
// change of each of them is stored, and the one between is left as it was.
TEST(Import, ARecordTheDiskCannotReadLeavesTheChangesOfItsNeighboursStored) {
  const std::size_t length = kAnna.Bytes().size();
  Rig rig;
  PutSheets(rig.files, {kAnna, kBert, kCarl});
  rig.files.SyncAll();
  rig.files.MakeUnreadable("ASSIGN.REC", length + 10, length + 20);
  const Bytes before = rig.files["ASSIGN.REC"];
  // The rows for records 1 and 3 enclose the unreadable one. A single read across all three would
  // fail and take both changes down with it.
  const Imported imported =
      Import(rig.files, "Record,Student name\r\n1,ANNIE\r\n3,CARLA\r\n", kReplace);
  EXPECT_EQ(imported.outcome, Imported::Outcome::kStored) << Told(imported);
  EXPECT_NE(Told(imported).find("ASSIGN.REC: 2 records changed in place (1 and 3).\n"),
            std::string::npos)
      << Told(imported);
  const Bytes after = rig.files["ASSIGN.REC"];
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(std::string(after.begin(), after.begin() + 5), "ANNIE");
  EXPECT_EQ(std::string(after.begin() + 2 * static_cast<std::ptrdiff_t>(length),
                        after.begin() + 2 * static_cast<std::ptrdiff_t>(length) + 5),
            "CARLA");
  // The fake disk refuses to read these bytes through the import, but the test sees them directly
  // and can tell that record 2 was not written.
  EXPECT_TRUE(std::equal(before.begin() + static_cast<std::ptrdiff_t>(length),
                         before.begin() + 2 * static_cast<std::ptrdiff_t>(length),
                         after.begin() + static_cast<std::ptrdiff_t>(length)))
      << "the record between is left as it was";
}

// A file renamed over the record file while the import waits for its lock
// (a backup put back) gets the rows: they are stored into the file the name
// leads to, never into the one it led to before.
TEST(Import, StoresIntoTheFileTheNameLeadsToOnceTheLockIsHeld) {
  for (const ImportOptions& options : {ImportOptions{}, kReplace}) {
    Rig rig;
    PutSheets(rig.files, {kAnna, kBert});
    FaultyFiles faulty(rig.files);
    bool renamed = false;
    // The hook runs before each file operation. At the first lock it swaps the file, between the
    // import's start and its holding the lock, and the flag is set first so that later locks leave
    // the new file alone.
    faulty.before = [&](FileOp op) {
      if (op == FileOp::kLock && !renamed) {
        renamed = true;
        const std::string backup = kAnna.Bytes() + kCarl.Bytes();
        rig.files.RenameOver("ASSIGN.REC", Bytes(backup.begin(), backup.end()));
      }
    };
    const Imported imported = ImportRecords(faulty, Sheets().record_files(), Sheets().layout,
                                            "Record,Student name\r\n2,CARLA\r\n,DORA\r\n", options);
    // If the import never took a lock, the hook would not have run and the checks below would say
    // nothing.
    ASSERT_TRUE(renamed);
    const std::string now = Text(rig.files["ASSIGN.REC"]);
    if (options.numbers == RecordNumbers::kReplace) {
      ASSERT_EQ(imported.outcome, Imported::Outcome::kStored) << Told(imported);
      // In the new file record 2 is Carl and not Bert. Found as CARLA, it shows that the row was
      // written into the file now under the name; writes to the old one would leave CARL here.
      EXPECT_EQ(Trimmed(now.substr(kAnna.Bytes().size(), 20)), "CARLA");
    } else {
      // Record 2 of the file the name leads to holds CARL, not CARLA: the
      // row is refused there, as it would be had the import begun after.
      EXPECT_EQ(imported.outcome, Imported::Outcome::kRefused) << Told(imported);
      EXPECT_EQ(Trimmed(now.substr(kAnna.Bytes().size(), 20)), "CARL");
    }
  }
}

// An import of one change and two new records with each file operation
// struck in turn: failed, or the power cut there in every way it may leave
// the files. Whatever happens, every row is stored or none, every record is
// whole, a failure says that nothing was stored, and the same import run
// again stores every row without doubling anything.
TEST(ImportUnderFaults, StoresEveryRowOrNoneAndSaysSo) {
  const std::string csv = "Record,Student name,Class\r\n2,BERT,6A\r\n,DORA,1A\r\n,EMIL,2B\r\n";
  const std::string original = kAnna.Bytes() + kBert.Bytes();
  // The file before the rows are stored, and after all of them are.
  Sheet bert = kBert;
  bert.klass = "6A";
  // The first entry is the file with no row stored and the last one the file with all of them.
  // Those are the two states allowed, so a file with Bert changed but Dora missing matches
  // neither. Bert keeps his lesson, as the CSV has no column for it.
  const std::vector<std::string> after{
      original,
      kAnna.Bytes() + bert.Bytes() + Sheet{"DORA", "1A", {}}.Bytes() +
          Sheet{"EMIL", "2B", {}}.Bytes(),
  };
  int failures = 0, crashes = 0, power_cuts = 0;
  // One import struck at operation `at`; with a power cut there, the files
  // are then left as `survives` chooses. False once `at` is past the end.
  std::function<bool(Fault::Kind, int, const std::vector<bool>*)> run =
      [&](Fault::Kind kind, int at, const std::vector<bool>* survives) {
        Rig rig;
        rig.files["ASSIGN.REC"].assign(original.begin(), original.end());
        rig.files.SyncAll();
        // The operation numbered at is the one struck, and ENOSPC, no space left on the device, is
        // the error that a failing one reports.
        FaultyFiles faulty(rig.files, Fault{kind, at, ENOSPC, 0});
        std::optional<Imported> imported;
        try {
          // A power cut throws Crash out of the import, which leaves imported without a value. The
          // code below tells a cut from a told failure by that.
          imported = Import(faulty, csv, kReplace);
        } catch (const Crash&) {
        }
        // The import needed fewer than at operations, so nothing was struck and it must have gone
        // through untroubled. Returning false ends the loop over the operations.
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
            // Each choice needs the files as they were at the cut, so the whole import is run
            // again from the start in a new rig, struck at the same operation. The second pass has
            // a choice given and does not come back here, so the recursion is one level deep.
            // Returning false after a failed check stops further choices.
            ForEachPowerCut(rig.files.PowerCutChoices(), PowerCutSeed(),
                            [&](const std::vector<bool>& kept, const std::string& what) {
                              SCOPED_TRACE(what);
                              ++power_cuts;
                              (void)run(kind, at, &kept);
                              return !::testing::Test::HasFailure();
                            });
            return true;
          }
          rig.files.PowerCut(*survives);
          // Opening the record file is what a program does first after the power returns, and it
          // settles a batch that was cut off. The checks below hold for the file after this step
          // and not before it.
          auto reopened = OpenRecordFile(rig.files, Sheets().record_files());
          EXPECT_TRUE(reopened.ok()) << reopened.status().message();
        }
        EXPECT_EQ(UnlockedChanges(rig.files), "");
        // The file is some prefix of the rows stored, each record whole; a new
        // record not yet on disk whole reads as empty.
        Bytes now = rig.files["ASSIGN.REC"];
        std::string whole = Text(now);
        for (std::size_t start = 0; start < now.size(); start += 1037) {
          // The first four bytes, read as a number, are zero for an empty record. An abandoned
          // batch may leave the places it reserved for Dora and Emil, so the text is cut at the
          // first of them: with records 3 and 4 empty it ends at 2 * 1037 = 2074 bytes, which are
          // the two original records.
          if (RealFromText(std::span(now).subspan(start, 4)) == 0.0f) {
            whole.resize(start);  // an empty record ends what was stored
            break;
          }
        }
        // Allowing just the two ends of the list is the rule of the batch: a state in between
        // would mean that a later run meets rows half stored.
        EXPECT_TRUE(whole == after.front() || whole == after.back())
            << "some rows stored without the others, or a record torn";
        EXPECT_FALSE(rig.files.exists("ASSIGN.UND"));
        if (imported && imported->outcome == Imported::Outcome::kFailed) {
          ++failures;
          const std::string message = Told(*imported);
          // A told failure is stricter than a power cut: the message says nothing was stored, so
          // the file must be the original, and the lock must be free for the next program.
          EXPECT_EQ(whole, after.front()) << message;
          EXPECT_NE(message.find("Nothing was stored in ASSIGN.REC"), std::string::npos) << message;
          EXPECT_EQ(rig.files.locks_held(), 0);
        } else if (imported) {
          // Struck where the records were on disk already: the batch's end.
          EXPECT_EQ(whole, after.back()) << Told(*imported);
        }
        // Run again once the cause is gone: every row is stored, none twice.
        const Imported again = Import(rig.files, csv, kReplace);
        EXPECT_EQ(again.outcome, Imported::Outcome::kStored) << Told(again);
        EXPECT_EQ(Text(rig.files["ASSIGN.REC"]), after.back());
        return true;
      };
  for (const Fault::Kind kind : {Fault::Kind::kFail, Fault::Kind::kPowerCut}) {
    // Operations are counted from 1 with no fixed upper end, so an import that comes to need more
    // of them is still covered. The loop ends at the first number that strikes nothing, or at the
    // first failed check, to keep one fault from being told many times.
    for (int at = 1;; ++at) {
      SCOPED_TRACE(
          (kind == Fault::Kind::kFail ? "failure at operation " : "power cut at operation ") +
          std::to_string(at));
      if (!run(kind, at, nullptr) || ::testing::Test::HasFailure()) {
        break;
      }
    }
  }
  // Guards against a run that proves nothing: if the faults stopped striking, the loops would end
  // at once and every check above would be skipped.
  EXPECT_GT(failures, 10);
  EXPECT_GT(crashes, 10);
  std::cout << "import of 3 rows: " << failures << " failures told, " << crashes
            << " power cuts left the files " << power_cuts
            << " ways; every record whole, the rows stored the first ones, and a second run "
               "stores the rest once\n";
}

}  // namespace
}  // namespace klas::testing
