// KLASEXAM on a real terminal: a test record typed, stored, looked up and
// printed.
#include <gtest/gtest.h>

#include "exam/program.h"
#include "store/record.h"
#include "tests/e2e/durability.h"
#include "tests/e2e/package_folder.h"
#include "tests/e2e/printers.h"
#include "tests/exam/test_record.h"
#include "tests/support/same.h"
#include "text/cp437.h"

namespace klas::e2e {
namespace {

using testing::TestRecord;

// Drives the record program through a terminal session and compares what reaches the screen, the
// record file and the printer with values built in the test. Keys are only sent, not answered, so
// most steps first wait for an image, a text or a cursor position that shows the program is ready
// for the next key. One test steps through the form's first fields checking cell colours; the
// other takes one record from typing to the printed page.
class TestRecords : public PackageFolder {};

// A block cursor is painted in its cell's foreground: on each field the
// cell under the cursor shows the colours the screen holds there, blank or
// not.
TEST_F(TestRecords, TheCellUnderTheCursorShowsTheScreensColours) {
  PtySession session(Options("KLASEXAM"));
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(ShowsImage(session, "TESTS.MEN"));
  session.SendKeys("1");
  const TextBuffer form = Image("SCHOOL.ENT");
  // An invisible cursor equals no visible one, so the first pass accepts wherever the form puts
  // it.
  Cursor last{0, 0, false};
  for (int field = 1; field <= 4; ++field) {
    SCOPED_TRACE("field " + std::to_string(field));
    ASSERT_TRUE(session.WaitUntil([&] {
      const Cursor at = session.CursorPos();
      // Enter takes effect some time after it is sent; without the comparison with `last`, the
      // field just left could be checked twice.
      return at.visible && at != last;
    }));
    last = session.CursorPos();
    EXPECT_TRUE(session.WaitUntil([&] {
      return session.CellAttr(last.row, last.column) == form.Attr(last.row, last.column);
    })) << "row "
        << last.row << " column " << last.column << ": "
        << int{session.CellAttr(last.row, last.column)} << ", the screen "
        << int{form.Attr(last.row, last.column)};
    session.SendKeys("\r");
  }
  session.SendKeys("q\r");
  EXPECT_EQ(session.WaitForExit(), 0);
}

TEST_F(TestRecords, TypedStoredLookedUpAndPrinted) {
  StandInLp lp(folder_ / "bin", 0);
  SessionOptions options = Options("KLASEXAM");
  options.environment.push_back({"PATH", lp.Path()});
  PtySession session(options);
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(ShowsImage(session, "TESTS.MEN"));
  session.SendKeys("1");
  ASSERT_TRUE(session.WaitUntil([&] { return session.CursorPos() == Cursor{7, 18, true}; }));
  // Caps Lock is on: letters typed without Shift arrive as capitals.
  const TestRecord typed{{"CARLOS DIAZ", "12/03/1991", "7TH", "SCIENCE", "PLANTS", "LEAVES", "X",
                          "", "X", "", "92", "A", "B", "A", "C", "B", "A", "A", "GOOD"}};
  for (const std::string& value : typed.values) {
    std::string keys = value;
    for (char& c : keys) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    session.SendKeys(keys + "\r");
  }
  ASSERT_TRUE(ShowsText(session, 4, " FORM COMPLETED - PRESS ENTER FOR SAVE MENU "));
  session.SendKeys("\r");
  ASSERT_TRUE(ShowsImage(session, "OVERTOP.ENT"));
  session.SendKeys("s");
  EXPECT_TRUE(session.WaitUntil([&] { return Contents("TESTS.REC") == typed.Bytes(); }))
      << testing::SameRecords(Contents("TESTS.REC"), typed.Bytes(), 275).message();

  session.SendKeys("m\r");  // the main menu at once from the fresh form
  ASSERT_TRUE(OpenPrompt(session, TestKind()));
  session.SendKeys("carlos diaz\r");
  ASSERT_TRUE(ShowsText(session, 7, "CARLOS DIAZ"));
  EXPECT_EQ(Contents("TEMP2"), "CARLOS DIAZ            ");
  session.SendKeys("p");

  RecordBuffer record(TestProgram().layout);
  const std::string bytes = typed.Bytes();
  std::copy(bytes.begin(), bytes.end(), record.bytes().begin());
  std::string page;
  for (const std::string& line : TestProgram().page(record)) {
    page += ToUtf8(line) + "\n";
  }
  ASSERT_TRUE(session.WaitUntil([&] { return lp.Job(1).has_value() && *lp.Job(1) == page; }))
      << lp.Job(1).value_or("(no job)");
  EXPECT_EQ(std::count(page.begin(), page.end(), '\n'), 23);
  EXPECT_EQ(lp.Args(1), "-s\n-t\nKLASEXAM: CARLOS DIAZ\n");
  session.SendKeys("q");
  EXPECT_EQ(session.WaitForExit(), 0);
}

// A change that cuts a value is stored cut, and the record shown again says
// so on its last row, without a beep, until the next key, which does what
// it always does: Right arrow, with no further record, beeps twice.
TEST_F(TestRecords, AValueCutByAChangeIsToldUnderTheRecordShownAgain) {
  TestRecord record{{"CARLOS DIAZ", "12/03/1991", "7TH", "SCIENCE", "PLANTS", "LEAVES", "X", "",
                     "X", "", "92", "A", "B", "A", "C", "B", "A", "A", "GOOD"}};
  std::ofstream(folder_ / "TESTS.REC", std::ios::binary) << record.Bytes();
  PtySession session(Options("KLASEXAM"));
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(OpenPrompt(session, TestKind()));
  session.SendKeys("carlos diaz\r");
  ASSERT_TRUE(ShowsText(session, 7, "CARLOS DIAZ"));
  session.SendKeys("c");
  ASSERT_TRUE(session.WaitUntil([&] { return session.CursorPos() == Cursor{7, 18, true}; }));
  session.SendKeys("\r12/03/2026 (tuesday)\rs\r");
  ASSERT_TRUE(ShowsImage(session, "OVERTOP.ENT"));
  session.SendKeys("s");
  const TextBuffer display = Image("TESTS.ALT");
  std::string note = R"( Stored with Date cut to "12/03/2026" (10 places).)";
  note.resize(80, ' ');
  const TextBuffer noted = testing::With(display, 25, 1, note, Attribute(31, 4));
  EXPECT_TRUE(session.WaitUntil([&] { return ShowsRow(session, noted, 25); }))
      << session.RowText(25);
  EXPECT_TRUE(ShowsText(session, 7, "CARLOS DIAZ"));
  record.values[1] = "12/03/2026";
  EXPECT_TRUE(testing::SameRecords(Contents("TESTS.REC"), record.Bytes(), 275));
  EXPECT_EQ(session.Bells(), 0);
  session.SendKeys("\x1b[C");
  EXPECT_TRUE(session.WaitUntil([&] { return session.Bells() == 2; }));
  EXPECT_TRUE(session.WaitUntil([&] { return ShowsRow(session, display, 25); }))
      << session.RowText(25);
  session.SendKeys("q");
  EXPECT_EQ(session.WaitForExit(), 0);
}

}  // namespace
}  // namespace klas::e2e
