// A store that cut values to their fields' widths says so on row 25 of the
// screen that follows it, in both programs: the empty form after "S", the
// form with the values kept after "K", the record shown again after a
// change. The note asks for no key: the next key does what it always does,
// and the row is put back. A store that cut nothing shows what it always did.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assign/program.h"
#include "exam/program.h"
#include "screens/image.h"
#include "tests/assign/sheet.h"
#include "tests/exam/test_record.h"
#include "tests/support/case_name.h"
#include "tests/support/program_run.h"
#include "tests/support/same.h"

namespace klas::testing {
namespace {

const RecordProgram& ProgramOf(bool sheets) {
  return sheets ? AssignmentProgram() : TestProgram();
}

// The record's bytes when the form's first fields hold `values`, made from
// the layouts by hand.
std::string BytesOf(bool sheets, const std::vector<std::string>& values) {
  if (sheets) {
    Sheet sheet{values.at(0), values.size() > 1 ? values[1] : "", {}};
    for (std::size_t i = 2; i < values.size(); i += 2) {
      sheet.lessons.push_back({values[i], i + 1 < values.size() ? values[i + 1] : ""});
    }
    return sheet.Bytes();
  }
  TestRecord record;
  std::copy(values.begin(), values.end(), record.values.begin());
  return record.Bytes();
}

TextBuffer ImageShown(Rig& rig, const std::string& image) {
  TextBuffer screen;
  LoadImage(rig.files, image, screen);
  return screen;
}

// Row 25 as `note` in the messages' colours, or, with no note, as `image`
// has it.
::testing::AssertionResult LastRowIs(Rig& rig, const TextBuffer& screen, const std::string& note,
                                     const std::string& image) {
  if (note.empty()) {
    return SameRows(screen, ImageShown(rig, image), kRows, kRows);
  }
  return RowIs(screen, kRows, note, Attribute(31, 4));
}

class StoreNote : public ::testing::Test {
 protected:
  void SetUp() override { rig.files.AddPackageImages(); }
  void Line(const std::string& text) { rig.terminal.TypeUnderCapsLock(text + "\r"); }
  // From the main menu, `values` on the form's first fields, then "S" for
  // the save menu.
  void TypeNew(const std::vector<std::string>& values) {
    rig.terminal.Type("1");
    for (const std::string& value : values) {
      Line(value);
    }
    Line("S");
  }
  std::string Record(const RecordProgram& program, int n) {
    return RecordOf(rig.files, program.files.record_file, program.layout.length(), n);
  }
  Rig rig;
};

struct NewRecord {
  const char* what;
  bool sheets;
  std::vector<std::string> values;  // the form's first fields
  std::string note;                 // empty: none
};

void PrintTo(const NewRecord& c, std::ostream* out) {
  *out << c.what;
}

class NewRecordNote : public StoreNote, public ::testing::WithParamInterface<NewRecord> {};

// "S" on the save menu: the empty form follows with the note on row 25 over
// its image, until the first field's line is typed.
TEST_P(NewRecordNote, StandsUnderTheEmptyFormUntilItsFirstLine) {
  const NewRecord& c = GetParam();
  const RecordProgram& program = ProgramOf(c.sheets);
  TypeNew(c.values);
  rig.terminal.Type("S");
  rig.terminal.Snapshot("empty form");
  Line("ZED");
  rig.terminal.Snapshot("first line typed");
  Line("Q");
  ASSERT_EQ(RunProgram(rig, program), Ended::kByExitRoutine);

  EXPECT_TRUE(
      SameRecords(Record(program, 1), BytesOf(c.sheets, c.values), program.layout.length()));
  const TextBuffer& form = rig.terminal.snapshot("empty form");
  EXPECT_TRUE(SameRows(form, ImageShown(rig, program.form.image), 1, kRows - 1));
  EXPECT_TRUE(LastRowIs(rig, form, c.note, program.form.image));
  EXPECT_TRUE(SameRows(rig.terminal.snapshot("first line typed"),
                       ImageShown(rig, program.form.image), kRows, kRows));
  // No banner ("S" was typed on a field), and the note does not beep.
  EXPECT_EQ(rig.bells(), 0);
}

const std::string kLongDetail =
    "HOW LEAVES TURN TO THE SUN, WITH A SMALL EXPERIMENT ON THE WINDOWSILL OF ROOM 12";

INSTANTIATE_TEST_SUITE_P(
    BothPrograms, NewRecordNote,
    ::testing::Values(
        NewRecord{"a date as a grade",
                  true,
                  {"ANNA", "4B", "READING", "A", "MAPS", "12/03/2026"},
                  R"( Stored with Grade of lesson 2 cut to "12/03" (5 places).)"},
        NewRecord{"a long name",
                  true,
                  {"MARIE-CHRISTINE DE LA FONTAINE"},
                  R"( Stored with Student name cut to "MARIE-CHRISTINE DE L" (20 places).)"},
        NewRecord{"five dates as grades",
                  true,
                  {"ANNA", "4B", "L1", "12/03/2026", "L2", "12/04/2026", "L3", "12/05/2026", "L4",
                   "12/06/2026", "L5", "12/07/2026"},
                  R"( Stored with Grade of lesson 1 cut to "12/03" (5 places) and 4 more.)"},
        NewRecord{"a sheet that fits", true, {"ANNA", "4B", "READING", "A+"}, ""},
        NewRecord{"a long date",
                  false,
                  {"CARLOS DIAZ", "12/03/2026 (TUESDAY)"},
                  R"( Stored with Date cut to "12/03/2026" (10 places).)"},
        NewRecord{"five long fields",
                  false,
                  {"CARLOS DIAZ", "12/03/2026 TUESDAY", "7TH GRADE", "SCIENCE 7B AND 7C ON MONDAYS",
                   "PLANTS AND LIGHT IN THE SCHOOL GARDEN", kLongDetail},
                  " Stored with Date cut to 10 places, Grade to 7, Class to 18 and 2 more."},
        // Blanks past the width are lost to no one: the field is filled with
        // blanks anyway.
        NewRecord{"a date with blanks after it", false, {"CARLOS DIAZ", "12/03/26      "}, ""}),
    CaseName<NewRecord>);

class KeptValuesNote : public StoreNote, public ::testing::WithParamInterface<bool> {};

// "K": the form with the values kept follows with the note; Enter on every
// field stores the same record again, with the same note.
TEST_P(KeptValuesNote, StandsUnderTheFormAndComesAgainWithTheSameValues) {
  const bool sheets = GetParam();
  const RecordProgram& program = ProgramOf(sheets);
  const std::vector<std::string> values =
      sheets ? std::vector<std::string>{"ANNA", "CLASS 5B OF THE WEST BUILDING, ROOM 12"}
             : std::vector<std::string>{"CARLOS DIAZ", "12/03/2026 (TUESDAY)"};
  const std::string note =
      sheets ? R"( Stored with Class cut to "CLASS 5B OF THE WEST BUILDING, " (31 places).)"
             : R"( Stored with Date cut to "12/03/2026" (10 places).)";
  TypeNew(values);
  rig.terminal.Type("K");
  rig.terminal.Snapshot("kept");
  for (std::size_t k = 0; k < program.form.fields.size(); ++k) {
    Line("");
  }
  rig.terminal.Type("x");  // the banner
  rig.terminal.Type("K");
  rig.terminal.Snapshot("kept again");
  Line("Q");
  ASSERT_EQ(RunProgram(rig, program), Ended::kByExitRoutine);

  const std::string bytes = BytesOf(sheets, values);
  EXPECT_TRUE(SameRecords(Record(program, 1), bytes, program.layout.length()));
  EXPECT_TRUE(SameRecords(Record(program, 2), bytes, program.layout.length(), 2));
  for (const char* shot : {"kept", "kept again"}) {
    SCOPED_TRACE(shot);
    const TextBuffer& form = rig.terminal.snapshot(shot);
    // The values are kept but not shown until each field is passed.
    EXPECT_TRUE(SameRows(form, ImageShown(rig, program.form.image), 1, kRows - 1));
    EXPECT_TRUE(LastRowIs(rig, form, note, program.form.image));
  }
  EXPECT_EQ(rig.bells(), 1);  // the banner's
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, KeptValuesNote, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                           return std::string(param_info.param ? "Sheets" : "TestRecords");
                         });

struct Change {
  const char* what;
  bool sheets;
  std::string second;  // typed over the shown record's second field
  std::string note;    // empty: none
};

void PrintTo(const Change& c, std::ostream* out) {
  *out << c.what;
}

class ChangeNote : public StoreNote, public ::testing::WithParamInterface<Change> {};

// A change stored: the record is shown again with the note on row 25, and
// the first key on it does what it does on any shown record ("P" prints),
// the row put back.
TEST_P(ChangeNote, StandsUnderTheRecordShownAgainUntilTheNextKey) {
  const Change& c = GetParam();
  const RecordProgram& program = ProgramOf(c.sheets);
  if (c.sheets) {
    PutSheets(rig.files, {Sheet{"ANNA", "4B", {{"READING", "A"}}}});
  } else {
    PutTestRecords(rig.files, {Sample("ANNA")});
  }
  rig.terminal.Type("2 ");
  Line("ANNA");
  rig.terminal.Type("c");
  Line("");  // the name kept
  Line(c.second);
  Line("S");
  rig.terminal.Type("S");
  rig.terminal.Snapshot("shown again");
  rig.terminal.Type("p");
  rig.terminal.Snapshot("printed");
  rig.terminal.Type("q");
  ASSERT_EQ(RunProgram(rig, program), Ended::kByExitRoutine);

  EXPECT_EQ(Record(program, 1).substr(program.layout.offset(2), program.layout.width(2)),
            Pad(c.second, static_cast<std::size_t>(program.layout.width(2))));
  ASSERT_EQ(rig.printer.pages().size(), 1u);
  const TextBuffer& shown = rig.terminal.snapshot("shown again");
  const TextBuffer& printed = rig.terminal.snapshot("printed");
  EXPECT_TRUE(SameRows(printed, ImageShown(rig, program.files.display_image), kRows, kRows));
  EXPECT_TRUE(LastRowIs(rig, shown, c.note, program.files.display_image));
  // Above the note the record is shown as it is without one.
  EXPECT_TRUE(SameRows(shown, printed, 1, kRows - 1));
  EXPECT_EQ(rig.bells(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    BothPrograms, ChangeNote,
    ::testing::Values(
        Change{"a long class", true, "CLASS 5B OF THE WEST BUILDING, ROOM 12",
               R"( Stored with Class cut to "CLASS 5B OF THE WEST BUILDING, " (31 places).)"},
        Change{"a class that fits", true, "5B", ""},
        Change{"a long date", false, "12/03/2026 (TUESDAY)",
               R"( Stored with Date cut to "12/03/2026" (10 places).)"},
        Change{"a date that fits", false, "12/03/26", ""}),
    CaseName<Change>);

class UnreadableNote : public StoreNote, public ::testing::WithParamInterface<bool> {};

// A new record stored straight from the main menu, with no lookup before it,
// passes over a record the disk cannot read on its way to the first empty
// one: row 25 names that record until a key is pressed, then the empty form
// follows. A second store passes over it again without telling it again.
TEST_P(UnreadableNote, AStoreFromTheMenuNamesARecordItPassedOverOnce) {
  const bool sheets = GetParam();
  const RecordProgram& program = ProgramOf(sheets);
  const int length = program.layout.length();
  if (sheets) {
    PutSheets(rig.files, {Sheet{"ANNA", "4B", {}}, Sheet{"BERT", "4B", {}}});
  } else {
    PutTestRecords(rig.files, {Sample("ANNA"), Sample("BERT")});
  }
  const std::string second = Record(program, 2);
  rig.files.MakeUnreadable(program.files.record_file, static_cast<std::uint64_t>(length) + 10,
                           static_cast<std::uint64_t>(length) + 11);
  TypeNew({"CARL"});
  rig.terminal.Type("S");
  rig.terminal.Snapshot("told");
  rig.terminal.Type(" ");
  rig.terminal.Snapshot("empty form");
  Line("DORA");
  Line("S");
  rig.terminal.Type("S");
  rig.terminal.Snapshot("stored again");
  Line("Q");
  ASSERT_EQ(RunProgram(rig, program), Ended::kByExitRoutine);

  EXPECT_TRUE(RowIs(rig.terminal.snapshot("told"), kRows,
                    " Could not read record 2 (a disk error): passed over.", Attribute(31, 4)));
  EXPECT_TRUE(SameScreen(rig.terminal.snapshot("empty form"), ImageShown(rig, program.form.image)));
  EXPECT_TRUE(
      SameScreen(rig.terminal.snapshot("stored again"), ImageShown(rig, program.form.image)))
      << "told once";
  EXPECT_TRUE(SameRecords(Record(program, 2), second, length, 2))
      << "the record the disk could not read was written";
  EXPECT_TRUE(SameRecords(Record(program, 3), BytesOf(sheets, {"CARL"}), length, 3));
  EXPECT_TRUE(SameRecords(Record(program, 4), BytesOf(sheets, {"DORA"}), length, 4));
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, UnreadableNote, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                           return std::string(param_info.param ? "Sheets" : "TestRecords");
                         });

}  // namespace
}  // namespace klas::testing
