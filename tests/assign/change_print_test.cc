// Changing a shown sheet in place, and printing it.
#include <gtest/gtest.h>

#include "assign/program.h"
#include "screens/image.h"
#include "store/record.h"
#include "tests/assign/sheet.h"
#include "tests/support/program_run.h"
#include "tests/support/same.h"

namespace klas::testing {
namespace {

// Scan code 4Dh, the plain Right arrow of the key decoder's table.
const std::string kRight = Extended(0x4D);

// A sheet with all 34 lessons filled, numbered so that a lesson or grade shown, stored or printed
// in the wrong place gives itself away.
Sheet Full() {
  Sheet sheet{"ANNA SMITH", "4B MRS GREEN", {}};
  for (int i = 1; i <= 34; ++i) {
    sheet.lessons.push_back({"LESSON " + std::to_string(i), "G" + std::to_string(i)});
  }
  return sheet;
}

// The helpers only queue keys and snapshots; nothing happens until Run plays them against the
// program. Files and printer failures must therefore be set up before Run, and the screen, files
// and printer looked at after it. Each test expects kScriptRanOut: the program used up the keys
// and was still running, so no key made it quit.
class ChangeTest : public ::testing::Test {
 protected:
  void SetUp() override { rig.files.AddPackageImages(); }
  void LookUp(const std::string& name) {
    rig.terminal.Type("2 ");
    Line(name);
  }
  // The carriage return is the Enter that accepts the field. Without it the field stays open,
  // which is why some tests type the text directly instead.
  void Line(const std::string& text) { rig.terminal.TypeUnderCapsLock(text + "\r"); }
  void Enters(int count) {
    for (int i = 0; i < count; ++i) {
      Line("");
    }
  }
  Ended Run() { return RunProgram(rig, AssignmentProgram()); }
  // Returns a copy, so that a value taken before Run can be compared with the file as it is
  // afterwards.
  std::string File() {
    const auto& data = rig.files["ASSIGN.REC"];
    return std::string(data.begin(), data.end());
  }
  // `n` counts from 1: Record(2) is the second sheet of the file, bytes 1037 to 2073.
  std::string Record(int n) { return RecordOf(rig.files, "ASSIGN.REC", 1037, n); }
  // How often the program loaded an image. This tells a screen that was drawn afresh from one that
  // was edited or kept in place, which may look the same.
  int Reads(const std::string& image) {
    const auto reads = rig.ImageReads();
    return static_cast<int>(std::count(reads.begin(), reads.end(), image));
  }
  Rig rig;
};

TEST_F(ChangeTest, EditsInPlaceOverTheShownSheetWithoutLoadingTheForm) {
  PutSheets(rig.files, {Full()});
  LookUp("ANNA SMITH");
  rig.terminal.Type("c");
  // No Enter follows, so the screen is caught with the field still open: BO covers the first two
  // letters of ANNA SMITH and leaves "BONA SMITH", with the cursor at column 17 + 2 = 19.
  rig.terminal.TypeUnderCapsLock("BO");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(Reads("ASSIGN.ENT"), 0);
  const TextBuffer& s = rig.terminal.shown();
  // The typed text covers the start of the shown name in white on red; the
  // rest of the old value still shows.
  EXPECT_EQ(TextAt(s, 2, 17, 20), Pad("BONA SMITH", 20));
  EXPECT_EQ(s.Attr(2, 17), Attribute(15, 4));
  EXPECT_EQ(s.Attr(2, 19), Attribute(15, 1));
  EXPECT_EQ(rig.terminal.cursor(), (Cursor{2, 19, true}));
  EXPECT_EQ(TextAt(s, 7, 3, 8), "LESSON 1");
}

TEST_F(ChangeTest, EnterOnEveryFieldWritesBackTheSameBytes) {
  // The sheet to change lies between two others, so that a write at the wrong record, or one that
  // is too long, alters a neighbour and fails the comparison of the whole file.
  std::vector<Sheet> sheets{{"OTHER", "", {}}, Full(), {"OTHER", "", {}}};
  PutSheets(rig.files, sheets);
  // Bytes a stored sheet may hold that a form would never type.
  auto& data = rig.files["ASSIGN.REC"];
  // Record 2 starts at offset 1037: this sets its byte 60, and the next line its last byte, 1036.
  // `data` refers to the file in the rig, so `before` must be taken after these two lines.
  data[1037 + 60] = 0xB3;
  data[1037 + 1036] = 0x01;
  const std::string before = File();
  LookUp("ANNA SMITH");
  rig.terminal.Type("c");
  // One Enter for each field: the name, the class and 34 lessons with a grade each, 2 + 2 * 34 =
  // 70.
  Enters(70);
  rig.terminal.Type("\rs");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(File(), before);
  // Shown again from a fresh display image.
  EXPECT_EQ(Reads("ASSIGN.ALT"), 2);
  EXPECT_EQ(TextAt(rig.terminal.shown(), 2, 17, 10), "ANNA SMITH");
}

TEST_F(ChangeTest, SaveWordOnTheFirstFieldStoresTheShownValues) {
  PutSheets(rig.files, {Full()});
  const std::string before = File();
  LookUp("ANNA SMITH");
  rig.terminal.Type("c");
  // On the name field the word S must act as a command. Were it taken as the new name, the record
  // would begin with "S" and the file would differ from `before`.
  Line("S");
  rig.terminal.Type("k");  // in change mode "K" stores like "S"
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(File(), before);
}

TEST_F(ChangeTest, ChangedNameIsShownAgainUnderTheNewNameAtTheSameRecord) {
  PutSheets(rig.files, {{"OTHER", "", {}}, Full(), {"BERT", "SECOND BERT", {}}});
  LookUp("ANNA SMITH");
  rig.terminal.Type("c");
  // The new name is one that record 3 already has, so two sheets are called BERT afterwards and
  // Right has another one to step to.
  Line("BERT");
  Line("S");
  rig.terminal.Type("s");
  rig.terminal.Snapshot("shown again");
  rig.terminal.Press(kRight);  // steps among BERT's sheets now
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  // Still three records: the changed sheet was written over record 2, not added at the end.
  EXPECT_EQ(rig.files["ASSIGN.REC"].size(), 3u * 1037u);
  Sheet changed = Full();
  changed.name = "BERT";
  EXPECT_TRUE(SameRecords(Record(2), changed.Bytes(), 1037, 2));
  EXPECT_EQ(TextAt(rig.terminal.snapshot("shown again"), 2, 17, 20), Pad("BERT", 20));
  // The class tells the two BERT sheets apart, so this proves that Right moved on to record 3.
  EXPECT_EQ(TextAt(rig.terminal.shown(), 2, 46, 11), "SECOND BERT");
  // The undo file written and removed, the record written: all under the
  // record file's lock.
  EXPECT_GE(rig.files.changes().size(), 3u);
  EXPECT_EQ(rig.files.ChangesWithoutLock("ASSIGN.REC", "ASSIGN.UND"), std::vector<std::string>{});
}

TEST_F(ChangeTest, ShorterValueIsShownAloneOnceAccepted) {
  PutSheets(rig.files, {Full()});
  LookUp("ANNA SMITH");
  rig.terminal.Type("c");
  Line("AL");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  // Enter blanks the rest of the old name. While the field is still open, the old letters stay
  // visible behind the typed ones.
  EXPECT_EQ(TextAt(rig.terminal.shown(), 2, 17, 20), Pad("AL", 20));
}

TEST_F(ChangeTest, MenuWordInChangeModeLeavesTheRecordAndTheNextSheetIsNew) {
  PutSheets(rig.files, {Full()});
  const std::string before = File();
  LookUp("ANNA SMITH");
  rig.terminal.Type("c");
  Line("CHANGED");
  Line("M");  // a second's pause, then the main menu
  // Begins a new sheet straight after the abandoned change. If change mode outlived the menu, NEW
  // ONE would overwrite record 1 instead of becoming record 2.
  rig.terminal.Type("1");
  Line("NEW ONE");
  Line("S");
  rig.terminal.Type("s");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  // The file held a single sheet, so `before` is exactly the old record 1.
  EXPECT_TRUE(SameRecords(Record(1), before, 1037, 1));
  EXPECT_EQ(Record(2).substr(0, 20), Pad("NEW ONE", 20));
}

TEST_F(ChangeTest, SaveMenuMenuKeyEndsChangeMode) {
  PutSheets(rig.files, {Full()});
  const std::string before = File();
  LookUp("ANNA SMITH");
  rig.terminal.Type("c");
  Line("CHANGED");
  Line("S");
  // Here the change is given up one step later, after S has ended the typing: "m" returns to the
  // main menu without storing, and "1" begins a new sheet.
  rig.terminal.Type("m1");
  Line("NEW ONE");
  Line("S");
  rig.terminal.Type("s");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_TRUE(SameRecords(Record(1), before, 1037, 1));
  EXPECT_EQ(Record(2).substr(0, 20), Pad("NEW ONE", 20));
}

TEST_F(ChangeTest, RetypeInChangeModeStillWritesOverTheShownRecord) {
  PutSheets(rig.files, {{"OTHER", "", {}}, Full()});
  LookUp("ANNA SMITH");
  rig.terminal.Type("c");
  Line("S");
  rig.terminal.Type("r");  // the form image, its fields empty on the screen
  Line("CHANGED");
  Line("S");
  rig.terminal.Type("s");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(rig.files["ASSIGN.REC"].size(), 2u * 1037u);
  EXPECT_EQ(Record(2).substr(0, 20), Pad("CHANGED", 20));
  // Only the name was retyped. The bytes after the 20 of the name must keep their stored values,
  // although the form showed those fields empty.
  EXPECT_EQ(Record(2).substr(20), Full().Bytes().substr(20));
}

class PrintTest : public ChangeTest {
 protected:
  // at() throws when there is no such page, so a page that was not printed fails the test instead
  // of being read out of bounds.
  const std::vector<std::string>& Page(std::size_t n = 0) { return rig.printer.pages().at(n); }
};

TEST_F(PrintTest, FullSheetPrintsTheWholePage) {
  PutSheets(rig.files, {Full()});
  LookUp("ANNA SMITH");
  rig.terminal.Type("p");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  ASSERT_EQ(rig.printer.pages().size(), 1u);
  // The job is named by the student's name as stored; lp leaves off its blanks.
  EXPECT_EQ(rig.printer.titles(), std::vector<std::string>{Pad("ANNA SMITH", 20)});
  const auto& page = Page();
  // The page is 5 lines of headings and rules, 17 lesson rows and 11 empty lines: 5 + 17 + 11 =
  // 33. `page[i]` is line i + 1.
  ASSERT_EQ(page.size(), 33u);
  EXPECT_EQ(page[2], "                             ASSIGNMENT SHEET");
  EXPECT_EQ(page[4],
            "  STUDENT NAME: ANNA SMITH             CLASS: 4B MRS GREEN                   ");
  EXPECT_EQ(page[6], "  LESSON                      GRADE     LESSON                      GRADE");
  EXPECT_EQ(page[7], std::string(76, '_'));
  // The lessons run down the left half and then down the right, so lesson n shares its row with
  // lesson n + 17: 1 with 18 on the first row, 17 with 34 on the last.
  EXPECT_EQ(page[9], "  LESSON 1                    G1     |  LESSON 18                   G18  ");
  EXPECT_EQ(page[25], "  LESSON 17                   G17    |  LESSON 34                   G34  ");
  EXPECT_EQ(page[27], std::string(75, '_'));
  for (int line : {0, 1, 3, 5, 8, 26, 28, 29, 30, 31, 32}) {
    EXPECT_EQ(page[static_cast<std::size_t>(line)], "") << "line " << line + 1;
  }
  // The columns of line 5 and of the heading.
  EXPECT_EQ(page[4].size(), 77u);
  EXPECT_EQ(page[4].substr(16, 10), "ANNA SMITH");  // column 17
  EXPECT_EQ(page[4].substr(39, 6), "CLASS:");       // column 40
  EXPECT_EQ(page[4].substr(46, 2), "4B");           // column 47
  EXPECT_EQ(page[6].substr(2, 6), "LESSON");
  EXPECT_EQ(page[6].substr(40, 6), "LESSON");
  EXPECT_EQ(page[6].substr(30, 5), "GRADE");
  EXPECT_EQ(page[6].substr(68, 5), "GRADE");
  EXPECT_EQ(rig.bells(), 0);
}

TEST_F(PrintTest, EmptySheetStillPrintsSeventeenRowsWithTheBarInColumn38) {
  PutSheets(rig.files, {{"ANNA", "", {}}});
  LookUp("ANNA");
  rig.terminal.Type("p");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  const auto& page = Page();
  ASSERT_EQ(page.size(), 33u);
  // Rows without a lesson keep their full width of 73 characters, blanks at the end included;
  // index 37 is column 38.
  for (std::size_t row = 9; row <= 25; ++row) {
    std::string expected(73, ' ');
    expected[37] = '|';
    EXPECT_EQ(page[row], expected) << "line " << row + 1;
  }
}

TEST_F(PrintTest, LongValuesPrintAtTheirStoredWidth) {
  rig.terminal.Type("1");
  Line("ANNA");
  Line("");
  // This lesson has 30 characters and the grade below has 6, both more than the page has room for.
  Line("A LESSON NAME OF THIRTY CHARS.");
  Line("A+PLUS");
  Line("S");
  rig.terminal.Type("s");
  // Back to the main menu, so that LookUp fetches the sheet from the file and the values printed
  // are the stored ones.
  Line("M");
  LookUp("ANNA");
  rig.terminal.Type("p");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  // The lesson is cut after THIRTY, and A+PLUS to its first 5 characters, which end at column 35.
  EXPECT_EQ(Page()[9].substr(0, 35), "  A LESSON NAME OF THIRTY     A+PLU");
}

TEST_F(PrintTest, PrintingTwiceGivesTwoIdenticalPagesAndTheSheetStays) {
  PutSheets(rig.files, {Full()});
  LookUp("ANNA SMITH");
  rig.terminal.Type("pp");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  ASSERT_EQ(rig.printer.pages().size(), 2u);
  EXPECT_EQ(Page(0), Page(1));
  // Only the lookup loaded the image; printing leaves the screen alone.
  EXPECT_EQ(Reads("ASSIGN.ALT"), 1);
  EXPECT_EQ(TextAt(rig.terminal.shown(), 2, 17, 10), "ANNA SMITH");
}

TEST_F(PrintTest, FailingPrinterGetsTheMessageAndTheSamePageAfterAKey) {
  PutSheets(rig.files, {Full()});
  // The tries started by "p" and by "q" fail; the third, started by the extended key, prints.
  rig.printer.FailNext(2);
  LookUp("ANNA SMITH");
  rig.terminal.Type("p");
  rig.terminal.Snapshot("message");
  rig.terminal.Type("q");  // answers the message; does not quit
  rig.terminal.Snapshot("message again");
  rig.terminal.Press(Extended(0x3B));  // an extended key answers too
  rig.terminal.Snapshot("printed");
  rig.terminal.Type("x");  // the key loop goes on: two beeps
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  const std::string message =
      "      Printer is NOT ON, or OUT OF PAPER. Check & press any key to continue!    ";
  for (const char* shot : {"message", "message again"}) {
    const TextBuffer& s = rig.terminal.snapshot(shot);
    EXPECT_EQ(TextAt(s, 1, 1, 80), message) << shot;
    EXPECT_EQ(s.Attr(1, 1), Attribute(31, 4));
    EXPECT_EQ(s.Attr(1, 80), Attribute(31, 4));
    EXPECT_EQ(TextAt(s, 2, 17, 10), "ANNA SMITH");
  }
  const TextBuffer& after = rig.terminal.snapshot("printed");
  // Row 1 is blank again once the page has printed, and the loop below checks that its colours are
  // back to bright white on blue.
  EXPECT_EQ(TextAt(after, 1, 1, 80), std::string(80, ' '));
  for (int c = 1; c <= 80; ++c) {
    EXPECT_EQ(after.Attr(1, c), Attribute(15, 1));
  }
  EXPECT_EQ(TextAt(after, 2, 17, 10), "ANNA SMITH");
  EXPECT_EQ(rig.printer.attempts(), 3);
  ASSERT_EQ(rig.printer.pages().size(), 1u);
  EXPECT_EQ(Page().size(), 33u);
  // Two bells for each of the two messages and two for the "x", which is no key of the sheet.
  EXPECT_EQ(rig.bells(), 2 + 2 + 2);
  EXPECT_EQ(Reads("ASSIGN.ALT"), 1);
}

// A printer that keeps failing, answered on a shown sheet whose image has
// something on row 1 (the shipped one is blank there), so that putting row 1
// back shows apart from blanking it.
class PrinterFailureTest : public PrintTest {
 protected:
  static constexpr char kMessage[] =
      "      Printer is NOT ON, or OUT OF PAPER. Check & press any key to continue!    ";

  void SetUp() override {
    // Must come first: it adds the package images, one of which is decoded and altered here.
    PrintTest::SetUp();
    TextBuffer display;
    ASSERT_TRUE(DecodeImage(rig.files["ASSIGN.ALT"], display).ok());
    for (int c = 1; c <= 80; ++c) {
      // Letter and colours change from column to column: column 1 is "b" in Attribute(1, 1),
      // column 2 "c" in Attribute(2, 2). A row 1 that is blanked, shifted or put back in one
      // colour therefore differs from the "shown" snapshot.
      display.Put(1, c, static_cast<std::uint8_t>('a' + c % 26), Attribute(c % 16, c % 8));
    }
    rig.files["ASSIGN.ALT"] = EncodeImage(display);
    PutSheets(rig.files, {Full()});
    LookUp("ANNA SMITH");
    // Queued before any key of the test itself, so it holds the sheet as it was before the first
    // "p".
    rig.terminal.Snapshot("shown");
  }
  const TextBuffer& Shot(const std::string& name) const { return rig.terminal.snapshot(name); }
};

TEST_F(PrinterFailureTest, EscStopsPrintingAndLeavesTheShownSheetAsItWas) {
  rig.printer.FailNext(2);
  rig.terminal.Type("p");
  rig.terminal.Snapshot("message");
  rig.terminal.Type("x");  // tries again, and fails again
  rig.terminal.Snapshot("message again");
  rig.terminal.Type("\x1b");
  rig.terminal.Snapshot("stopped");
  rig.terminal.Type("p");  // the sheet's keys go on: this page prints
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  for (const char* shot : {"message", "message again"}) {
    EXPECT_EQ(TextAt(Shot(shot), 1, 1, 80), kMessage) << shot;
    EXPECT_EQ(Shot(shot).Attr(1, 1), Attribute(31, 4)) << shot;
  }
  // Every cell as before the first message: row 1 as the image had it, not
  // blanked, and row 25 without the reason.
  EXPECT_TRUE(SameScreen(Shot("stopped"), Shot("shown")));
  // The first "p", the "x" and the last "p"; Esc ends the message without another try.
  EXPECT_EQ(rig.printer.attempts(), 3);
  ASSERT_EQ(rig.printer.pages().size(), 1u) << "the page given up is not printed";
  EXPECT_EQ(rig.bells(), 2 + 2);
  EXPECT_EQ(Reads("ASSIGN.ALT"), 1);
}

// While the message is up, row 25 says why the printer failed, each time
// with the reason of that try; a try that prints puts row 25 back and leaves
// row 1 blank in bright white on blue.
TEST_F(PrinterFailureTest, RowTwentyFiveGivesTheReasonOfEachTryUntilThePagePrints) {
  const std::vector<std::string> reasons = {
      "lp: Error - No default destination.",
      "the print program lp is not installed",
      "lp did not answer within 30 seconds",
  };
  for (const std::string& reason : reasons) {
    // Each call adds one failure with its own reason, used up in this order by the tries that
    // follow.
    rig.printer.FailNext(1, reason);
  }
  rig.terminal.Type("p");
  for (std::size_t n = 0; n < reasons.size(); ++n) {
    // The snapshot comes before the key: "try 0" shows the failure of the "p", and each blank then
    // starts the next try. The third blank starts the fourth try, which prints.
    rig.terminal.Snapshot("try " + std::to_string(n));
    rig.terminal.Type(" ");
  }
  rig.terminal.Snapshot("printed");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  for (std::size_t n = 0; n < reasons.size(); ++n) {
    SCOPED_TRACE(reasons[n]);
    const TextBuffer& shot = Shot("try " + std::to_string(n));
    EXPECT_EQ(TextAt(shot, 1, 1, 80), kMessage);
    const std::string row = TextAt(shot, 25, 1, 80);
    EXPECT_TRUE(row.starts_with(" " + reasons[n] + "  ")) << row;
    EXPECT_TRUE(row.ends_with("  Esc: stop printing ")) << row;
    // The reason fills the indexes from 1 to its length, and the hint with its closing blank takes
    // the last 19 of 80 characters, from index 61. Nothing may stand between them: the third
    // reason has 35 characters and the second 37, so a row not cleared between tries would still
    // show "ed" at index 36.
    EXPECT_EQ(row.find_first_not_of(' ', reasons[n].size() + 1), 61u) << row;
    for (int c = 1; c <= 80; ++c) {
      EXPECT_EQ(shot.Attr(25, c), Attribute(15, 4)) << c;
    }
    EXPECT_EQ(TextAt(shot, 2, 17, 10), "ANNA SMITH");
  }
  const TextBuffer& printed = Shot("printed");
  for (int c = 1; c <= 80; ++c) {
    // Unlike after Esc, row 1 does not get the image's letters back when the page prints, while
    // row 25 does return to what the sheet showed.
    EXPECT_EQ(printed.Char(1, c), ' ') << c;
    EXPECT_EQ(printed.Attr(1, c), Attribute(15, 1)) << c;
    EXPECT_EQ(printed.Char(25, c), Shot("shown").Char(25, c)) << c;
    EXPECT_EQ(printed.Attr(25, c), Shot("shown").Attr(25, c)) << c;
  }
  EXPECT_EQ(TextAt(printed, 2, 17, 10), "ANNA SMITH");
  // Three tries that failed, one for each reason, and the one that printed.
  EXPECT_EQ(rig.printer.attempts(), 4);
  EXPECT_EQ(rig.printer.pages().size(), 1u);
}

}  // namespace
}  // namespace klas::testing
