// The fingerprint an export gives each row, and what an import with
// --replace does with it when the record changed since the export.
#include "exchange/fingerprint.h"

#include <gtest/gtest.h>

#include <functional>

#include "assign/program.h"
#include "exchange/import.h"
#include "store/record_store.h"
#include "tests/assign/sheet.h"
#include "tests/exchange/csv_cells.h"
#include "tests/exchange/export_csv.h"
#include "tests/exchange/outcome_name.h"
#include "tests/support/case_name.h"

namespace klas::testing {
namespace {

// Checks the K-prefixed CRC-32 that export gives each row, and how an import with --replace uses
// it on records changed after the export. The table tests share one path: store Anna, Bert and
// Carl, export them to cells, change records 2 and 3 behind the export's back, edit the cells as a
// spreadsheet would, and import them again. That order matters, since the cells have to carry the
// fingerprints of the old records. StaleRows puts the changed records down directly, MergedRows
// stores them through ReplaceRecord so that the exported versions can still be found, and both
// judge outcome, message and file bytes in ImportAsTheCaseSays.
std::span<const std::uint8_t> BytesOf(std::string_view text) {
  return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(Fingerprint, IsTheCrc32OfTheRecordAfterAK) {
  // The CRC-32 check value.
  EXPECT_EQ(Fingerprint(BytesOf("123456789")), "KCBF43926");
  // The CRC-32 of no bytes is 0, and it is still written as eight digits. The leading zeros count,
  // since FingerprintIn takes a K and exactly eight hexadecimal digits.
  EXPECT_EQ(Fingerprint(BytesOf("")), "K00000000");
  // One byte of a sheet changed changes it.
  const std::string sheet = Sheet{"ANNA", "4B", {{"FRACTIONS", "A+"}}}.Bytes();
  std::string changed = sheet;
  // A sheet's record is 1037 bytes, so index 1036 is its last one: a CRC that stopped short of the
  // record's end would give both sheets the same fingerprint.
  changed[1036] = 'X';
  EXPECT_NE(Fingerprint(BytesOf(sheet)), Fingerprint(BytesOf(changed)));
}

// The blanks around a cell are dropped and its letters made capitals, so "  kcbf43926 " gives
// KCBF43926; what is left must be a K and eight hexadecimal digits. An empty cell and a malformed
// one both give nullopt, so the import has to tell them apart by the cell itself: it compares the
// row field by field for the first and refuses the second.
TEST(Fingerprint, IsReadBackAsExportWritesItAndAsASpreadsheetMayRetypeIt) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cells{
      {"KCBF43926", "KCBF43926"},   {"  kcbf43926 ", "KCBF43926"},
      {"K0000e000", "K0000E000"},   {"", std::nullopt},
      {"   ", std::nullopt},        {"CBF43926", std::nullopt},  // the letter lost
      {"KCBF4392", std::nullopt},                                // a digit lost
      {"KCBF439260", std::nullopt},                              // one too many
      {"KCBF4392G", std::nullopt},                               // not hexadecimal
      {"K CBF43926", std::nullopt},                              // a blank inside
      {"'KCBF43926", std::nullopt}};                             // a quote before it
  for (const auto& [cell, read] : cells) {
    EXPECT_EQ(FingerprintIn(cell), read) << "\"" << cell << "\"";
  }
}

// The index of the column named `name`.
std::size_t ColumnOf(const Cells& cells, const std::string& name) {
  // A column's place in the header is its place in the rows below too. The name has to match
  // letter for letter; in an export of sheets "Grade of lesson 1" is index 4, after Record,
  // Student name, Class and Name of lesson 1.
  const auto& header = cells.at(0);
  const auto found = std::find(header.begin(), header.end(), name);
  EXPECT_NE(found, header.end()) << name;
  return static_cast<std::size_t>(found - header.begin());
}

std::string Text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string Told(const Imported& imported) {
  std::string told;
  for (const std::string& line : imported.lines) {
    // The last line gets its line break too, so the expected texts end in one, and a line too many
    // or too few shows up as a difference.
    told += line + "\n";
  }
  return told;
}

const Sheet kAnna{"ANNA", "4B", {{"FRACTIONS", "A+"}}};
const Sheet kBert{"BERT", "4B", {{"READING", "B"}}};
const Sheet kCarl{"CARL", "5C", {{"MAPS", "C-"}}};

// Bert and Carl as a program changed them after the export.
Sheet BertMoved() {
  // Works on a copy, so that kBert stays as exported: the force and merge cases build their
  // expected records from it.
  Sheet bert = kBert;
  bert.klass = "6A";
  return bert;
}
Sheet CarlRegraded() {
  Sheet carl = kCarl;
  // Bert's class changes and Carl's grade, while EditBertAndCarl touches the other field of each.
  // That crossing is what lets the same edits go in beside the changes in MergedRows; EditBothWays
  // hits the same fields to make a conflict.
  carl.lessons[0].second = "C";
  return carl;
}

// An export of Anna, Bert and Carl, edited in a spreadsheet, while records
// 2 and 3 were changed elsewhere; then imported with --replace.
struct StaleCase {
  std::string what;
  std::function<void(Cells&)> edit;  // rows 2 to 4 are records 1 to 3
  ImportOptions options;
  Imported::Outcome outcome;
  std::string told;
  // The whole file, record by record, so the list also fixes how many records there are: three, or
  // four where a row is added.
  std::vector<Sheet> after;
};

// kDryRun differs from these options in the writing alone, and kForce in the fingerprints alone,
// which is what --force sets here. A case that comes out differently under one of them therefore
// does so because of that one member.
const ImportOptions kReplace{LongValues::kRefuse, RecordNumbers::kReplace, Writing::kStore,
                             Fingerprints::kCheck};
const ImportOptions kDryRun{LongValues::kRefuse, RecordNumbers::kReplace, Writing::kDryRun,
                            Fingerprints::kCheck};
const ImportOptions kForce{LongValues::kRefuse, RecordNumbers::kReplace, Writing::kStore,
                           Fingerprints::kIgnore};

// Bert's grade and Carl's class edited in the spreadsheet.
void EditBertAndCarl(Cells& cells) {
  // The header is cells[0], so record n stands in cells[n], and the messages call that row n + 1:
  // Bert, record 2, is cells[2] and is told as row 3.
  cells[2][ColumnOf(cells, "Grade of lesson 1")] = "B+";
  cells[3][ColumnOf(cells, "Class")] = "5D";
}

// The refusal points at column A, the Record cell, because without the exported version it
// concerns the record as a whole and no single field.
const std::string kBertRefused =
    "  row 3, column A (Record): record 2 was changed since this row was exported: export again "
    "and make the change in the new CSV, or give --force to write the row over it\n";
const std::string kCarlRefused =
    "  row 4, column A (Record): record 3 was changed since this row was exported: export again "
    "and make the change in the new CSV, or give --force to write the row over it\n";

// Starts from a sheet as exported, not as changed since, because a row written over a record
// brings its exported values back as well: Bert ends with grade B+ and class 4B, his move to 6A
// gone.
Sheet Edited(Sheet sheet, bool grade) {
  if (grade) {
    sheet.lessons[0].second = "B+";
  } else {
    sheet.klass = "5D";
  }
  return sheet;
}

// Imports `cells` as `c` asks and holds the outcome, the message and the
// file against what `c` expects.
void ImportAsTheCaseSays(Rig& rig, const Cells& cells, const StaleCase& c) {
  const RecordProgram& program = AssignmentProgram();
  const Imported imported =
      ImportRecords(rig.files, program.record_files(), program.layout, CsvOf(cells), c.options);
  EXPECT_EQ(imported.outcome, c.outcome) << Told(imported);
  EXPECT_EQ(Told(imported), c.told);
  std::string after;
  for (const Sheet& sheet : c.after) {
    after += sheet.Bytes();
  }
  // Compared after a refusal and a dry run as well, which is how those cases show that not a byte
  // was written.
  EXPECT_EQ(Text(rig.files["ASSIGN.REC"]), after);
}

class StaleRows : public ::testing::TestWithParam<StaleCase> {};

// The export is taken before the second PutSheets, so the rows of Bert and Carl carry fingerprints
// that their records no longer match. These changes do not go through the history, so there is no
// exported version to merge from, and an edited row of a changed record is refused unless it is
// forced.
TEST_P(StaleRows, NeverUndoAChangeUnseen) {
  const StaleCase& c = GetParam();
  Rig rig;
  PutSheets(rig.files, {kAnna, kBert, kCarl});
  Cells cells = CellsOf(ExportCsv(rig.files, AssignmentProgram()));
  // The header and three records. The edits reach up to cells[3], so the test stops here if the
  // export came out shorter.
  ASSERT_EQ(cells.size(), 4u);
  PutSheets(rig.files, {kAnna, BertMoved(), CarlRegraded()});
  c.edit(cells);

  ImportAsTheCaseSays(rig, cells, c);
  EXPECT_FALSE(rig.files.exists("ASSIGN.UND"));
  EXPECT_EQ(rig.files.locks_held(), 0);
}

// Three results are possible for a row whose record changed. Take Bert, exported with class 4B and
// now in 6A: a row saying 6A equals the record and writes nothing, a row still as exported leaves
// 6A standing, and a row with 4B and the new grade B+ is refused, since storing it would undo the
// move.
INSTANTIATE_TEST_SUITE_P(
    Table, StaleRows,
    ::testing::Values(
        StaleCase{"edited rows of changed records are refused with every other problem",
                  [](Cells& cells) {
                    EditBertAndCarl(cells);
                    // Anna's record did not change, so this problem lies in the cell alone. It
                    // still has to come out in the same refusal as the two stale records, in row
                    // order, so that one run tells everything.
                    cells[1][ColumnOf(cells, "Student name")] = "A NAME OF TWENTY-ONE C";
                  },
                  kReplace,
                  Imported::Outcome::kRefused,
                  "Nothing was stored in ASSIGN.REC; the CSV has 3 problems:\n"
                  "  row 2, column B (Student name): \"A NAME OF TWENTY-ONE C\" is 22 "
                  "characters, and the field holds 20 (--cut stores \"A NAME OF TWENTY-ONE\")\n" +
                      kBertRefused + kCarlRefused,
                  {kAnna, BertMoved(), CarlRegraded()}},
        StaleCase{"a dry run tells the same refusals",
                  EditBertAndCarl,
                  kDryRun,
                  Imported::Outcome::kRefused,
                  "Nothing was stored in ASSIGN.REC; the CSV has 2 problems:\n" + kBertRefused +
                      kCarlRefused,
                  {kAnna, BertMoved(), CarlRegraded()}},
        StaleCase{"force writes the rows over the changes",
                  EditBertAndCarl,
                  kForce,
                  Imported::Outcome::kStored,
                  "ASSIGN.REC: 2 records changed in place (2 and 3).\n"
                  "1 record left as it was (1): its row holds nothing new.\n",
                  {kAnna, Edited(kBert, true), Edited(kCarl, false)}},
        StaleCase{"rows as exported keep the newer values and the others are stored",
                  [](Cells& cells) { cells[1][ColumnOf(cells, "Class")] = "4C"; },
                  kReplace,
                  Imported::Outcome::kStored,
                  "ASSIGN.REC: 1 record changed in place (1).\n"
                  "2 records changed since the export kept as they are now (2 and 3): their rows "
                  "are as exported, so they hold nothing new.\n",
                  {Sheet{"ANNA", "4C", {{"FRACTIONS", "A+"}}}, BertMoved(), CarlRegraded()}},
        StaleCase{"a row whose edit is the change made elsewhere writes nothing",
                  [](Cells& cells) { cells[2][ColumnOf(cells, "Class")] = "6A"; },
                  kReplace,
                  Imported::Outcome::kStored,
                  "ASSIGN.REC: nothing to store; it is as it was.\n"
                  "2 records left as they were (1 and 2): their rows hold nothing new.\n"
                  "1 record changed since the export kept as it is now (3): its row is as "
                  "exported, so it holds nothing new.\n",
                  {kAnna, BertMoved(), CarlRegraded()}},
        StaleCase{"a fingerprint retyped in small letters with blanks is still read",
                  [](Cells& cells) {
                    EditBertAndCarl(cells);
                    std::string& cell = cells[2][ColumnOf(cells, "Fingerprint")];
                    for (char& ch : cell) {
                      // std::tolower is defined for values an unsigned char can hold, hence the
                      // inner cast.
                      ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                    }
                    // Were the altered cell not readable, the message would say that it is not a
                    // fingerprint. The expected text is the ordinary refusal of a changed record,
                    // so the cell was read as the same value.
                    cell = " " + cell + " ";
                  },
                  kReplace,
                  Imported::Outcome::kRefused,
                  "Nothing was stored in ASSIGN.REC; the CSV has 2 problems:\n" + kBertRefused +
                      kCarlRefused,
                  {kAnna, BertMoved(), CarlRegraded()}},
        StaleCase{"a cell that is no fingerprint is refused",
                  [](Cells& cells) {
                    EditBertAndCarl(cells);
                    // A malformed cell is an error and does not count as absent, because passing
                    // it by would drop the check without a word. The Fingerprint column is BT:
                    // Record, name and class, then 34 lessons of two columns, make 3 + 68 = 71,
                    // and it is the 72nd, 2 * 26 + 20.
                    cells[3][ColumnOf(cells, "Fingerprint")] = "1.23E+08";
                  },
                  kReplace,
                  Imported::Outcome::kRefused,
                  "Nothing was stored in ASSIGN.REC; the CSV has 2 problems:\n" + kBertRefused +
                      "  row 4, column BT (Fingerprint): \"1.23E+08\" is not a fingerprint as "
                      "export writes it: empty the cell to compare the row field by field, or "
                      "give --force\n",
                  {kAnna, BertMoved(), CarlRegraded()}},
        StaleCase{"an empty fingerprint compares the row field by field",
                  [](Cells& cells) {
                    EditBertAndCarl(cells);
                    // With no fingerprint the import cannot tell that the record moved on, so each
                    // field that differs is taken from the row: Bert's 6A goes back to 4B along
                    // with his new B+.
                    cells[2][ColumnOf(cells, "Fingerprint")] = "";
                    cells[3][ColumnOf(cells, "Fingerprint")] = "";
                  },
                  kReplace,
                  Imported::Outcome::kStored,
                  "ASSIGN.REC: 2 records changed in place (2 and 3).\n"
                  "1 record left as it was (1): its row holds nothing new.\n",
                  {kAnna, Edited(kBert, true), Edited(kCarl, false)}},
        StaleCase{"a CSV without the column imports as it did before fingerprints",
                  [](Cells& cells) {
                    // Looked up before the loop, because the header is the first row to lose the
                    // cell and the name could not be found after that. No value is edited here,
                    // and yet records 2 and 3 change: the exported values replace the newer ones.
                    const std::size_t column = ColumnOf(cells, "Fingerprint");
                    for (auto& row : cells) {
                      row.erase(row.begin() + static_cast<std::ptrdiff_t>(column));
                    }
                  },
                  kReplace,
                  Imported::Outcome::kStored,
                  "ASSIGN.REC: 2 records changed in place (2 and 3).\n"
                  "1 record left as it was (1): its row holds nothing new.\n",
                  {kAnna, kBert, kCarl}},
        StaleCase{
            "new rows carry no record, so their fingerprint is not looked at",
            [](Cells& cells) {
              // The copy keeps Anna's fingerprint, which no longer fits its name. With an empty
              // Record cell the row names no record to hold the fingerprint against, so it is
              // simply added as record 4.
              std::vector<std::string> copied = cells[1];
              copied[ColumnOf(cells, "Record")] = "";
              copied[ColumnOf(cells, "Student name")] = "ANNA COPY";
              cells.push_back(copied);
              // A fingerprint left alone on a row holds no record.
              std::vector<std::string> alone(cells[0].size());
              // The row is as wide as the header, so that the fingerprint lands in its own column.
              // A fingerprint is no value of a record, so the row counts as empty.
              alone[ColumnOf(cells, "Fingerprint")] = "K00000000";
              cells.push_back(alone);
            },
            kReplace,
            Imported::Outcome::kStored,
            "ASSIGN.REC: 1 record added (4).\n"
            "1 record left as it was (1): its row holds nothing new.\n"
            "2 records changed since the export kept as they are now (2 and 3): their rows "
            "are as exported, so they hold nothing new.\n"
            "1 empty row passed over.\n",
            {kAnna, BertMoved(), CarlRegraded(), Sheet{"ANNA COPY", "4B", {{"FRACTIONS", "A+"}}}}}),
    CaseName<StaleCase>);

// Stores `sheet` over record `number` as the programs do, through the
// history.
void StoreThroughTheHistory(Rig& rig, std::int32_t number, const Sheet& sheet) {
  const RecordFiles names = AssignmentProgram().record_files();
  Result<StoringFile> opened = OpenForStoring(rig.files, names);
  // The value may be used just when the result is ok. ASSERT leaves this helper and not the test
  // that called it, though the test is marked as failed.
  ASSERT_TRUE(opened.ok()) << opened.status().message();
  const std::string bytes = sheet.Bytes();
  ASSERT_TRUE(ReplaceRecord(rig.files, *opened.value().file, names, number, BytesOf(bytes)).ok());
}

// An empty argument leaves its field alone: With(kCarl, "", "A") keeps class 5C and changes the
// grade. So a field cannot be blanked this way, and a grade needs a sheet that has a first lesson.
Sheet With(Sheet sheet, const std::string& klass, const std::string& grade) {
  if (!klass.empty()) {
    sheet.klass = klass;
  }
  if (!grade.empty()) {
    sheet.lessons[0].second = grade;
  }
  return sheet;
}

class MergedRows : public ::testing::TestWithParam<StaleCase> {};

// The same export and changes, the changes stored through the history this
// time: the base of a stale row is the version the history kept of its
// record as exported. A row that changed other fields than the change made
// since goes in beside it; a field changed both ways refuses the import
// with its three values, unless --force.
TEST_P(MergedRows, KeepBothChangesOrNameTheFieldChangedBothWays) {
  const StaleCase& c = GetParam();
  Rig rig;
  PutSheets(rig.files, {kAnna, kBert, kCarl});
  Cells cells = CellsOf(ExportCsv(rig.files, AssignmentProgram()));
  ASSERT_EQ(cells.size(), 4u);
  StoreThroughTheHistory(rig, 2, BertMoved());
  StoreThroughTheHistory(rig, 3, CarlRegraded());
  // Storing equal values again means that the version before the newest is not the exported one.
  // The base has to be the version the row's fingerprint belongs to, wherever it stands in the
  // history.
  StoreThroughTheHistory(rig, 3, With(CarlRegraded(), "", "C"));  // stored again, as it was
  c.edit(cells);

  ImportAsTheCaseSays(rig, cells, c);
  EXPECT_EQ(rig.files.locks_held(), 0);
}

// Shared by the stored merge and its dry run, which have to end in the same notes.
const std::string kMergedNotes =
    "1 record left as it was (1): its row holds nothing new.\n"
    "2 records changed since the export (2 and 3): their rows' changes go beside the newer "
    "ones, which they keep.\n";

// Bert's class and Carl's grade edited in the spreadsheet, as they were
// changed elsewhere, to other values.
void EditBothWays(Cells& cells) {
  // The values are neither the exported ones nor those in the records now. For Bert's class that
  // makes 4B as exported, 6A now and 7Z here, and three different values are what a conflict
  // takes.
  cells[2][ColumnOf(cells, "Class")] = "7Z";
  cells[3][ColumnOf(cells, "Grade of lesson 1")] = "A";
}

// A merge weighs three values for each field: as exported, now, and in the row. For Bert the class
// is 4B, 6A, 4B, changed in the record alone, so 6A stays; the grade is B, B, B+, changed in the
// row alone, so B+ is stored. Where both changed to different values the import is refused, and
// --force takes the row's value.
INSTANTIATE_TEST_SUITE_P(
    Table, MergedRows,
    ::testing::Values(
        StaleCase{"other fields are stored beside the changes",
                  EditBertAndCarl,
                  kReplace,
                  Imported::Outcome::kStored,
                  "ASSIGN.REC: 2 records changed in place (2 and 3).\n" + kMergedNotes,
                  {kAnna, With(kBert, "6A", "B+"), With(kCarl, "5D", "C")}},
        StaleCase{"a dry run shows the merge cell by cell",
                  EditBertAndCarl,
                  kDryRun,
                  Imported::Outcome::kStored,
                  "ASSIGN.REC: 2 records would be changed in place (2 and 3); nothing was "
                  "written (a dry run).\n"
                  "  row 3, Class (C): \"6A\" kept (changed since the export)\n"
                  "  row 3, Grade of lesson 1 (E): \"B\" → \"B+\"\n"
                  "  row 4, Class (C): \"5C\" → \"5D\"\n"
                  "  row 4, Grade of lesson 1 (E): \"C\" kept (changed since the export)\n" +
                      kMergedNotes,
                  {kAnna, BertMoved(), CarlRegraded()}},
        StaleCase{"the same fields changed both ways are refused with their three values",
                  EditBothWays,
                  kReplace,
                  Imported::Outcome::kRefused,
                  "Nothing was stored in ASSIGN.REC; the CSV has 2 problems:\n"
                  "  row 3, Class (C) was changed both ways since the export: \"4B\" as "
                  "exported, \"6A\" now, \"7Z\" in this row; give --force to store the row's "
                  "value\n"
                  "  row 4, Grade of lesson 1 (E) was changed both ways since the export: "
                  "\"C-\" as exported, \"C\" now, \"A\" in this row; give --force to store the "
                  "row's value\n",
                  {kAnna, BertMoved(), CarlRegraded()}},
        StaleCase{"force stores the rows' values",
                  EditBothWays,
                  kForce,
                  Imported::Outcome::kStored,
                  "ASSIGN.REC: 2 records changed in place (2 and 3).\n"
                  "1 record left as it was (1): its row holds nothing new.\n",
                  {kAnna, With(kBert, "7Z", ""), With(kCarl, "", "A")}},
        StaleCase{"the same value both ways is no problem",
                  [](Cells& cells) {
                    // The class is 6A on both sides, which leaves nothing to choose, so the grade
                    // is all that is stored. Carl's row is not edited, and he is therefore told as
                    // kept and not as merged.
                    cells[2][ColumnOf(cells, "Class")] = "6A";
                    cells[2][ColumnOf(cells, "Grade of lesson 1")] = "B+";
                  },
                  kReplace,
                  Imported::Outcome::kStored,
                  "ASSIGN.REC: 1 record changed in place (2).\n"
                  "1 record left as it was (1): its row holds nothing new.\n"
                  "1 record changed since the export kept as it is now (3): its row is as "
                  "exported, so it holds nothing new.\n"
                  "1 record changed since the export (2): its row's changes go beside the "
                  "newer ones, which it keeps.\n",
                  {kAnna, With(kBert, "6A", "B+"), CarlRegraded()}}),
    CaseName<StaleCase>);

// A record given another name, or emptied, since the export is another
// student's now, or none: a row of it is not merged but refused.
TEST(MergedRow, OfARecordRenamedOrEmptiedSinceIsRefused) {
  for (const bool emptied : {false, true}) {
    SCOPED_TRACE(emptied ? "emptied" : "renamed");
    Rig rig;
    PutSheets(rig.files, {kAnna, kBert});
    Cells cells = CellsOf(ExportCsv(rig.files, AssignmentProgram()));
    StoreThroughTheHistory(rig, 2, emptied ? Sheet{"", "", {}} : Sheet{"BERTA", "4B", {}});
    if (emptied) {
      std::vector<std::uint8_t>& file = rig.files["ASSIGN.REC"];
      // A sheet of empty strings is a record of blanks, which is not an empty record, so record 2
      // is filled with zero bytes as well. It begins at byte 1037 and is the last of two, so the
      // fill may run to the end of the file.
      std::fill(file.begin() + 1037, file.end(), 0);
    }
    const std::string before = Text(rig.files["ASSIGN.REC"]);
    // Field by field this edit would merge without a conflict, since the renamed record still has
    // the class 4B that was exported. It is the name that has to stop it, or Bert's class would go
    // into Berta's record.
    cells[2][ColumnOf(cells, "Class")] = "7Z";
    const RecordProgram& program = AssignmentProgram();
    const Imported imported =
        ImportRecords(rig.files, program.record_files(), program.layout, CsvOf(cells), kReplace);
    EXPECT_EQ(imported.outcome, Imported::Outcome::kRefused) << Told(imported);
    EXPECT_EQ(Told(imported), std::string("Nothing was stored in ASSIGN.REC; the CSV has 1 "
                                          "problem:\n  row 3, column A (Record): record 2 ") +
                                  (emptied ? "is empty: only a stored record is written over\n"
                                           : "was given another name since this row was "
                                             "exported: export again, or give --force to write "
                                             "the row over it\n"));
    EXPECT_EQ(Text(rig.files["ASSIGN.REC"]), before);
  }
}

}  // namespace
}  // namespace klas::testing
