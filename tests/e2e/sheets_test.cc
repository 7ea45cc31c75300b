// KLASWORK on a real terminal: a sheet typed and stored, looked up, browsed
// and printed, as a teacher does it.
#include <gtest/gtest.h>

#include <thread>

#include "assign/program.h"
#include "store/record.h"
#include "tests/assign/sheet.h"
#include "tests/e2e/package_folder.h"
#include "tests/e2e/printers.h"
#include "tests/support/file_mode.h"
#include "tests/support/same.h"
#include "text/cp437.h"

namespace klas::e2e {
namespace {

using testing::Pad;
using testing::PutSheets;
using testing::Sheet;

const char kRight[] = "\x1b[C";

// The page the program prints for `sheet`, as lp receives it.
std::string PrintedPage(const Sheet& sheet) {
  RecordBuffer record(AssignmentProgram().layout);
  const std::string bytes = sheet.Bytes();
  std::copy(bytes.begin(), bytes.end(), record.bytes().begin());
  std::string page;
  for (const std::string& line : AssignmentProgram().page(record)) {
    page += ToUtf8(line) + "\n";
  }
  return page;
}

class Sheets : public PackageFolder {
 protected:
  // Writes `sheets` into ASSIGN.REC of the working folder.
  void Store(const std::vector<Sheet>& sheets) {
    std::string bytes;
    for (const Sheet& sheet : sheets) {
      bytes += sheet.Bytes();
    }
    std::ofstream(folder_ / "ASSIGN.REC", std::ios::binary) << bytes;
  }
  // Main menu "2", a key on the instructions, then the name.
  static void LookUp(PtySession& session, const std::string& typed) {
    ASSERT_TRUE(ShowsImage(session, "SCHOOL.MEN"));
    session.SendKeys("2");
    ASSERT_TRUE(ShowsImage(session, "ASSMODIF.INS"));
    session.SendKeys(" ");
    ASSERT_TRUE(session.WaitUntil([&] { return session.CursorPos() == Cursor{12, 29, true}; }));
    session.SendKeys(typed + "\r");
  }
  static bool Shows(PtySession& session, const std::string& klass) {
    return session.WaitForText(2, Pad(klass, 31));
  }
};

TEST_F(Sheets, TypedSheetIsStoredByteForByte) {
  PtySession session(Options("KLASWORK"));
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(ShowsImage(session, "SCHOOL.MEN"));
  session.SendKeys("1");
  ASSERT_TRUE(session.WaitUntil([&] { return session.CursorPos() == Cursor{2, 17, true}; }));
  // Caps Lock is on: letters typed without Shift arrive as capitals.
  for (const char* line :
       {"anna smith", "4b", "fractions", "a+", "READING", "b", "", "", "maps", "c-", "s"}) {
    session.SendKeys(std::string(line) + "\r");
  }
  ASSERT_TRUE(ShowsImage(session, "OVERASS.ENT"));
  session.SendKeys("s");
  const Sheet expected{
      "ANNA SMITH", "4B", {{"FRACTIONS", "A+"}, {"reading", "B"}, {"", ""}, {"MAPS", "C-"}}};
  EXPECT_TRUE(session.WaitUntil([&] { return Contents("ASSIGN.REC").size() == 1037; }));
  // An empty form for the next sheet follows.
  EXPECT_TRUE(session.WaitUntil([&] { return session.CursorPos() == Cursor{2, 17, true}; }));
  EXPECT_TRUE(testing::SameRecords(Contents("ASSIGN.REC"), expected.Bytes(), 1037));
  EXPECT_EQ(testing::Mode(fs::status(folder_ / "ASSIGN.REC").permissions() & fs::perms::all),
            testing::Mode(0600));
  session.SendKeys("q\r");
  EXPECT_EQ(session.WaitForExit(), 0);
}

// A value too long for its field is stored cut, and the empty form that
// follows says so on its last row, without a beep, until its first field is
// typed.
TEST_F(Sheets, AValueCutWhenStoredIsToldUnderTheNextForm) {
  PtySession session(Options("KLASWORK"));
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(ShowsImage(session, "SCHOOL.MEN"));
  session.SendKeys("1");
  ASSERT_TRUE(session.WaitUntil([&] { return session.CursorPos() == Cursor{2, 17, true}; }));
  session.SendKeys("anna\r4b\rreading\ra\rmaps\r12/03/2026\rs\r");
  ASSERT_TRUE(ShowsImage(session, "OVERASS.ENT"));
  session.SendKeys("s");
  const TextBuffer form = Image("ASSIGN.ENT");
  const TextBuffer noted = testing::With(
      form, 25, 1, Pad(R"( Stored with Grade of lesson 2 cut to "12/03" (5 places).)", 80),
      Attribute(31, 4));
  EXPECT_TRUE(session.WaitUntil([&] { return ShowsRow(session, noted, 25); }))
      << session.RowText(25);
  EXPECT_TRUE(session.WaitUntil([&] { return session.CursorPos() == Cursor{2, 17, true}; }));
  EXPECT_TRUE(testing::SameRecords(
      Contents("ASSIGN.REC"), Sheet{"ANNA", "4B", {{"READING", "A"}, {"MAPS", "12/03"}}}.Bytes(),
      1037));
  session.SendKeys("zed\r");
  EXPECT_TRUE(session.WaitUntil([&] { return ShowsRow(session, form, 25); }))
      << session.RowText(25);
  EXPECT_EQ(session.Bells(), 0);
  session.SendKeys("q\r");
  EXPECT_EQ(session.WaitForExit(), 0);
}

// Caps Lock turns every letter that has two cases in the code page, as it
// turns a to z: typed without Shift they arrive as capitals, with Shift as
// small letters, and a name typed the same way is found again.
TEST_F(Sheets, CapsLockTurnsNationalLettersAsItTurnsAToZ) {
  PtySession session(Options("KLASWORK"));
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(ShowsImage(session, "SCHOOL.MEN"));
  session.SendKeys("1");
  ASSERT_TRUE(session.WaitUntil([&] { return session.CursorPos() == Cursor{2, 17, true}; }));
  // The name as typed without Shift, the class field with Shift.
  session.SendKeys("åsa lindqvist\rÅsa Lindqvist, Asa\rs\r");
  ASSERT_TRUE(ShowsImage(session, "OVERASS.ENT"));
  session.SendKeys("s");
  ASSERT_TRUE(session.WaitUntil([&] { return Contents("ASSIGN.REC").size() == 1037; }));
  // The store is done (its first bytes are written last) once the empty form
  // for the next sheet is up.
  ASSERT_TRUE(session.WaitUntil([&] { return session.CursorPos() == Cursor{2, 17, true}; }));
  const std::string stored = Contents("ASSIGN.REC");
  EXPECT_EQ(stored.substr(0, 20), Pad(*FromUtf8("ÅSA LINDQVIST"), 20));
  EXPECT_EQ(stored.substr(20, 31), Pad(*FromUtf8("åSA lINDQVIST, aSA"), 31));
  session.SendKeys("m\r");
  LookUp(session, "åsa lindqvist");
  EXPECT_TRUE(Shows(session, *FromUtf8("åSA lINDQVIST, aSA")));
  session.SendKeys("q");
  EXPECT_EQ(session.WaitForExit(), 0);
}

TEST_F(Sheets, LookUpBrowseAndPrintThroughAStandInLp) {
  const Sheet first{"ANNA", "FIRST", {{"FRACTIONS", "A+"}}};
  const Sheet second{"ANNA", "SECOND", {{"READING", "B"}}};
  Store({{"OTHER", "X", {}}, first, {"OTHER", "Y", {}}, second});
  StandInLp lp(folder_ / "bin", 0);
  SessionOptions options = Options("KLASWORK");
  options.environment.push_back({"PATH", lp.Path()});
  PtySession session(options);
  ASSERT_TRUE(session.started());
  LookUp(session, "anna");
  ASSERT_TRUE(Shows(session, "FIRST"));
  session.SendKeys(kRight);
  ASSERT_TRUE(Shows(session, "SECOND"));
  session.SendKeys(kRight);  // no further sheet: two bells, the sheet stays
  ASSERT_TRUE(session.WaitUntil([&] { return session.Bells() == 2; }));
  session.SendKeys("p");
  ASSERT_TRUE(session.WaitUntil(
      [&] { return lp.Job(1).has_value() && lp.Job(1)->size() == PrintedPage(second).size(); }));
  EXPECT_EQ(lp.Job(1), PrintedPage(second));
  EXPECT_EQ(lp.Args(1), "-s\n-t\nKLASWORK: ANNA\n");
  EXPECT_EQ(session.RowText(1), std::string(80, ' '));
  EXPECT_EQ(session.Bells(), 2);
  session.SendKeys("\x1b[D");  // Left arrow: the first sheet again
  EXPECT_TRUE(Shows(session, "FIRST"));
  session.SendKeys("q");
  EXPECT_EQ(session.WaitForExit(), 0);
  EXPECT_EQ(lp.Calls(), 1);
}

TEST_F(Sheets, FailingPrinterGetsTheMessageAndThePageOnceAfterAKey) {
  const Sheet sheet{"ANNA", "4B", {{"FRACTIONS", "A+"}}};
  Store({sheet});
  StandInLp lp(folder_ / "bin", 1);
  SessionOptions options = Options("KLASWORK");
  options.environment.push_back({"PATH", lp.Path()});
  PtySession session(options);
  ASSERT_TRUE(session.started());
  LookUp(session, "anna");
  ASSERT_TRUE(Shows(session, "4B"));
  session.SendKeys("p");
  const std::string message =
      "      Printer is NOT ON, or OUT OF PAPER. Check & press any key to continue!    ";
  ASSERT_TRUE(ShowsText(session, 1, message));
  EXPECT_EQ(session.CellAttr(1, 7), Attribute(31, 4));  // the message's "P"
  EXPECT_TRUE(session.WaitUntil([&] { return session.Bells() == 2; }));
  EXPECT_FALSE(lp.Job(1).has_value());
  session.SendKeys("x");  // answers the message, goes nowhere else
  ASSERT_TRUE(session.WaitUntil(
      [&] { return lp.Job(2).has_value() && lp.Job(2)->size() == PrintedPage(sheet).size(); }));
  EXPECT_EQ(lp.Job(2), PrintedPage(sheet));
  EXPECT_TRUE(ShowsText(session, 1, std::string(80, ' ')));
  EXPECT_TRUE(session.LooksLike(1, 1, ' ', Attribute(15, 1)));
  EXPECT_TRUE(Shows(session, "4B"));
  session.SendKeys("q");
  EXPECT_EQ(session.WaitForExit(), 0);
  EXPECT_EQ(lp.Calls(), 2);
  EXPECT_EQ(session.Bells(), 2);
}

TEST_F(Sheets, PrintedThroughARealPrintQueue) {
  const auto scheduler = PrintScheduler();
  KLAS_REQUIRE_PRINT_SCHEDULER(scheduler);
  const fs::path output = scheduler->at("KLAS_CUPS_PROGRAMS_OUTPUT");
  std::ofstream(output, std::ios::trunc).close();
  // The record holds code-page-437 bytes; lp is given their UTF-8 glyphs.
  Sheet sheet{*FromUtf8("ÅSA BERG"), "4B", {}};
  for (int i = 1; i <= 34; ++i) {
    sheet.lessons.push_back({"LESSON " + std::to_string(i), *FromUtf8("½")});
  }
  Store({sheet});
  SessionOptions options = Options("KLASWORK");
  options.environment.push_back({"CUPS_SERVER", scheduler->at("CUPS_SERVER")});
  options.environment.push_back({"LPDEST", scheduler->at("KLAS_CUPS_PROGRAMS_QUEUE")});
  PtySession session(options);
  ASSERT_TRUE(session.started());
  LookUp(session, "åsa berg");  // Caps Lock: å arrives as Å
  ASSERT_TRUE(Shows(session, "4B"));
  session.SendKeys("p");
  EXPECT_TRUE(FileBecomes(output, PrintedPage(sheet)));
  session.SendKeys("q");
  EXPECT_EQ(session.WaitForExit(), 0);
}

}  // namespace
}  // namespace klas::e2e
