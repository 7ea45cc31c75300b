// A shown sheet that something else changes before the teacher's change is
// stored: another program's store, a file renamed over the record file, a
// disk that fails to read some records, an undo file the teacher may not
// read. Nothing is overwritten unseen, and the teacher is told.
#include <gtest/gtest.h>

#include <functional>

#include "assign/program.h"
#include "lookup/lookup.h"
#include "store/undo_file.h"
#include "tests/assign/sheet.h"
#include "tests/support/faulty_files.h"
#include "tests/support/program_run.h"
#include "tests/support/same.h"

namespace klas::testing {
namespace {

const std::string kRight = Extended(0x4D);
const std::string kLeft = Extended(0x4B);
constexpr int kLength = 1037;

class ChangedElsewhereTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.files.AddPackageImages();
    PutSheets(rig.files, {kAnna, kBert, kAnnaAgain});
    rig.files.SyncAll();
  }
  void Line(const std::string& text) { rig.terminal.TypeUnderCapsLock(text + "\r"); }
  void LookUp(const std::string& name) {
    rig.terminal.Type("2 ");
    Line(name);
  }
  // "C" on the shown sheet: the name kept, the class typed, then the save
  // menu's "S".
  void ChangeClass(const std::string& klass) {
    rig.terminal.Type("c");
    Line("");
    Line(klass);
    Line("S");
    rig.terminal.Type("s");
  }
  std::string Row(const std::string& snapshot, int row) {
    return TextAt(rig.terminal.snapshot(snapshot), row, 1, 80);
  }
  std::string ShownClass(const std::string& snapshot) {
    return TextAt(rig.terminal.snapshot(snapshot), 2, 46, 31);
  }
  std::string Record(int number) { return RecordOf(rig.files, "ASSIGN.REC", kLength, number); }
  std::vector<std::uint8_t> FileWith(int number, const Sheet& sheet) {
    std::vector<std::uint8_t> file = rig.files["ASSIGN.REC"];
    const std::string bytes = sheet.Bytes();
    std::copy(bytes.begin(), bytes.end(),
              file.begin() + static_cast<std::ptrdiff_t>((number - 1) * kLength));
    return file;
  }
  // Runs the program; `meanwhile` runs before each of the first `times`
  // locks the program takes, as another program's store would have.
  void Run(const std::function<void()>& meanwhile = {}, int times = 1) {
    FaultyFiles files(rig.files);
    int locks = 0;
    files.before = [&](FileOp op) {
      if (op == FileOp::kLock && meanwhile && locks++ < times) {
        meanwhile();
      }
    };
    System system{rig.terminal, rig.clock, files, rig.printer};
    ASSERT_THROW(RunRecordProgram(system, AssignmentProgram()), ScriptEnded);
  }

  const Sheet kAnna{"ANNA", "FIRST", {{"MAPS", "A"}}};
  const Sheet kBert{"BERT", "SECOND", {{"SUMS", "B"}}};
  const Sheet kAnnaAgain{"ANNA", "THIRD", {{"SONGS", "C"}}};
  const Sheet kOther{"ANNA", "OTHER", {{"MAPS", "A"}}};
  const Sheet kMine{"ANNA", "MINE", {{"MAPS", "A"}}};
  Rig rig;
};

// Row 1 while the teacher is asked of ANNA's record 1.
const std::string kAsked = Pad(" ANNA (record 1) was changed elsewhere since it was shown.", 80);
const std::string kAskedKeys = Pad(" M store mine  T keep theirs", 80);

struct ChoiceCase {
  const char* what;
  std::vector<Sheet> others;         // stored elsewhere before each store, in turn
  std::vector<std::string> answers;  // to each question, in turn
  Sheet stored;                      // what record 1 holds at the end
  std::string note;                  // row 25 once the sheet is shown again
};

class TeacherChooses : public ChangedElsewhereTest,
                       public ::testing::WithParamInterface<ChoiceCase> {};

// Another program stores over the shown sheet before the teacher's change of
// its class is stored. A field only the other changed keeps the other's
// value, unasked, and row 25 says so; the class changed both ways is asked
// on a screen of its own, whose M stores the teacher's class and T keeps the
// other's; any other key beeps and changes nothing.
TEST_P(TeacherChooses, WhenTheShownSheetWasChangedElsewhere) {
  const ChoiceCase& c = GetParam();
  LookUp("ANNA");
  ChangeClass("MINE");
  for (std::size_t k = 0; k < c.answers.size(); ++k) {
    rig.terminal.Snapshot("asked " + std::to_string(k));
    rig.terminal.Type(c.answers[k]);
  }
  rig.terminal.Snapshot("after");
  std::size_t other = 0;
  Run([&] { rig.files["ASSIGN.REC"] = FileWith(1, c.others[other++]); },
      static_cast<int>(c.others.size()));
  for (std::size_t k = 0; k < c.answers.size(); ++k) {
    const std::string asked = "asked " + std::to_string(k);
    EXPECT_EQ(Row(asked, 1), kAsked) << asked;
    EXPECT_EQ(rig.terminal.snapshot(asked).Attr(1, 2), Attribute(31, 4));
    EXPECT_EQ(Row(asked, 25), kAskedKeys) << asked;
    EXPECT_EQ(Row(asked, 7).substr(3, 6), "Class ") << asked;
    EXPECT_EQ(TextAt(rig.terminal.snapshot(asked), 10, 6, 12), "Yours:  MINE") << asked;
  }
  if (!c.answers.empty()) {
    EXPECT_EQ(TextAt(rig.terminal.snapshot("asked 0"), 8, 6, 13), "Shown:  FIRST");
    EXPECT_EQ(TextAt(rig.terminal.snapshot("asked 0"), 9, 6, 14), "Theirs: OTHER1");
  }
  EXPECT_TRUE(SameRecords(Record(1), c.stored.Bytes(), kLength, 1));
  EXPECT_EQ(ShownClass("after"), Pad(c.stored.klass, 31));
  EXPECT_EQ(Row("after", 25).substr(0, c.note.size()), c.note);
  EXPECT_EQ(Row("after", 1).find("changed elsewhere"), std::string::npos);
  EXPECT_TRUE(SameRecords(Record(2), kBert.Bytes(), kLength, 2));
  EXPECT_EQ(rig.files.locks_held(), 0);
}

const Sheet kOtherGrade{"ANNA", "FIRST", {{"MAPS", "B"}}};
const Sheet kOtherClass{"ANNA", "OTHER1", {{"MAPS", "A"}}};
const Sheet kOtherClassAgain{"ANNA", "OTHER2", {{"MAPS", "A"}}};
const Sheet kOtherBoth{"ANNA", "OTHER1", {{"MAPS", "B"}}};
const Sheet kOtherLikeMine{"ANNA", "MINE", {{"MAPS", "B"}}};

INSTANTIATE_TEST_SUITE_P(
    Answers, TeacherChooses,
    ::testing::Values(ChoiceCase{"AnotherFieldIsKeptUnasked",
                                 {kOtherGrade},
                                 {},
                                 {"ANNA", "MINE", {{"MAPS", "B"}}},
                                 " Kept the other change to ANNA's Grade of lesson 1."},
                      ChoiceCase{"TheSameValueIsNoQuestion",
                                 {kOtherLikeMine},
                                 {},
                                 kOtherLikeMine,
                                 " Kept the other change to ANNA's Grade of lesson 1."},
                      ChoiceCase{
                          "StoreMine", {kOtherClass}, {"m"}, {"ANNA", "MINE", {{"MAPS", "A"}}}, ""},
                      ChoiceCase{"KeepTheirs", {kOtherClass}, {"T"}, kOtherClass, ""},
                      ChoiceCase{"KeepTheirsAndTheOtherField",
                                 {kOtherBoth},
                                 {"t"},
                                 kOtherBoth,
                                 " Kept the other change to ANNA's Grade of lesson 1."},
                      ChoiceCase{"StoreMineAndKeepTheOtherField",
                                 {kOtherBoth},
                                 {"M"},
                                 {"ANNA", "MINE", {{"MAPS", "B"}}},
                                 " Kept the other change to ANNA's Grade of lesson 1."},
                      ChoiceCase{"ChangedAgainWhileAsked",
                                 {kOtherClass, kOtherClassAgain},
                                 {"m", "t"},
                                 kOtherClassAgain,
                                 ""}),
    [](const ::testing::TestParamInfo<ChoiceCase>& param_info) {
      return std::string(param_info.param.what);
    });

// While the question is up, no key but M and T does anything: each beeps
// and leaves the screen and the file as they were.
TEST_F(ChangedElsewhereTest, OnlyTheQuestionsTwoKeysAnswerIt) {
  LookUp("ANNA");
  ChangeClass("MINE");
  rig.terminal.Snapshot("asked");
  const std::vector<std::string> others = {"s", "K", "r", "q", "\x1b", "\r", " ", kRight, "1"};
  for (const std::string& key : others) {
    rig.terminal.Press(key);
    rig.terminal.Snapshot("after " + key);
  }
  rig.terminal.Type("t");
  rig.terminal.Snapshot("answered");
  const auto before = FileWith(1, kOther);
  int bells_before = 0;
  Run([&] {
    rig.files["ASSIGN.REC"] = before;
    bells_before = rig.bells();
  });
  EXPECT_EQ(Row("asked", 1), kAsked);
  const std::string screen = [&] {
    std::string text;
    for (int row = 1; row <= 25; ++row)
      text += Row("asked", row);
    return text;
  }();
  for (const char* offered : {"Store it", "Retype", "Main menu", "Quit", " S ", " R "}) {
    EXPECT_EQ(screen.find(offered), std::string::npos) << offered;
  }
  for (const std::string& key : others) {
    EXPECT_TRUE(rig.terminal.snapshot("after " + key) == rig.terminal.snapshot("asked"))
        << "the key " << key << " changed the screen";
  }
  EXPECT_GE(rig.bells() - bells_before, 2 + static_cast<int>(others.size()));
  EXPECT_TRUE(SameRecords(rig.files["ASSIGN.REC"], before, kLength));
  EXPECT_EQ(ShownClass("answered"), Pad("OTHER", 31));
}

// A class too long for its field, changed elsewhere too: the note tells of
// its cut only where the teacher's class was stored.
class CutAndAsked : public ChangedElsewhereTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CutAndAsked, TheCutIsToldOnlyOfTheValueStored) {
  const bool mine = GetParam();
  const std::string typed(40, 'L');
  LookUp("ANNA");
  ChangeClass(typed);
  rig.terminal.Type(mine ? "m" : "t");
  rig.terminal.Snapshot("after");
  Run([&] { rig.files["ASSIGN.REC"] = FileWith(1, kOther); });
  EXPECT_EQ(ShownClass("after"), mine ? typed.substr(0, 31) : Pad("OTHER", 31));
  EXPECT_EQ(Row("after", 25).starts_with(" Stored with Class cut to"), mine) << Row("after", 25);
}

INSTANTIATE_TEST_SUITE_P(Answers, CutAndAsked, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                           return param_info.param ? "StoreMine" : "KeepTheirs";
                         });

// Renamed or emptied elsewhere, the record is another student's now, or
// none: nothing of it is merged, and the teacher is asked on the same
// screen. Kept and shown, the other's sheet is the one a change now starts
// from; one renamed, too, is shown under its name and browsed among its own.
TEST_F(ChangedElsewhereTest, TheOtherSheetShownIsTheOneTheNextChangeStartsFrom) {
  LookUp("ANNA");
  ChangeClass("MINE");
  rig.terminal.Snapshot("asked");
  rig.terminal.Type("t");  // keep the other: BERTA, once ANNA
  rig.terminal.Snapshot("shown");
  rig.terminal.Press(kRight);  // no other sheet of BERTA
  rig.terminal.Snapshot("refused");
  ChangeClass("AGAIN");
  rig.terminal.Snapshot("stored");
  Run([&] { rig.files["ASSIGN.REC"] = FileWith(1, Sheet{"BERTA", "HERS", {}}); });
  EXPECT_EQ(Row("asked", 1), kAsked);
  EXPECT_EQ(Row("asked", 5).substr(3, 39), "It holds another student now: BERTA.   ");
  EXPECT_EQ(TextAt(rig.terminal.snapshot("shown"), 2, 17, 20), Pad("BERTA", 20));
  EXPECT_EQ(ShownClass("shown"), Pad("HERS", 31));
  EXPECT_TRUE(rig.terminal.snapshot("refused") == rig.terminal.snapshot("shown"));
  EXPECT_EQ(ShownClass("stored"), Pad("AGAIN", 31));
  EXPECT_TRUE(SameRecords(Record(1), (Sheet{"BERTA", "AGAIN", {}}).Bytes(), kLength, 1));
}

// A record emptied elsewhere: M stores the teacher's whole sheet in it.
TEST_F(ChangedElsewhereTest, ARecordEmptiedElsewhereGetsTheWholeSheetWithM) {
  LookUp("ANNA");
  ChangeClass("MINE");
  rig.terminal.Snapshot("asked");
  rig.terminal.Type("m");
  rig.terminal.Snapshot("stored");
  Run([&] {
    auto file = rig.files["ASSIGN.REC"];
    std::fill(file.begin(), file.begin() + kLength, 0);
    rig.files["ASSIGN.REC"] = file;
  });
  EXPECT_EQ(Row("asked", 1), kAsked);
  EXPECT_EQ(Row("asked", 5).substr(3, 26), "It is an empty record now.");
  EXPECT_TRUE(SameRecords(Record(1), kMine.Bytes(), kLength, 1));
  EXPECT_EQ(ShownClass("stored"), Pad("MINE", 31));
}

// The record file renamed over while the sheet is shown (a backup put
// back): the change goes into the file the folder names now, or the teacher
// is told that its sheet differs.
class RenamedOver : public ChangedElsewhereTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RenamedOver, TheFileTheFolderNamesGetsTheChangeOrTheTeacherIsTold) {
  const bool same = GetParam();
  {
    LookUp("ANNA");
    ChangeClass("MINE");
    rig.terminal.Snapshot("stored or told");
    if (!same) {
      rig.terminal.Type("m");
    }
    std::vector<std::uint8_t> replaced = same ? rig.files["ASSIGN.REC"] : FileWith(1, kOther);
    Run([&] { rig.files.RenameOver("ASSIGN.REC", replaced); });
    EXPECT_TRUE(SameRecords(Record(1), kMine.Bytes(), kLength, 1))
        << "the folder's file lacks the change";
    EXPECT_EQ(Row("stored or told", 1) == kAsked, !same) << Row("stored or told", 1);
    EXPECT_EQ(rig.files.locks_held(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(NewFile, RenamedOver, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                           return param_info.param ? "HoldsTheShownSheet" : "HoldsAnotherSheet";
                         });

// An undo file the teacher may not read (left by a run as another user):
// sheets are still found; every store names it and its cause, and stores
// nothing.
TEST_F(ChangedElsewhereTest, AnUndoFileThatMayNotBeReadIsNamedAndStoringWaitsForIt) {
  const std::vector<std::uint8_t> undo = EncodeUndo(2, std::vector<std::uint8_t>(kLength, 'X'));
  rig.files["ASSIGN.UND"] = undo;
  rig.files.FailOpens("ASSIGN.UND", 1000);
  const auto before = rig.files["ASSIGN.REC"];
  LookUp("ANNA");
  rig.terminal.Snapshot("found");
  ChangeClass("MINE");
  rig.terminal.Snapshot("change refused");
  rig.terminal.Type("\x1b");
  rig.terminal.Type("m1");
  Line("CARL");
  Line("S");
  rig.terminal.Type("s");
  rig.terminal.Snapshot("store refused");
  rig.terminal.Type("\x1b");
  Run();
  EXPECT_EQ(ShownClass("found"), Pad("FIRST", 31));
  for (const char* refused : {"change refused", "store refused"}) {
    std::string row = Row(refused, 1);
    row.erase(row.find_last_not_of(' ') + 1);
    EXPECT_TRUE(row.starts_with(" ASSIGN.UND: the file may not be ")) << refused << ": " << row;
    EXPECT_TRUE(row.ends_with(". Any key: try again. Esc: give up.")) << refused << ": " << row;
  }
  EXPECT_TRUE(SameRecords(rig.files["ASSIGN.REC"], before, kLength));
  EXPECT_EQ(rig.files["ASSIGN.UND"], undo);
}

// A disk that fails to read record 2: lookups and browsing pass over it as a
// sheet of another name, the teacher is told once on row 25, and a new sheet
// goes into the first empty record after it.
TEST_F(ChangedElsewhereTest, ARecordTheDiskCannotReadIsPassedOverAndToldOnce) {
  rig.files.MakeUnreadable("ASSIGN.REC", kLength + 10, kLength + 11);
  LookUp("ANNA");
  rig.terminal.Snapshot("first");
  rig.terminal.Press(kRight);  // over record 2 to record 3
  rig.terminal.Snapshot("told");
  rig.terminal.Type(" ");
  rig.terminal.Snapshot("next");
  rig.terminal.Press(kLeft);  // back over record 2: told before
  rig.terminal.Snapshot("back");
  rig.terminal.Type("n");
  Line("BERT");
  Line("M");
  rig.terminal.Type("1");
  Line("CARL");
  Line("S");
  rig.terminal.Type("s");
  Run();
  EXPECT_EQ(ShownClass("first"), Pad("FIRST", 31));
  EXPECT_EQ(Row("told", 25), Pad(" Could not read record 2 (a disk error): passed over.", 80));
  EXPECT_EQ(rig.terminal.snapshot("told").Attr(25, 1), Attribute(31, 4));
  EXPECT_EQ(ShownClass("told"), Pad("FIRST", 31)) << "told before the next sheet is shown";
  EXPECT_EQ(ShownClass("next"), Pad("THIRD", 31));
  EXPECT_EQ(ShownClass("back"), Pad("FIRST", 31));
  // BERT is record 2 itself: no lookup can show it.
  EXPECT_NE(TextAt(rig.ScreenDuringPause(2), 12, 29, 23).find("NO SUCH NAME!"), std::string::npos);
  EXPECT_TRUE(SameRecords(Record(4), (Sheet{"CARL", "", {}}).Bytes(), kLength, 4));
  EXPECT_TRUE(SameRecords(Record(2), kBert.Bytes(), kLength, 2))
      << "the record the disk could not read was written";
}

// The lookup's last row message fits in 80 columns however many records are
// named.
TEST(UnreadableMessage, NamesAFewAndCountsTheRest) {
  struct Case {
    std::vector<std::int32_t> numbers;
    std::string message;
  };
  const Case cases[] = {
      {{7}, " Could not read record 7 (a disk error): passed over."},
      {{7, 9}, " Could not read records 7 and 9 (a disk error): passed over."},
      {{7, 8, 9}, " Could not read records 7, 8 and 9 (a disk error): passed over."},
      {{7, 8, 9, 10}, " Could not read records 7, 8 and 2 more (a disk error): passed over."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnreadableMessage(c.numbers), c.message);
  }
  std::vector<std::int32_t> all;
  for (std::int32_t n = 1; n <= 9999; ++n) {
    all.push_back(n);
  }
  EXPECT_LE(UnreadableMessage(all).size(), 80u);
}

}  // namespace
}  // namespace klas::testing
