// KLASWORK's main menu on a real terminal, in a fresh folder that holds the
// package's screen images.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/package_folder.h"

namespace klas::e2e {
namespace {

class WorkMenu : public PackageFolder {
 protected:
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
    bells += 2;
    EXPECT_TRUE(session.WaitUntil([&] { return session.Bells() == bells; }))
        << ::testing::PrintToString(key) << ": " << session.Bells() << " bells";
    EXPECT_EQ(Mismatches(session, menu), "");
  }
  session.SendKeys("3");
  EXPECT_EQ(session.WaitForExit(), 0);
  EXPECT_EQ(session.Bells(), bells);
}

}  // namespace
}  // namespace klas::e2e
