// KLASMENU on a real terminal: the introduction, and the master menu left on
// the terminal after the program has ended.
#include <gtest/gtest.h>

#include "tests/e2e/package_folder.h"

namespace klas::e2e {
namespace {

class MasterMenu : public PackageFolder {};

TEST_F(MasterMenu, IntroductionRingsFourTimesAndTheMasterMenuStaysAfterTheEnd) {
  PtySession session(Options("KLASMENU"));
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(ShowsImage(session, "ADVER.005"));
  EXPECT_EQ(session.Bells(), 4);
  session.SendKeys("\x1b[B");  // an extended key will do
  EXPECT_EQ(session.WaitForExit(), 0);
  EXPECT_EQ(Mismatches(session, Image("MASTER.MEN")), "");
  EXPECT_EQ(session.CursorPos().row, 2);
  EXPECT_EQ(session.CursorPos().column, 2);
  EXPECT_TRUE(session.CursorPos().visible);
  EXPECT_TRUE(session.PenIsDefault());
  EXPECT_EQ(session.Bells(), 4);
}

TEST_F(MasterMenu, KeyTypedDuringTheIntroductionIsAnsweredAtOnce) {
  PtySession session(Options("KLASMENU"));
  ASSERT_TRUE(session.started());
  session.SendKeys("x");
  EXPECT_EQ(session.WaitForExit(), 0);
  EXPECT_EQ(Mismatches(session, Image("MASTER.MEN")), "");
  EXPECT_EQ(session.Bells(), 4);
}

}  // namespace
}  // namespace klas::e2e
