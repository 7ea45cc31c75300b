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

#include "screens/image.h"
#include "tests/e2e/pty_session.h"

namespace klas::e2e {
namespace {

namespace fs = std::filesystem;

const fs::path kPackage = KLAS_PACKAGE_DIR;

class WorkMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "klaswork-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    folder_ = name;
    for (const char* image :
         {"SCHOOL.MEN", "ASSMODIF.INS", "ASSIGN.PIC", "ASSIGN.ALT", "ASSIGN.ENT", "OVERASS.ENT"}) {
      fs::copy_file(kPackage / image, folder_ / image);
    }
  }
  void TearDown() override { fs::remove_all(folder_); }

  SessionOptions Options() const {
    SessionOptions options;
    options.program = kPackage / "KLASWORK";
    options.folder = folder_;
    return options;
  }

  // The screen an image file of the package holds.
  static TextBuffer Image(const std::string& name) {
    std::ifstream file(kPackage / name, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                          std::istreambuf_iterator<char>()};
    TextBuffer screen;
    const Status decoded = DecodeImage(bytes, screen);
    EXPECT_TRUE(decoded.ok()) << name << ": " << decoded.message();
    return screen;
  }

  fs::path folder_;
};

// The cells where the terminal shows something other than `expected`; a
// NUL character shows as a blank.
std::string Mismatches(const PtySession& session, const TextBuffer& expected) {
  std::string mismatches;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const std::uint8_t character = expected.Char(row, column);
      const std::uint8_t shown = character == 0 ? 0x20 : character;
      if (session.CellChar(row, column) != shown ||
          session.CellAttr(row, column) != expected.Attr(row, column)) {
        char line[96];
        std::snprintf(line, sizeof line, "row %d column %d: %02X/%02X, expected %02X/%02X\n", row,
                      column, session.CellChar(row, column), session.CellAttr(row, column), shown,
                      expected.Attr(row, column));
        mismatches += line;
      }
    }
  }
  return mismatches.substr(0, 2000);
}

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
