// The introduction and the master menu, as a scripted run.
#include "menu/intro.h"

#include <gtest/gtest.h>

#include "screens/image.h"
#include "tests/support/fake_system.h"
#include "tests/support/same.h"

namespace klas::testing {
namespace {

// Runs the introduction against a fake system and checks the traces it leaves: the ordered event
// log, the final screen, the file store and the printer. A test scripts its keys first, because
// RunIntroduction runs to its end within the call and throws ScriptEnded if it waits with no key
// left. Each test gets a fresh rig, so no events carry over.
class IntroTest : public ::testing::Test {
 protected:
  void SetUp() override { rig.files.AddPackageImages(); }
  // What happened, as short words: the image read, "beep", "tone 2500/110",
  // "key".
  std::vector<std::string> Story() const {
    // Sleeps are left out of the story; the pace test sums them from rig.events itself.
    std::vector<std::string> story;
    for (const Event& e : rig.events) {
      if (e.kind == Event::Kind::kImageRead) {
        story.push_back(e.name);
      } else if (e.kind == Event::Kind::kBell) {
        story.push_back("beep");
      } else if (e.kind == Event::Kind::kSound) {
        story.push_back("tone " + std::to_string(e.detail) + "/" + e.name);
      }
    }
    return story;
  }
  Rig rig;
};

TEST_F(IntroTest, PlaysTheScreensAtTheBeepsPaceThenShowsTheMasterMenu) {
  rig.terminal.Idle(3);
  rig.terminal.Press(Extended(0x48));  // an extended key answers too
  RunIntroduction(rig.system);
  EXPECT_EQ(Story(), (std::vector<std::string>{"ADVER.001", "beep", "ADVER.002", "beep",
                                               "ADVER.003", "beep", "ADVER.004", "beep",
                                               "ADVER.005", "tone 2500/110", "MASTER.MEN"}));
  // Each beep lasts a quarter of a second and nothing else waits between the
  // screens; the tone lasts 2 ticks.
  long long slept = 0;
  for (const Event& e : rig.events) {
    // The total must be 4 * 250 + 110 = 1110, so one extra wait anywhere breaks it.
    slept += e.kind == Event::Kind::kSleep ? e.detail : 0;
  }
  EXPECT_EQ(slept, 4 * 250 + 110);
  EXPECT_TRUE(rig.terminal.script_done());
}

TEST_F(IntroTest, EndsWithTheMasterMenuUntouchedAndTheCursorAtRowTwoColumnTwo) {
  rig.terminal.Type("x");
  RunIntroduction(rig.system);
  TextBuffer master;
  // Decoding the same packaged image gives the expected screen; without it the comparison below
  // would mean nothing.
  ASSERT_TRUE(DecodeImage(rig.files["MASTER.MEN"], master).ok());
  EXPECT_TRUE(SameScreen(rig.terminal.shown(), master));
  EXPECT_EQ(rig.terminal.cursor().row, 2);
  EXPECT_EQ(rig.terminal.cursor().column, 2);
}

TEST_F(IntroTest, KeyTypedDuringTheIntroductionAnswersAtOnce) {
  rig.terminal.Type("x");
  RunIntroduction(rig.system);
  EXPECT_EQ(rig.terminal.empty_polls(), 0);
  EXPECT_EQ(rig.ImageReads().back(), "MASTER.MEN");
}

TEST_F(IntroTest, WaitsForAKeyBeforeTheMasterMenu) {
  EXPECT_THROW(RunIntroduction(rig.system), ScriptEnded);
  // ADVER.005 as the last read shows that the menu image is not loaded until a key arrives.
  EXPECT_EQ(rig.ImageReads().back(), "ADVER.005");
}

TEST_F(IntroTest, OpensNoRecordFileAndPrintsNothing) {
  rig.terminal.Type("x");
  RunIntroduction(rig.system);
  for (const auto& [name, data] : rig.files.contents()) {
    // A record file with a dotless name, such as TEMP1, would fail here; dotted names rely on the
    // open count.
    EXPECT_NE(name.find('.'), std::string::npos) << name;
    EXPECT_EQ(rig.files.open_count(name), 0) << name;
  }
  EXPECT_EQ(rig.printer.attempts(), 0);
}

}  // namespace
}  // namespace klas::testing
