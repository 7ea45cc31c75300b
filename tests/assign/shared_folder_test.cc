// Sheets in folders shared with other programs or other people: a lookup
// while another program writes the scratch file, a folder or file that may
// only be read, and a change that a crash cut short.
#include <gtest/gtest.h>

#include "assign/program.h"
#include "screens/image.h"
#include "store/record.h"
#include "store/undo_file.h"
#include "tests/assign/sheet.h"
#include "tests/support/faulty_files.h"
#include "tests/support/program_run.h"
#include "tests/support/same.h"

namespace klas::testing {
namespace {

const std::string kRight = Extended(0x4D);

class SharedFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.files.AddPackageImages();
    PutSheets(rig.files, {kAnna, kBert, kAnnaAgain});
  }
  void Line(const std::string& text) { rig.terminal.TypeUnderCapsLock(text + "\r"); }
  void LookUp(const std::string& name) {
    rig.terminal.Type("2 ");
    Line(name);
  }
  std::string ShownName(const std::string& snapshot) {
    return TextAt(rig.terminal.snapshot(snapshot), 2, 17, 20);
  }
  std::string ShownClass(const std::string& snapshot) {
    return TextAt(rig.terminal.snapshot(snapshot), 2, 46, 31);
  }
  std::string RowOne(const std::string& snapshot) {
    return TextAt(rig.terminal.snapshot(snapshot), 1, 1, 80);
  }
  Ended Run() { return RunProgram(rig, AssignmentProgram()); }
  std::string File() {
    const auto& data = rig.files["ASSIGN.REC"];
    return std::string(data.begin(), data.end());
  }

  const Sheet kAnna{"ANNA", "FIRST", {{"MAPS", "A"}}};
  const Sheet kBert{"BERT", "SECOND", {{"SUMS", "B"}}};
  const Sheet kAnnaAgain{"ANNA", "THIRD", {{"SONGS", "C"}}};
  Rig rig;
};

// Another program in the same folder writes its own name into the scratch
// file at every turn; the lookup still finds the name typed here.
TEST_F(SharedFolderTest, ALookupUsesItsOwnNameWhateverTheScratchFileHolds) {
  FaultyFiles files(rig.files);
  files.before = [&](FileOp) { rig.files["TEMP1"] = std::vector<std::uint8_t>(20, 'X'); };
  System system{rig.terminal, rig.clock, files, rig.printer};
  LookUp("BERT");
  rig.terminal.Snapshot("found");
  ASSERT_THROW(RunRecordProgram(system, AssignmentProgram()), ScriptEnded);
  EXPECT_EQ(ShownName("found"), Pad("BERT", 20));
  EXPECT_EQ(ShownClass("found"), Pad("SECOND", 31));
}

// A read-only medium, a folder where nothing may be written: sheets are found,
// browsed and printed; storing and changing are told why they cannot be, and
// Esc gives up.
TEST_F(SharedFolderTest, WhereNothingMayBeWrittenSheetsAreFoundBrowsedAndPrinted) {
  struct Case {
    const char* what;
    std::function<void(FakeFiles&)> make;
    std::string why;  // the cause row 1 gives
  };
  const Case cases[] = {
      {"read-only medium", [](FakeFiles& f) { f.MakeFolderReadOnly(); }, "the disk is read-only"},
      {"read-only record file", [](FakeFiles& f) { f.MakeReadOnly("ASSIGN.REC"); },
       "the file may not be changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig local;
    local.files.AddPackageImages();
    PutSheets(local.files, {kAnna, kBert, kAnnaAgain});
    const auto before = local.files["ASSIGN.REC"];
    c.make(local.files);
    auto line = [&](const std::string& text) { local.terminal.TypeUnderCapsLock(text + "\r"); };
    local.terminal.Type("2 ");
    line("ANNA");
    local.terminal.Snapshot("found");
    local.terminal.Press(kRight);
    local.terminal.Snapshot("next");
    local.terminal.Type("p");
    local.terminal.Type("c");  // change: Enter on the name, then straight to the save menu
    line("");
    line("S");
    local.terminal.Type("s");
    local.terminal.Snapshot("change refused");
    local.terminal.Type("\x1b");
    local.terminal.Snapshot("after giving up");
    local.terminal.Type("m");  // main menu, then a new sheet
    local.terminal.Type("1");
    line("CARL");
    line("S");
    local.terminal.Type("s");
    local.terminal.Snapshot("store refused");
    local.terminal.Type("\x1b");
    local.terminal.Snapshot("after giving up again");
    ASSERT_EQ(RunProgram(local, AssignmentProgram()), Ended::kScriptRanOut);
    EXPECT_EQ(TextAt(local.terminal.snapshot("found"), 2, 46, 31), Pad("FIRST", 31));
    EXPECT_EQ(TextAt(local.terminal.snapshot("next"), 2, 46, 31), Pad("THIRD", 31));
    ASSERT_EQ(local.printer.pages().size(), 1u);
    EXPECT_EQ(local.printer.pages()[0][4].substr(46, 5), "THIRD");
    for (const char* refused : {"change refused", "store refused"}) {
      const std::string row1 = TextAt(local.terminal.snapshot(refused), 1, 1, 80);
      EXPECT_TRUE(row1.starts_with(" ASSIGN.REC: " + c.why + ". ")) << refused << ": " << row1;
      EXPECT_EQ(local.terminal.snapshot(refused).Attr(1, 1), Attribute(31, 4)) << refused;
    }
    TextBuffer save_menu;
    ASSERT_TRUE(DecodeImage(local.files["OVERASS.ENT"], save_menu).ok());
    for (const char* gave_up : {"after giving up", "after giving up again"}) {
      EXPECT_TRUE(SameScreen(local.terminal.snapshot(gave_up), save_menu)) << gave_up;
    }
    EXPECT_EQ(local.files["ASSIGN.REC"], before);
    EXPECT_FALSE(local.files.exists("ASSIGN.UND"));
  }
}

// The teacher makes a read-only file writable while the failure message is
// up: the next try opens it afresh and the change is stored.
TEST_F(SharedFolderTest, AChangeRefusedByAReadOnlyFileIsStoredOnceTheFileMayBeWritten) {
  rig.files.MakeReadOnly("ASSIGN.REC");
  FaultyFiles files(rig.files);
  files.before = [&](FileOp op) {
    if (op == FileOp::kLock) {
      rig.files.MakeReadOnly("ASSIGN.REC", false);  // chmod u+w while the message shows
    }
  };
  System system{rig.terminal, rig.clock, files, rig.printer};
  LookUp("BERT");
  rig.terminal.Type("c");
  Line("BERTA");
  Line("S");
  rig.terminal.Type("s");
  rig.terminal.Snapshot("refused");
  rig.terminal.Type(" ");  // tries again
  rig.terminal.Snapshot("stored");
  ASSERT_THROW(RunRecordProgram(system, AssignmentProgram()), ScriptEnded);
  EXPECT_TRUE(RowOne("refused").starts_with(" ASSIGN.REC: ")) << RowOne("refused");
  EXPECT_EQ(ShownName("stored"), Pad("BERTA", 20));
  EXPECT_EQ(File().substr(1037, 20), Pad("BERTA", 20));
}

// A missing record file on a read-only medium: nothing to find, and nothing
// is made.
TEST_F(SharedFolderTest, AMissingRecordFileOnAReadOnlyMediumFindsNothing) {
  Rig local;
  local.files.AddPackageImages();
  local.files.MakeFolderReadOnly();
  local.terminal.Type("2 ");
  local.terminal.TypeUnderCapsLock("ANNA\r");
  ASSERT_EQ(RunProgram(local, AssignmentProgram()), Ended::kScriptRanOut);
  EXPECT_EQ(TextAt(local.ScreenDuringPause(2), 12, 29, 23), "      NO SUCH NAME!    ");
  EXPECT_FALSE(local.files.exists("ASSIGN.REC"));
  EXPECT_FALSE(local.files.exists("TEMP1"));
}

// A change cut short left the undo file: the next lookup puts the old sheet
// back before it reads anything. An undo file cut short itself was made
// before the sheet was touched, and is only thrown away.
TEST_F(SharedFolderTest, AChangeCutShortIsPutBackWhenTheFileIsNextOpened) {
  const std::string old_bert = kBert.Bytes();
  std::string torn = File();
  const Sheet half{"BERTRAM", "SEC", {}};
  torn.replace(1037, 600, half.Bytes().substr(0, 600));  // the change stopped after 600 bytes
  struct Case {
    const char* what;
    std::vector<std::uint8_t> undo;
    std::string file;      // ASSIGN.REC when the program starts
    std::string expected;  // ASSIGN.REC once the lookup has opened it
  };
  const std::vector<std::uint8_t> whole =
      EncodeUndo(2, std::vector<std::uint8_t>(old_bert.begin(), old_bert.end()));
  std::vector<std::uint8_t> cut_short(whole.begin(), whole.begin() + 500);
  std::vector<std::uint8_t> damaged = whole;
  damaged[100] ^= 1;
  const Case cases[] = {
      {"whole undo file", whole, torn, File()},
      {"undo file cut short", cut_short, File(), File()},
      {"damaged undo file", damaged, File(), File()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig local;
    local.files.AddPackageImages();
    local.files["ASSIGN.REC"].assign(c.file.begin(), c.file.end());
    local.files["ASSIGN.UND"] = c.undo;
    local.terminal.Type("2 ");
    local.terminal.TypeUnderCapsLock("BERT\r");
    local.terminal.Snapshot("found");
    ASSERT_EQ(RunProgram(local, AssignmentProgram()), Ended::kScriptRanOut);
    const auto& now = local.files["ASSIGN.REC"];
    EXPECT_EQ(std::string(now.begin(), now.end()), c.expected);
    EXPECT_FALSE(local.files.exists("ASSIGN.UND"));
    EXPECT_EQ(TextAt(local.terminal.snapshot("found"), 2, 46, 31), Pad("SECOND", 31));
  }
}

}  // namespace
}  // namespace klas::testing
