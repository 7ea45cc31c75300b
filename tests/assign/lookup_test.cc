// Finding a sheet by name, showing it, browsing the student's sheets and the
// keys of a shown sheet.
#include <gtest/gtest.h>

#include "assign/program.h"
#include "tests/assign/sheet.h"
#include "tests/support/case_name.h"
#include "tests/support/program_run.h"

namespace klas::testing {
namespace {

// Each test scripts a whole session before it starts: it puts record sheets in the rig's files,
// queues keys and snapshot marks on the rig's terminal, and only then calls Run(), which plays the
// script through the assignment program. So sheets and keys must be in place before Run(), and
// snapshots, bells, sounds, image reads and printed pages are looked at after it. The sheets carry
// classes such as "RECORD 5", so the class on the screen tells which record is shown. Every test
// shares this path through one fixture, and the parameterized suites derive from it to try several
// names or keys.
const std::string kRight = Extended(0x4D);
const std::string kLeft = Extended(0x4B);

class LookupTest : public ::testing::Test {
 protected:
  // Only the images are put here, no record file: a test that skips PutSheets looks names up
  // without any ASSIGN.REC.
  void SetUp() override { rig.files.AddPackageImages(); }
  // Main menu "2", any key on the instructions, then the name.
  void LookUp(const std::string& name) {
    rig.terminal.Type("2 ");
    // The case of the name matters, since "ANNA" finds a sheet that "anna" misses, so names are
    // typed by the call that allows for Caps Lock.
    rig.terminal.TypeUnderCapsLock(name + "\r");
  }
  // kScriptRanOut means the program was still running when the keys were used up, kByExitRoutine
  // that it ended itself. Tests assert which one, so an early exit can't pass for a finished
  // script.
  Ended Run() { return RunProgram(rig, AssignmentProgram()); }
  // The class shown on the sheet, which tells the test records apart.
  std::string ShownClass(const std::string& snapshot) {
    // The field is 31 columns wide and comes back with its blanks, so expected classes are padded
    // to 31.
    return TextAt(rig.terminal.snapshot(snapshot), 2, 46, 31);
  }
  // Counts one name in the list of image reads, which shows how often that screen was drawn anew.
  int Reads(const std::string& image) {
    const auto reads = rig.ImageReads();
    return static_cast<int>(std::count(reads.begin(), reads.end(), image));
  }
  Rig rig;
};

// One student at records 2, 5 and 9 among others, nothing after record 10.
std::vector<Sheet> Walk() {
  std::vector<Sheet> sheets;
  for (int n = 1; n <= 10; ++n) {
    // n is the record number, as the sheets are stored in order from record 1. The other students'
    // names differ from one another and from ANNA.
    const bool anna = n == 2 || n == 5 || n == 9;
    sheets.push_back({anna ? "ANNA" : "OTHER " + std::to_string(n),
                      "RECORD " + std::to_string(n),
                      {{"LESSON OF " + std::to_string(n), "B"}}});
  }
  return sheets;
}

// The shown record goes 2, 5, 9, 9 (refused), 5, 2, 2 (refused). That makes five drawings of
// ASSIGN.ALT: one for the lookup and four for the moves that found a sheet.
TEST_F(LookupTest, BrowseWalkStepsAmongTheStudentsSheetsOnly) {
  PutSheets(rig.files, Walk());
  LookUp("ANNA");
  rig.terminal.Snapshot("found");
  rig.terminal.Press(kRight);
  rig.terminal.Snapshot("next");
  rig.terminal.Press(kRight);
  rig.terminal.Snapshot("next again");
  rig.terminal.Press(kRight);  // refused: record 9 stays
  rig.terminal.Snapshot("refused next");
  rig.terminal.Type("p");  // prints the sheet on the screen
  rig.terminal.Press(kLeft);
  rig.terminal.Snapshot("previous");
  rig.terminal.Press(kLeft);
  rig.terminal.Snapshot("previous again");
  rig.terminal.Press(kLeft);  // walks to record 1, refused: record 2 stays
  rig.terminal.Snapshot("refused previous");
  rig.terminal.Type("p");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(ShownClass("found"), Pad("RECORD 2", 31));
  EXPECT_EQ(ShownClass("next"), Pad("RECORD 5", 31));
  EXPECT_EQ(ShownClass("next again"), Pad("RECORD 9", 31));
  EXPECT_EQ(ShownClass("refused next"), Pad("RECORD 9", 31));
  EXPECT_EQ(ShownClass("previous"), Pad("RECORD 5", 31));
  EXPECT_EQ(ShownClass("previous again"), Pad("RECORD 2", 31));
  EXPECT_EQ(ShownClass("refused previous"), Pad("RECORD 2", 31));
  EXPECT_EQ(rig.bells(), 4);  // two refusals, two beeps each
  // Each move that shows a sheet draws it again; the refusals draw nothing.
  EXPECT_EQ(Reads("ASSIGN.ALT"), 5);
  // Each print follows a refused move, so the pages prove that the program's current sheet stayed
  // too, not just the picture of it: record 9, then record 2.
  ASSERT_EQ(rig.printer.pages().size(), 2u);
  EXPECT_EQ(rig.printer.pages()[0][4].substr(46, 8), "RECORD 9");
  EXPECT_EQ(rig.printer.pages()[1][4].substr(46, 8), "RECORD 2");
}

// Names are code-page bytes: letters beyond ASCII (É is 90h, the blank-like
// box glyph B3h) must match as they stand in the record, walking either way.
TEST_F(LookupTest, NamesWithLettersBeyondAsciiAreFoundAndBrowsed) {
  // JOSE with a plain E stands at record 3, between the two sheets wanted. Right arrow from record
  // 2 must pass over it to record 4, and Left arrow must pass over it on the way back.
  const std::string jose = "JOS\x90";
  PutSheets(rig.files, {{"OTHER", "1", {}},
                        {jose, "2", {}},
                        {"JOSE", "3", {}},
                        {jose, "4", {}},
                        {"\xB3\xB3", "5", {}}});
  LookUp(jose);
  rig.terminal.Snapshot("found");
  rig.terminal.Press(kRight);
  rig.terminal.Snapshot("next");
  rig.terminal.Press(kLeft);
  rig.terminal.Snapshot("previous");
  rig.terminal.Type("n\xB3\xB3\r");
  rig.terminal.Snapshot("box glyphs");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(ShownClass("found"), Pad("2", 31));
  EXPECT_EQ(ShownClass("next"), Pad("4", 31));
  EXPECT_EQ(ShownClass("previous"), Pad("2", 31));
  EXPECT_EQ(ShownClass("box glyphs"), Pad("5", 31));
  EXPECT_EQ(rig.bells(), 0);
}

// The 34 lessons fill two halves of 17 rows, rows 7 to 23. Lesson 17 is at row 23 on the left (7 +
// 16), lesson 18 starts again at row 7 on the right, and lesson 34 ends at row 23. The attributes
// are checked at the last cell of a field: column 74 for a grade (70 + 5 - 1) and column 36 for
// the name (17 + 20 - 1).
TEST_F(LookupTest, FoundSheetIsDrawnAtFullWidthInWhiteOnBlue) {
  Sheet sheet{"ANNA", "4B", {}};
  for (int i = 1; i <= 34; ++i) {
    sheet.lessons.push_back({"L" + std::to_string(i), "G" + std::to_string(i)});
  }
  PutSheets(rig.files, {sheet});
  LookUp("ANNA");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  const TextBuffer& s = rig.terminal.shown();
  EXPECT_EQ(TextAt(s, 2, 17, 20), Pad("ANNA", 20));
  EXPECT_EQ(TextAt(s, 7, 3, 24), Pad("L1", 24));
  EXPECT_EQ(TextAt(s, 7, 31, 5), Pad("G1", 5));
  EXPECT_EQ(TextAt(s, 23, 3, 24), Pad("L17", 24));
  EXPECT_EQ(TextAt(s, 7, 42, 24), Pad("L18", 24));
  EXPECT_EQ(TextAt(s, 23, 70, 5), Pad("G34", 5));
  EXPECT_EQ(s.Attr(23, 74), Attribute(15, 1));
  EXPECT_EQ(s.Attr(2, 36), Attribute(15, 1));
  EXPECT_FALSE(rig.terminal.cursor().visible);
}

// 25 letters are typed and the name field holds 20, so the name is cut after T. The cut name must
// then match the 20-letter name in record 2.
TEST_F(LookupTest, ScratchFileHoldsThePaddedNameAndALongNameIsCut) {
  PutSheets(rig.files, {{"OTHER", "", {}}, {"ABCDEFGHIJKLMNOPQRST", "LONG ONE", {}}});
  LookUp("ABCDEFGHIJKLMNOPQRSTUVWXY");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(std::string(rig.files["TEMP1"].begin(), rig.files["TEMP1"].end()),
            "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(TextAt(rig.terminal.shown(), 2, 46, 8), "LONG ONE");
}

// The whole file is compared, so it must be "JO" and 18 blanks with no line end after them. It is
// written although no sheet is found.
TEST_F(LookupTest, ScratchFileHoldsExactlyTheNameFilledOutWithBlanks) {
  LookUp("JO");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(std::string(rig.files["TEMP1"].begin(), rig.files["TEMP1"].end()), Pad("JO", 20));
}

struct Miss {
  const char* what;
  const char* typed;
};

// A failing case is named by what it is, not shown as its bytes.
void PrintTo(const Miss& c, std::ostream* out) {
  *out << c.what;
}

class NoSuchNameTest : public LookupTest, public ::testing::WithParamInterface<Miss> {};

TEST_P(NoSuchNameTest, GivesTwoBeepsAndTheMessageForTwoSeconds) {
  // ANNA is stored, so the small letters and the leading blank are near misses: a search that
  // folded case or trimmed blanks would find her.
  PutSheets(rig.files, {{"OTHER", "", {}}, {"ANNA", "", {}}});
  LookUp(GetParam().typed);
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  // The message is gone from the final screen, so it is read from the screen as it stood during
  // the pause.
  const TextBuffer s = rig.ScreenDuringPause(2);
  EXPECT_EQ(TextAt(s, 12, 29, 23), "      NO SUCH NAME!    ") << GetParam().what;
  EXPECT_EQ(s.Attr(12, 29), Attribute(31, 4));
  EXPECT_EQ(rig.bells(), 2);
  // The message stays for 2 seconds; then the prompt image removes it.
  EXPECT_EQ(rig.Count(Event::Kind::kSleep), 4);  // the click, two beeps, the message
  EXPECT_EQ(Reads("ASSIGN.PIC"), 2);
  EXPECT_EQ(TextAt(rig.terminal.shown(), 12, 29, 23), std::string(23, ' '));
}

INSTANTIATE_TEST_SUITE_P(Names, NoSuchNameTest,
                         ::testing::Values(Miss{"small letters", "anna"},
                                           Miss{"a leading blank", " ANNA"},
                                           Miss{"a name not stored", "BERT"}),
                         CaseName<Miss>);

TEST_F(LookupTest, MissingRecordFileIsCreatedAndNothingIsFound) {
  LookUp("ANNA");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_TRUE(rig.files.exists("ASSIGN.REC"));
  EXPECT_EQ(TextAt(rig.ScreenDuringPause(2), 12, 29, 23), "      NO SUCH NAME!    ");
}

// With 10000 records it is the limit that ends the search, not the end of the file. This miss
// shows the same message as any other but gives no beeps, where a search that runs out of records
// gives two.
TEST_F(LookupTest, SearchStopsAfterRecord9999WithoutBeeps) {
  std::vector<Sheet> sheets(10000, Sheet{"OTHER", "", {}});
  PutSheets(rig.files, sheets);
  LookUp("ANNA");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(TextAt(rig.ScreenDuringPause(2), 12, 29, 23), "      NO SUCH NAME!    ");
  EXPECT_EQ(rig.bells(), 0);
}

// The longer name comes first and begins with the one looked up. Only a comparison of the whole
// padded name passes over record 1 and shows "SECOND".
TEST_F(LookupTest, NamesWithLettersBeyondAsciiAreFound) {
  // "ÅSA BERG" and "ÅSA BERGSTRÖM" in code page 437.
  PutSheets(rig.files, {{"\x8fSA BERGSTR\x99M", "FIRST", {}}, {"\x8fSA BERG", "SECOND", {}}});
  // A hex escape takes in every hex digit that follows it. It ends here because S is not one; a
  // name going on with A to F would need the literal split.
  LookUp("\x8fSA BERG");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(TextAt(rig.terminal.shown(), 2, 46, 6), "SECOND");
}

// The other side of the limit: 9998 other sheets put ANNA at record 9999, the last one searched.
TEST_F(LookupTest, SearchFindsASheetAtRecord9999) {
  std::vector<Sheet> sheets(9998, Sheet{"OTHER", "", {}});
  sheets.push_back({"ANNA", "LAST", {}});
  PutSheets(rig.files, sheets);
  LookUp("ANNA");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(TextAt(rig.terminal.shown(), 2, 46, 4), "LAST");
}

TEST_F(LookupTest, EmptyNameBeepsOnceAndAsksAgain) {
  LookUp("");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(rig.bells(), 1);
  EXPECT_EQ(Reads("ASSIGN.PIC"), 2);
  EXPECT_EQ(rig.Count(Event::Kind::kSound), 1);  // the click comes first
}

// "m" leads back to the main menu, so the same three images are read a second time, in the same
// order. "q" at the second prompt then ends the program.
TEST_F(LookupTest, MenuAndQuitWordsAtThePrompt) {
  LookUp("m");
  rig.terminal.Type("2 ");
  rig.terminal.TypeUnderCapsLock("q\r");
  ASSERT_EQ(Run(), Ended::kByExitRoutine);
  EXPECT_EQ(rig.ImageReads(),
            (std::vector<std::string>{"SCHOOL.MEN", "ASSMODIF.INS", "ASSIGN.PIC", "SCHOOL.MEN",
                                      "ASSMODIF.INS", "ASSIGN.PIC"}));
  EXPECT_EQ(rig.Count(Event::Kind::kSound), 2);
}

// The command is told from a name by the text as typed, before it is filled out with blanks: "Q"
// quits, but "Q " is a name and matches the record. MARY likewise is not taken for M.
TEST_F(LookupTest, WordsWithMoreThanTheCommandAreNames) {
  PutSheets(rig.files, {{"Q ", "QUENTIN", {}}, {"MARY", "M NAME", {}}});
  LookUp("Q ");
  rig.terminal.Snapshot("q");
  rig.terminal.Type("n");
  rig.terminal.TypeUnderCapsLock("MARY\r");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(TextAt(rig.terminal.snapshot("q"), 2, 46, 7), "QUENTIN");
  EXPECT_EQ(TextAt(rig.terminal.shown(), 2, 46, 6), "M NAME");
}

// Browsing has left record 5 on the screen when the new name is asked for. The failed lookup must
// tell of BERT and not fall back on that sheet.
TEST_F(LookupTest, NewLookupAfterBrowsingThatFailsShowsTheMessage) {
  PutSheets(rig.files, Walk());
  LookUp("ANNA");
  rig.terminal.Press(kRight);
  rig.terminal.Type("n");  // the name prompt at once, no instructions
  rig.terminal.TypeUnderCapsLock("BERT\r");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(TextAt(rig.ScreenDuringPause(2), 12, 29, 23), "      NO SUCH NAME!    ");
  EXPECT_EQ(Reads("ASSMODIF.INS"), 1);
}

// Here no earlier record exists to walk to, unlike the walk that passes record 1 and finds another
// name. The one reading of ASSIGN.ALT is the lookup's own, so the refusal did not redraw the
// sheet.
TEST_F(LookupTest, PreviousOnRecordOneBeepsTwiceAndReadsNothing) {
  PutSheets(rig.files, {{"ANNA", "FIRST", {}}});
  LookUp("ANNA");
  rig.terminal.Press(kLeft);
  rig.terminal.Type("x");  // the key loop goes on: two more beeps
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(rig.bells(), 4);
  EXPECT_EQ(TextAt(rig.terminal.shown(), 2, 46, 5), "FIRST");
  EXPECT_EQ(Reads("ASSIGN.ALT"), 1);
}

struct ShownKey {
  const char* what;
  std::string key;
  const char* shown_after;  // the class shown after the key
  int bells;
};

// A failing case is named by what it is, not shown as its bytes.
void PrintTo(const ShownKey& c, std::ostream* out) {
  *out << c.what;
}

class ShownKeyTest : public LookupTest, public ::testing::WithParamInterface<ShownKey> {};

// Anna's sheets at records 2, 5 and 9: shown at record 5, one key.
TEST_P(ShownKeyTest, KeyOnAShownSheet) {
  PutSheets(rig.files, Walk());
  LookUp("ANNA");
  rig.terminal.Press(kRight);
  // The lookup and the first Right arrow don't beep, so the bells counted are those of the key
  // under test.
  const int bells_before = 0;
  rig.terminal.Press(GetParam().key);
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(TextAt(rig.terminal.shown(), 2, 46, 8), GetParam().shown_after) << GetParam().what;
  EXPECT_EQ(rig.bells() - bells_before, GetParam().bells) << GetParam().what;
}

// Several extended codes share their number with a letter. 4Bh (Left arrow) is K and 6Bh (Alt+F4)
// is k, and all four go back a sheet. 50h (Down arrow) is P, yet the arrow is refused with two
// beeps while the letter prints.
INSTANTIATE_TEST_SUITE_P(Keys, ShownKeyTest,
                         ::testing::Values(ShownKey{"Right arrow", Extended(0x4D), "RECORD 9", 0},
                                           ShownKey{"Alt+F6", Extended(0x6D), "RECORD 9", 0},
                                           ShownKey{"Left arrow", Extended(0x4B), "RECORD 2", 0},
                                           ShownKey{"Alt+F4", Extended(0x6B), "RECORD 2", 0},
                                           ShownKey{"the letter K", "k", "RECORD 2",
                                                    0},  // "K" under Caps Lock
                                           ShownKey{"the small letter k", "K", "RECORD 2", 0},
                                           ShownKey{"Up arrow", Extended(0x48), "RECORD 5", 2},
                                           ShownKey{"Down arrow", Extended(0x50), "RECORD 5", 2},
                                           ShownKey{"Enter", "\r", "RECORD 5", 2},
                                           ShownKey{"a digit", "7", "RECORD 5", 2},
                                           ShownKey{"another letter", "x", "RECORD 5", 2}),
                         CaseName<ShownKey>);

// M is 4Dh, the same number as Right arrow's extended code, so the two must be told apart. Had the
// key moved to record 5, the last image read would be ASSIGN.ALT.
TEST_F(LookupTest, LetterMGoesToTheMainMenuNotToTheNextSheet) {
  PutSheets(rig.files, Walk());
  LookUp("ANNA");
  rig.terminal.Type("m");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(rig.ImageReads().back(), "SCHOOL.MEN");
}

// The keys cover a move, a refusal, a print and the quit, with an idle spell before the last, so a
// click added to one of them raises the count above 1.
TEST_F(LookupTest, NoKeyOfTheShownSheetClicks) {
  PutSheets(rig.files, Walk());
  LookUp("ANNA");
  rig.terminal.Press(kRight);
  rig.terminal.Type("xp");
  rig.terminal.Idle(3);
  rig.terminal.Type("q");
  ASSERT_EQ(Run(), Ended::kByExitRoutine);
  EXPECT_EQ(rig.Count(Event::Kind::kSound), 1);  // the name prompt's only
}

}  // namespace
}  // namespace klas::testing
