// KLASWORK's main menu on a real terminal, in a fresh folder that holds the
// package's screen images.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/package_folder.h"

namespace klas::e2e {
namespace {

// KLASWORK runs in a folder prepared by the base class, and its emulated screen is compared with
// the package's own image files. Each test waits for the menu image before it types, then follows
// the program by its bells, its screen and its exit status. The bell count runs on through a
// session, so the tests compare totals and not the bells of one key.
class WorkMenu : public PackageFolder {
 protected:
  // This hides the base's Options, which takes the program's name; the call needs the qualifier to
  // reach it.
  SessionOptions Options() const { return PackageFolder::Options("KLASWORK"); }
};

TEST_F(WorkMenu, ShowsTheMenuImageRingsTwiceOnAWrongKeyAndLeavesCleared) {
  const TextBuffer menu = Image("SCHOOL.MEN");
  PtySession session(Options());
  ASSERT_TRUE(session.started());
  EXPECT_TRUE(session.WaitUntil([&] { return Mismatches(session, menu).empty(); }))
      << Mismatches(session, menu);

  session.SendKeys("x");
  EXPECT_TRUE(session.WaitUntil([&] { return session.Bells() == 2; })) << session.Bells();

  session.SendKeys("3");
  EXPECT_EQ(session.WaitForExit(), 0);
  // Counted again after the exit, so that a late third bell, or one rung by the 3, is caught.
  EXPECT_EQ(session.Bells(), 2);
  TextBuffer cleared;
  cleared.Fill(' ', Attribute(15, 0));
  EXPECT_EQ(Mismatches(session, cleared), "") << "the exit leaves a cleared screen";
}

TEST_F(WorkMenu, EveryOtherKeyRingsTwiceAndKeepsTheMenu) {
  const TextBuffer menu = Image("SCHOOL.MEN");
  PtySession session(Options());
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.WaitUntil([&] { return Mismatches(session, menu).empty(); }))
      << Mismatches(session, menu);
  const std::string keys[] = {"\x1b[A", "\x1bOP", "\x1b[1;3S", "7", "a", "\x1b", "\r"};
  int bells = 0;
  for (const std::string& key : keys) {
    session.SendKeys(key);
    // The total expected so far: 2 after the first key, 14 after the seventh.
    bells += 2;
    EXPECT_TRUE(session.WaitUntil([&] { return session.Bells() == bells; }))
        << ::testing::PrintToString(key) << ": " << session.Bells() << " bells";
    EXPECT_EQ(Mismatches(session, menu), "");
  }
  session.SendKeys("3");
  EXPECT_EQ(session.WaitForExit(), 0);
  EXPECT_EQ(session.Bells(), bells);
}

// Stopped from outside (Ctrl+Z sends nothing while the program has the
// keyboard) and continued, as a shell does with a job.
TEST_F(WorkMenu, StoppedItGivesTheTerminalBackAndContinuedItDrawsTheMenuAgain) {
  const TextBuffer menu = Image("SCHOOL.MEN");
  SessionOptions options = Options();
  options.as_a_job = true;
  PtySession session(options);
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.WaitUntil([&] { return Mismatches(session, menu).empty(); }))
      << Mismatches(session, menu);
  ASSERT_FALSE(session.CursorPos().visible);

  // SIGTSTP can be caught, unlike SIGSTOP, so the program can restore the cursor and pen before it
  // stops.
  session.Signal(SIGTSTP);
  EXPECT_TRUE(session.WaitUntil([&] {
    return session.CursorPos().visible && session.PenIsDefault();
  })) << "the terminal is given back as on exit";
  ASSERT_TRUE(session.WaitUntil([&] { return session.Stopped(); })) << "the program stops";

  // Taken once the program has stopped and can send no more. The emulator may still hold the old
  // menu, so a matching screen alone would not prove a redraw; the bytes received since then do.
  const std::size_t before = session.BytesReceived();
  session.Signal(SIGCONT);
  EXPECT_TRUE(session.WaitUntil([&] {
    return session.BytesReceived() >= before + 4000 && Mismatches(session, menu).empty() &&
           !session.CursorPos().visible;
  })) << "the whole menu drawn again";

  session.SendKeys("2");  // a key without Enter: the terminal is raw again
  EXPECT_TRUE(session.WaitUntil([&] { return Mismatches(session, Image("ASSMODIF.INS")).empty(); }))
      << Mismatches(session, Image("ASSMODIF.INS"));
  session.Signal(SIGTERM);
  // The program still ends on a signal after being stopped and continued: 128 + 15 is 143.
  EXPECT_EQ(session.WaitForExit(), 128 + SIGTERM);
}

}  // namespace
}  // namespace klas::e2e
