// The assignment program's start, main menu, instructions and exit routine.
#include <gtest/gtest.h>

#include "assign/program.h"
#include "screens/image.h"
#include "tests/support/case_name.h"
#include "tests/support/program_run.h"
#include "tests/support/same.h"

namespace klas::testing {
namespace {

class MainMenuTest : public ::testing::Test {
 protected:
  void SetUp() override { rig.files.AddPackageImages(); }
  Ended Run() { return RunProgram(rig, AssignmentProgram()); }
  Rig rig;
};

TEST_F(MainMenuTest, SleepsUntilAKeyAndLoadsTheMenuForEachWaitWithoutASound) {
  rig.terminal.Idle(5);
  rig.terminal.Type("x");
  rig.terminal.Idle(5);
  rig.terminal.Type("3");
  ASSERT_EQ(Run(), Ended::kByExitRoutine);
  // One load before each key; the time between keys wakes nothing.
  EXPECT_EQ(rig.ImageReads(), std::vector<std::string>(2, "SCHOOL.MEN"));
  EXPECT_EQ(rig.terminal.timed_reads(), 0);
  EXPECT_EQ(rig.bells(), 2);  // the wrong key's
  EXPECT_EQ(rig.Count(Event::Kind::kSound), 0);
}

TEST_F(MainMenuTest, ShowsTheMenuImageCellForCell) {
  rig.terminal.Idle(1);
  rig.terminal.Type("3");
  TextBuffer menu;
  ASSERT_TRUE(DecodeImage(rig.files["SCHOOL.MEN"], menu).ok());
  TextBuffer seen;
  // What the terminal showed while the menu waited.
  struct Spy : Terminal {
    explicit Spy(FakeTerminal& inner, TextBuffer& seen) : inner_(inner), seen_(seen) {}
    void Show(const TextBuffer& s, const Cursor& c) override {
      inner_.Show(s, c);
      if (!captured_) {
        seen_ = s;
      }
    }
    std::string ReadKey(std::chrono::milliseconds w) override {
      captured_ = true;
      return inner_.ReadKey(w);
    }
    void Bell() override { inner_.Bell(); }
    void Sound(int h, std::chrono::milliseconds d) override { inner_.Sound(h, d); }
    FakeTerminal& inner_;
    TextBuffer& seen_;
    bool captured_ = false;
  } spy(rig.terminal, seen);
  System system{spy, rig.clock, rig.files, rig.printer};
  RunRecordProgram(system, AssignmentProgram());
  EXPECT_TRUE(SameScreen(seen, menu));
}

// Every key but "1", "2" and "3" gets two beeps and the menu again.
class WrongKeyTest : public MainMenuTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(WrongKeyTest, GetsTwoBeepsAndTheMenuAgain) {
  rig.terminal.Press(GetParam());
  rig.terminal.Type("3");
  ASSERT_EQ(Run(), Ended::kByExitRoutine);
  EXPECT_EQ(rig.bells(), 2);
  EXPECT_EQ(rig.ImageReads(), std::vector<std::string>(2, "SCHOOL.MEN"));
  EXPECT_EQ(rig.Count(Event::Kind::kSound), 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, WrongKeyTest,
                         ::testing::Values("x", "4", "0", "\r", "\x1b", " ", Extended(0x4D),
                                           Extended(0x4B), Extended(0x48), Extended(0x3B),
                                           Extended(0x44), Extended(0x31)),
                         TextName<std::string>);

TEST_F(MainMenuTest, ExitRoutineLeavesAClearedScreenInBrightWhiteOnBlack) {
  rig.terminal.Type("3");
  ASSERT_EQ(Run(), Ended::kByExitRoutine);
  TextBuffer cleared;
  cleared.Fill(' ', Attribute(15, 0));
  EXPECT_TRUE(SameScreen(rig.terminal.shown(), cleared));
  EXPECT_FALSE(rig.terminal.cursor().visible);
}

TEST_F(MainMenuTest, StartSwitchesCapsLockOnSoTypedLettersArriveAsCapitals) {
  // "2", any key, then a name typed in small letters and one with Shift.
  rig.terminal.Type("2 ann\rQ");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  // The lookup name in the scratch file shows how the name arrived.
  EXPECT_EQ(RecordOf(rig.files, "TEMP1", 20, 1), "ANN                 ");
}

TEST_F(MainMenuTest, KeyTwoShowsTheInstructionsAndAnyKeyGoesToTheNamePrompt) {
  rig.terminal.Type("2");
  rig.terminal.Idle(3);
  rig.terminal.Press(Extended(0x50));  // even an extended key goes on
  rig.terminal.Type("q\r");            // Caps Lock turns it into "Q": the exit routine
  ASSERT_EQ(Run(), Ended::kByExitRoutine);
  EXPECT_EQ(rig.ImageReads(),
            (std::vector<std::string>{"SCHOOL.MEN", "ASSMODIF.INS", "ASSIGN.PIC"}));
  // Only the line typed at the name prompt clicks: 500 Hz for 2 ticks.
  ASSERT_EQ(rig.Count(Event::Kind::kSound), 1);
  for (const Event& e : rig.events) {
    if (e.kind == Event::Kind::kSound) {
      EXPECT_EQ(e.detail, 500);
      EXPECT_EQ(e.name, "110");
    }
  }
}

TEST_F(MainMenuTest, KeyOneOpensAnEmptyEntryForm) {
  rig.terminal.Type("1");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(rig.ImageReads(), (std::vector<std::string>{"SCHOOL.MEN", "ASSIGN.ENT"}));
  // The form waits on field 1 with the cursor shown at row 2, column 17.
  EXPECT_EQ(rig.terminal.cursor(), (Cursor{2, 17, true}));
}

}  // namespace
}  // namespace klas::testing
