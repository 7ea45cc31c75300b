// The save menu and storing sheets into ASSIGN.REC.
#include <gtest/gtest.h>

#include "assign/program.h"
#include "tests/assign/sheet.h"
#include "tests/support/case_name.h"
#include "tests/support/program_run.h"
#include "tests/support/same.h"

namespace klas::testing {
namespace {

// Types sheets into the entry form, answers the save menu and compares ASSIGN.REC byte for byte
// with what each sheet should give. A sheet reaches the save menu in two ways: all 70 fields and a
// key on the banner, or the line "S" on a field. The store then takes the first empty record, or
// adds one at the end, while holding a file lock. The later tests fill the file or make its opens
// and writes fail, and check that the typed sheet survives in memory and that nothing is stored
// twice.
constexpr int kLength = 1037;

class SaveMenuTest : public ::testing::Test {
 protected:
  void SetUp() override { rig.files.AddPackageImages(); }
  void Line(const std::string& text) { rig.terminal.TypeUnderCapsLock(text + "\r"); }
  // Types every field of `sheet` and answers the banner.
  void TypeSheet(const Sheet& sheet) {
    // The values come in form order, name before grade for each lesson, which is not the order of
    // the bytes in the record.
    for (const auto& value : sheet.FormValues()) {
      Line(value);
    }
    // Answers the banner that follows field 70. A test that leaves the form with "S" meets no
    // banner and must not send this key.
    rig.terminal.Type("\r");
  }
  Ended Run() { return RunProgram(rig, AssignmentProgram()); }
  std::size_t FileSize() { return rig.files["ASSIGN.REC"].size(); }
  // Records count from 1, so record n starts at byte (n - 1) * 1037.
  std::string Record(int n) { return RecordOf(rig.files, "ASSIGN.REC", kLength, n); }
  // Puts `count` sheets named NAME1, NAME2 ... into records 1 to count.
  void StoreSheets(int count) {
    // Appends to what is there, so the numbering holds only when the file starts out empty.
    auto& data = rig.files["ASSIGN.REC"];
    for (int n = 1; n <= count; ++n) {
      const std::string bytes = Sheet{"NAME" + std::to_string(n), "", {}}.Bytes();
      data.insert(data.end(), bytes.begin(), bytes.end());
    }
  }
  Rig rig;
};

const Sheet kAnna{"ANNA SMITH", "4B", {{"FRACTIONS", "A+"}, {"READING", "B"}, {"MAPS", "C-"}}};

TEST_F(SaveMenuTest, StoreWritesTheWholeSheetByteForByte) {
  Sheet full{"ROBERT FITZGERALD-LONGNAME", "CLASS 7 WITH A VERY LONG TITLE THAT IS CUT", {}};
  // The values overrun their fields on purpose. Lesson names of 27 or 28 characters are cut to 24;
  // the grade "1/10!" just fits its 5 bytes, while "10/10!" loses its last character.
  for (int i = 1; i <= 34; ++i) {
    full.lessons.push_back(
        {"LESSON NUMBER " + std::to_string(i) + " OF THE TERM", std::to_string(i) + "/10!"});
  }
  rig.terminal.Type("1");
  TypeSheet(full);
  // Caps Lock is on by now, so this arrives as a capital S.
  rig.terminal.Type("s");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  ASSERT_EQ(FileSize(), 1037u);
  EXPECT_TRUE(SameRecords(Record(1), full.Bytes(), kLength, 1));
  // A name of 26 characters is stored as its first 20.
  EXPECT_EQ(Record(1).substr(0, 20), "ROBERT FITZGERALD-LO");
}

TEST_F(SaveMenuTest, SaveWordOnFieldTwoStoresTheNameAndBlanks) {
  rig.terminal.Type("1");
  Line("ANNA");
  Line("S");
  // No banner: the save menu at once.
  rig.terminal.Type("S");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  // Completing field 70 would have beeped; leaving early with "S" does not.
  EXPECT_EQ(rig.bells(), 0);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_TRUE(SameRecords(Record(1), (Sheet{"ANNA", "", {}}.Bytes()), kLength, 1));
}

TEST_F(SaveMenuTest, SaveWordKeepsTheFieldsEarlierValue) {
  rig.terminal.Type("1");
  Line("ANNA");
  Line("BU");  // back to the name, whose saved copy is "ANNA"
  // On field 1 this line is the save command; taken as a value it would replace ANNA with "S".
  Line("S");
  rig.terminal.Type("S");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(Record(1).substr(0, 20), Pad("ANNA", 20));
}

// Exact matches only: these lines are values, not commands.
class ValueWordTest : public SaveMenuTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ValueWordTest, IsStoredAsTyped) {
  rig.terminal.Type("1");
  Line("ANNA");
  Line("4B");
  Line("READING");
  // The fourth line typed, so it lands on form field 4. The "S" after it is typed on field 5 and
  // opens the save menu.
  Line(GetParam());  // lesson 1's grade
  Line("S");
  rig.terminal.Type("S");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_TRUE(
      SameRecords(Record(1), (Sheet{"ANNA", "4B", {{"READING", GetParam()}}}.Bytes()), kLength, 1));
}

INSTANTIATE_TEST_SUITE_P(Words, ValueWordTest,
                         ::testing::Values("S ", "M ", "Q ", "BU ", "Bu", "bU", " ", "Mm", "QQ",
                                           " S", "sS"),
                         TextName<const char*>);

TEST_F(SaveMenuTest, BackUpOnTheFirstFieldIsAName) {
  rig.terminal.Type("1");
  // Field 1 does not allow backing up, so the word is taken as a value.
  Line("BU");
  Line("S");
  rig.terminal.Type("S");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(Record(1).substr(0, 20), Pad("BU", 20));
}

TEST_F(SaveMenuTest, BackingUpOverSeveralFieldsAndEnterOnEachChangesNothing) {
  rig.terminal.Type("1");
  for (const auto& v : kAnna.FormValues()) {
    Line(v);
  }
  // Back from the banner is impossible; back up from a fresh form instead.
  rig.terminal.Type("\rR");
  // Six empty lines lead from field 1 to field 7, and four times BU leads back to field 3. Fields
  // 3 to 70 are then left to answer, which is 70 - 2 = 68 lines.
  for (int i = 0; i < 6; ++i) {
    Line("");
  }
  for (int i = 0; i < 4; ++i) {
    Line("BU");
  }
  for (int i = 0; i < 70 - 2; ++i) {
    Line("");
  }
  rig.terminal.Type("\rS");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_TRUE(SameRecords(Record(1), kAnna.Bytes(), kLength, 1));
  EXPECT_EQ(FileSize(), 1037u);
}

TEST_F(SaveMenuTest, EveryKeyWaitsOneSecondAndAWrongKeyBeepsOnce) {
  rig.terminal.Type("1");
  Line("S");
  const std::size_t before = rig.events.size();
  rig.terminal.Type("x");
  rig.terminal.Idle(2);
  rig.terminal.Type("q");
  ASSERT_EQ(Run(), Ended::kByExitRoutine);
  // "x": a second's pause, then one beep; "q": a second's pause, then the
  // exit routine.
  std::vector<std::pair<Event::Kind, long long>> seen;
  for (const Event& e : rig.Since(before)) {
    // Beeps make pauses of their own, so only those of a full second are kept. The order of the
    // list matters: the pause comes before the beep.
    if (e.kind == Event::Kind::kSleep && e.detail == 1000) {
      seen.push_back({e.kind, e.detail});
    } else if (e.kind == Event::Kind::kBell) {
      seen.push_back({e.kind, 0});
    }
  }
  EXPECT_EQ(seen, (std::vector<std::pair<Event::Kind, long long>>{{Event::Kind::kSleep, 1000},
                                                                  {Event::Kind::kBell, 0},
                                                                  {Event::Kind::kSleep, 1000}}));
  EXPECT_FALSE(rig.files.exists("ASSIGN.REC"));
  EXPECT_EQ(rig.Count(Event::Kind::kSound), 0);
}

TEST_F(SaveMenuTest, SaveMenuSleepsUntilAKeyAndIsLoadedForEachWait) {
  rig.terminal.Type("1");
  Line("S");
  rig.terminal.Idle(4);
  rig.terminal.Type("x");  // a wrong key: one beep, the menu again
  rig.terminal.Idle(4);
  rig.terminal.Type("M");
  rig.terminal.Type("3");
  ASSERT_EQ(Run(), Ended::kByExitRoutine);
  const auto reads = rig.ImageReads();
  // One load before the "x" and one before the "M".
  EXPECT_EQ(std::count(reads.begin(), reads.end(), "OVERASS.ENT"), 2);
  // The menu waits without a time limit, so the idle stretches must not wake it.
  EXPECT_EQ(rig.terminal.timed_reads(), 0);
  EXPECT_FALSE(rig.files.exists("ASSIGN.REC"));
}

TEST_F(SaveMenuTest, StoreWithSStartsAnEmptyForm) {
  rig.terminal.Type("1");
  TypeSheet(kAnna);
  rig.terminal.Type("s");
  Line("");  // the next sheet: Enter keeps the name empty
  Line("S");
  rig.terminal.Type("S");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_TRUE(SameRecords(Record(1), kAnna.Bytes(), kLength, 1));
  // The second sheet is blank in every field, so a value left over from the first would show here.
  EXPECT_TRUE(SameRecords(Record(2), Sheet{}.Bytes(), kLength, 2));
}

TEST_F(SaveMenuTest, StoreWithKKeepsTheValuesSoEnterOnEveryFieldStoresTheSameSheet) {
  rig.terminal.Type("1");
  TypeSheet(kAnna);
  rig.terminal.Type("k");
  // The fresh image shows the form empty.
  for (int i = 0; i < 70; ++i) {
    // The screen shows empty fields but the values are still in memory; an empty line keeps a
    // field's value and does not clear it.
    Line("");
  }
  rig.terminal.Type("\rk");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  // Storing the kept sheet again adds a second record and does not replace the first.
  EXPECT_EQ(FileSize(), 2u * 1037u);
  EXPECT_TRUE(SameRecords(Record(1), kAnna.Bytes(), kLength, 1));
  EXPECT_TRUE(SameRecords(Record(2), kAnna.Bytes(), kLength, 2));
}

TEST_F(SaveMenuTest, RetypeStoresNothingAndKeepsEveryValue) {
  rig.terminal.Type("1");
  TypeSheet(kAnna);
  rig.terminal.Type("r");
  rig.terminal.Snapshot("retyping");
  // Enter on every field gives back the values typed before.
  for (int i = 0; i < 70; ++i) {
    Line("");
  }
  rig.terminal.Type("\rS");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  // The form was shown again from its image, field 1 empty on the screen.
  EXPECT_EQ(TextAt(rig.terminal.snapshot("retyping"), 2, 17, 20), std::string(20, ' '));
  const auto reads = rig.ImageReads();
  // The first opening, the retype, and the new form that follows the store.
  EXPECT_EQ(std::count(reads.begin(), reads.end(), "ASSIGN.ENT"), 3);
  // One record: had the retype stored the sheet as well, there would be two.
  EXPECT_EQ(FileSize(), 1037u);
  EXPECT_TRUE(SameRecords(Record(1), kAnna.Bytes(), kLength, 1));
}

// A record file before the store and the place and file size expected after it. Record numbers
// count from 1, which leaves 0 free to mean that no record is emptied.
struct Placement {
  const char* what;
  int stored;    // sheets in records 1 to stored
  int emptied;   // one of them left as zero bytes (0: none)
  int expected;  // where the next sheet goes
  std::size_t size_after;
};

// A failing case is named by what it is, not shown as its bytes.
void PrintTo(const Placement& c, std::ostream* out) {
  *out << c.what;
}

class PlacementTest : public SaveMenuTest, public ::testing::WithParamInterface<Placement> {};

TEST_P(PlacementTest, NewSheetGoesToTheFirstEmptyRecord) {
  const Placement& p = GetParam();
  StoreSheets(p.stored);
  if (p.emptied > 0) {
    auto& data = rig.files["ASSIGN.REC"];
    // Emptying record 3 clears 1037 bytes from offset 2 * 1037 = 2074.
    std::fill_n(data.begin() + (p.emptied - 1) * kLength, kLength, 0);
  }
  rig.terminal.Type("1");
  Line("ANNA");
  Line("S");
  rig.terminal.Type("S");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(Record(p.expected).substr(0, 20), Pad("ANNA", 20)) << p.what;
  // Filling a gap leaves the size alone, while adding after the last record grows the file by one
  // record.
  EXPECT_EQ(FileSize(), p.size_after) << p.what;
  // The other sheets must keep their names; the record that took the new sheet is left out.
  for (int n = 1; n <= p.stored; ++n) {
    if (n != p.expected) {
      EXPECT_EQ(Record(n).substr(0, 20), Pad("NAME" + std::to_string(n), 20)) << p.what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, PlacementTest,
                         ::testing::Values(Placement{"an empty file", 0, 0, 1, 1037},
                                           Placement{"records 1 to 5", 5, 0, 6, 6 * 1037},
                                           Placement{"a gap at record 3", 5, 3, 3, 5 * 1037}),
                         CaseName<Placement>);

TEST_F(SaveMenuTest, NegativeZeroNameCountsAsAnEmptyRecord) {
  StoreSheets(2);
  auto& data = rig.files["ASSIGN.REC"];
  std::fill_n(data.begin(), kLength, ' ');
  // Read as a little-endian four-byte float, these bytes are 80000000h, negative zero, which
  // compares equal to 0. A test for four zero bytes would take the record as used, and the new
  // sheet would go to record 3.
  data[0] = 0, data[1] = 0, data[2] = 0, data[3] = static_cast<std::uint8_t>(0x80);
  rig.terminal.Type("1");
  Line("ANNA");
  Line("S");
  rig.terminal.Type("S");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(Record(1).substr(0, 20), Pad("ANNA", 20));
}

TEST_F(SaveMenuTest, FullFileIsRefusedAndNothingIsOverwritten) {
  StoreSheets(9999);
  // A copy and not a reference, since the run could change the file it is compared with.
  const auto before = rig.files["ASSIGN.REC"];
  rig.terminal.Type("1");
  Line("ANNA");
  Line("S");
  rig.terminal.Type("S");
  rig.terminal.Type("x");  // answers the message
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_TRUE(SameRecords(rig.files["ASSIGN.REC"], before, kLength));
  EXPECT_EQ(rig.ImageReads().back(), "OVERASS.ENT");
  // The refusal has to release the lock as a finished store does.
  EXPECT_EQ(rig.files.locks_held(), 0);
  EXPECT_EQ(rig.bells(), 2);
}

TEST_F(SaveMenuTest, FullFileMessageIsShownOnRowOne) {
  StoreSheets(9999);
  rig.terminal.Type("1");
  Line("ANNA");
  Line("S");
  rig.terminal.Type("S");
  // The script ends while the message waits for its key, so the message is still on the screen.
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_NE(TextAt(rig.terminal.shown(), 1, 1, 80).find("nothing was stored"), std::string::npos);
  EXPECT_EQ(rig.terminal.shown().Attr(1, 1), Attribute(31, 4));
}

TEST_F(SaveMenuTest, WriteFailureIsToldAndTriedAgainAfterAKey) {
  rig.files.FailWrites("ASSIGN.REC", 1);
  rig.terminal.Type("1");
  Line("ANNA");
  Line("S");
  rig.terminal.Type("S");
  // Placed before the answering key, because the retry goes on to a successful store and the
  // message would be missed.
  rig.terminal.Snapshot("message");
  rig.terminal.Type("x");  // tries again
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  const std::string row1 = TextAt(rig.terminal.snapshot("message"), 1, 1, 80);
  std::string told = " ASSIGN.REC: no space left on the disk. Any key: try again. Esc: give up.";
  // The message colours the whole row, so the text is filled out to 80 columns.
  told.resize(80, ' ');
  EXPECT_EQ(row1, told);
  EXPECT_EQ(rig.terminal.snapshot("message").Attr(1, 1), Attribute(31, 4));
  // The sheet stayed in memory and is stored once, in record 1.
  EXPECT_EQ(FileSize(), 1037u);
  EXPECT_EQ(Record(1).substr(0, 20), Pad("ANNA", 20));
  EXPECT_EQ(rig.files.locks_held(), 0);
}

TEST_F(SaveMenuTest, OpenFailureCanBeGivenUpWithEscAndNothingIsStored) {
  // Far more failures than this script can cause, so no attempt to open the file succeeds.
  rig.files.FailOpens("ASSIGN.REC", 1000);
  rig.terminal.Type("1");
  Line("ANNA");
  Line("S");
  rig.terminal.Type("S");
  rig.terminal.Type("x");     // tries again: fails again
  rig.terminal.Type("\x1b");  // gives up: back to the save menu
  rig.terminal.Type("r");     // the sheet is still there
  // An empty line on field 1 shows the kept value again, which makes the name visible on the
  // screen.
  Line("");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(rig.bells(), 4);  // two messages, two beeps each
  EXPECT_EQ(TextAt(rig.terminal.shown(), 2, 17, 4), "ANNA");
  EXPECT_EQ(FileSize(), 0u);
}

TEST_F(SaveMenuTest, StoringHoldsTheFileLockThroughEveryWriteAndOnlyWhileStoring) {
  rig.terminal.Type("1");
  Line("ANNA");
  Line("S");
  rig.terminal.Type("S");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(rig.files.locks_held(), 0);
  EXPECT_EQ(FileSize(), 1037u);
  // Without this the next check would pass on an empty list of changes.
  EXPECT_GE(rig.files.changes().size(), 2u);  // the reserve and the writes
  // Lists the changes to ASSIGN.REC made while the lock on ASSIGN.UND was not held; there must be
  // none.
  EXPECT_EQ(rig.files.ChangesWithoutLock("ASSIGN.REC", "ASSIGN.UND"), std::vector<std::string>{});
}

}  // namespace
}  // namespace klas::testing
