// The test-record program: where its form, storing, lookup and printout
// differ from the assignment program's.
#include <gtest/gtest.h>

#include "exam/program.h"
#include "tests/exam/test_record.h"
#include "tests/support/case_name.h"
#include "tests/support/program_run.h"
#include "tests/support/same.h"

namespace klas::testing {
namespace {

// Plays scripted keystrokes into the test-record program and checks what it leaves behind: the
// bytes of TESTS.REC, the screen, the images read, the bells and the printed pages. A test that
// runs the program puts its records into the rig first, queues keys and snapshots, and then calls
// Run, which plays them; the expectations read the rig afterwards. Expected bytes come from
// TestRecord, so the program's layout is held against widths written out by hand. The print tests
// share a fixture that looks up one record, prints it and returns the page.
constexpr int kLength = 275;
const std::string kRight = Extended(0x4D);
// 4Bh is also the ASCII code of the letter K, and on a shown record the letter K, large or small,
// goes back as well.
const std::string kLeft = Extended(0x4B);

class ExamTest : public ::testing::Test {
 protected:
  // No TESTS.REC is put in here, so a test that doesn't call PutTestRecords starts without one and
  // can check whether the program made it.
  void SetUp() override { rig.files.AddPackageImages(); }
  // Line("") is a bare Enter, which keeps what the field holds; Line(" ") is one blank and Enter,
  // which empties it. Letters reach the program in the case given: Sample's small x is stored as a
  // small x.
  void Line(const std::string& text) { rig.terminal.TypeUnderCapsLock(text + "\r"); }
  // Leaves the program on the save menu. Use it on a blank form: an empty value is typed as a bare
  // Enter, which would keep an old value where the form already holds one.
  void TypeRecord(const TestRecord& r) {
    for (const auto& v : r.values) {
      Line(v);
    }
    rig.terminal.Type("x");  // any key on the banner
  }
  // Goes from the main menu to the shown record, so the next keys queued are that record's own,
  // such as c to change it or p to print it. The record must be in TESTS.REC before Run.
  void LookUp(const std::string& name) {
    rig.terminal.Type("2 ");
    Line(name);
  }
  // Plays all that was queued, so keys, snapshots and printer failures have to be set up before
  // it. kScriptRanOut is the normal end of a test that leaves the program waiting for a key;
  // kByExitRoutine means the program ended itself.
  Ended Run() { return RunProgram(rig, TestProgram()); }
  // Records count from 1: Record(2) is the 275 bytes from offset 275 on.
  std::string Record(int n) { return RecordOf(rig.files, "TESTS.REC", kLength, n); }
  std::size_t FileSize() { return rig.files["TESTS.REC"].size(); }
  const TextBuffer& screen() const { return rig.terminal.shown(); }
  // GoogleTest builds a new fixture for each test, so files, screen, bell count and printed pages
  // don't carry over from one test to the next.
  Rig rig;
};

TEST_F(ExamTest, TableOfTheForm) {
  const RecordProgram& p = TestProgram();
  EXPECT_EQ(p.layout.length(), 275);
  EXPECT_EQ(p.layout.offset(6), 87);
  // Fields count from 1. The first six widths, 23 + 10 + 7 + 18 + 29 + 76, make 163; twelve fields
  // of 4 bring field 19 to 211, and its 64 bytes end the record at 275.
  EXPECT_EQ(p.layout.offset(7), 163);
  EXPECT_EQ(p.layout.offset(19), 211);
  ASSERT_EQ(p.form.fields.size(), 19u);
  EXPECT_EQ(p.form.image, "SCHOOL.ENT");
  struct Row {
    int field, row, column, erase;
  };
  // Fields 7, 14 and 18 are 4 wide in the record but are erased over 3 columns only;
  // ShortFieldsLeaveTheirFourthColumnStanding shows what that does on the screen.
  for (const Row& r : {Row{1, 7, 18, 23}, Row{6, 10, 3, 76}, Row{7, 16, 14, 3}, Row{14, 20, 76, 3},
                       Row{18, 22, 74, 3}, Row{19, 23, 15, 64}}) {
    const FormField& f = p.form.fields[static_cast<std::size_t>(r.field - 1)];
    EXPECT_EQ(f.row, r.row) << r.field;
    EXPECT_EQ(f.column, r.column) << r.field;
    EXPECT_EQ(f.erase_width, r.erase) << r.field;
    EXPECT_EQ(f.record_field, r.field);
  }
  // Starts at index 1, the second field; the first field's backup_erase is left out of the check.
  // Two blanks are just as wide as the word BU.
  for (std::size_t k = 1; k < 19; ++k) {
    EXPECT_EQ(p.form.fields[k].backup_erase, "  ");
  }
}

TEST_F(ExamTest, StoresAWholeRecordByteForByte) {
  rig.terminal.Type("1");
  TypeRecord(Sample());
  // A snapshot is queued among the keys and taken when the script gets there, here between the
  // banner's key and the s that saves.
  rig.terminal.Snapshot("save menu");
  rig.terminal.Type("s");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  ASSERT_EQ(FileSize(), 275u);
  EXPECT_TRUE(SameRecords(Record(1), Sample().Bytes(), kLength, 1));
  // The form's image is the last one read, so saving has not gone back to the main menu, which
  // would have read TESTS.MEN again.
  EXPECT_EQ(rig.ImageReads().back(), "SCHOOL.ENT");
  EXPECT_EQ(rig.bells(), 1);  // the banner's
}

TEST_F(ExamTest, BannerStandsOnRowFour) {
  rig.terminal.Type("1");
  // Nineteen bare Enters pass through the whole form and no key follows, so the script runs out
  // with the banner still standing.
  for (int i = 0; i < 19; ++i) {
    Line("");
  }
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(TextAt(screen(), 4, 18, 44), " FORM COMPLETED - PRESS ENTER FOR SAVE MENU ");
  EXPECT_EQ(screen().Attr(4, 18), Attribute(31, 4));
}

TEST_F(ExamTest, MenuWordReturnsAtOnceWithoutAPause) {
  rig.terminal.Type("1");
  Line("CARLOS");
  Line("M");
  rig.terminal.Type("3");
  ASSERT_EQ(Run(), Ended::kByExitRoutine);
  EXPECT_EQ(rig.Count(Event::Kind::kSleep), 0);
  // The menu's image is read at the start and again after the word M. The name already typed is
  // dropped: no record file comes into being.
  EXPECT_EQ(rig.ImageReads(), (std::vector<std::string>{"TESTS.MEN", "SCHOOL.ENT", "TESTS.MEN"}));
  EXPECT_FALSE(rig.files.exists("TESTS.REC"));
}

TEST_F(ExamTest, SingleBlankEmptiesAFieldAndTwoBlanksAreAValue) {
  TestRecord typed = Sample();
  rig.terminal.Type("1");
  TypeRecord(typed);
  rig.terminal.Type("r");  // the form again, values kept
  Line("");
  Line(" ");   // the date emptied
  Line("  ");  // the grade: two blanks
  // S typed in a field goes straight to the save menu without the banner, so no key is queued for
  // one. The fields after it keep the values typed in the first round.
  Line("S");
  rig.terminal.Type("s");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  // Both values come out as blanks over the field's full width, ten for the date and seven for the
  // grade, in place of the old "12/03/1991" and "7TH".
  typed.values[1] = "";
  typed.values[2] = "  ";
  EXPECT_TRUE(SameRecords(Record(1), typed.Bytes(), kLength, 1));
  EXPECT_EQ(FileSize(), 275u);
}

// A command word with a blank after it is a value: a grade "M" (Merit) is
// stored so, the blank lost among the blanks that fill the field.
class WordWithABlankTest : public ExamTest, public ::testing::WithParamInterface<const char*> {};

// Without its blank the same text would be obeyed: M would leave for the menu and S would go to
// the save menu, and the record would not hold it as a grade.
TEST_P(WordWithABlankTest, IsStoredAsAGrade) {
  rig.terminal.Type("1");
  Line("CARLOS");
  Line("12/03/26");
  Line(GetParam());  // the grade
  Line("S");
  rig.terminal.Type("s");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  TestRecord expected;
  expected.values[0] = "CARLOS";
  expected.values[1] = "12/03/26";
  // Bytes pads to the field's seven columns, so "M " is expected as M and six blanks, the same
  // bytes a lone M would give.
  expected.values[2] = GetParam();
  EXPECT_TRUE(SameRecords(Record(1), expected.Bytes(), kLength, 1));
}

INSTANTIATE_TEST_SUITE_P(Words, WordWithABlankTest,
                         ::testing::Values("M ", "m ", "S ", "Q ", "BU ", "  "),
                         TextName<const char*>);

TEST_F(ExamTest, SingleBlankBlanksTheFieldOnTheScreen) {
  PutTestRecords(rig.files, {Sample()});
  LookUp("CARLOS DIAZ");
  rig.terminal.Type("c");
  Line("");
  // The script ends right after this line, so the screen still shows the form, with the ten
  // columns of the old date at row 7, column 51 blanked.
  Line(" ");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(TextAt(screen(), 7, 51, 10), std::string(10, ' '));
}

TEST_F(ExamTest, ShortFieldsLeaveTheirFourthColumnStanding) {
  TestRecord r = Sample();
  r.values[6] = "ABCD";  // a four-character written-test mark
  PutTestRecords(rig.files, {r});
  LookUp("CARLOS DIAZ");
  rig.terminal.Type("c");
  for (int i = 0; i < 6; ++i) {
    Line("");
  }
  // The old ABCD loses three columns and becomes three blanks and D; then X is written over the
  // first, which gives "X  D".
  Line("X");
  rig.terminal.Snapshot("after mark");
  Line("S");
  rig.terminal.Type("s");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  // Only three columns are blanked: the D of the old value still shows.
  EXPECT_EQ(TextAt(rig.terminal.snapshot("after mark"), 16, 14, 4), "X  D");
  // What is stored is the accepted value.
  EXPECT_EQ(Record(1).substr(163, 4), "X   ");
}

TEST_F(ExamTest, BackUpFromTheFirstMarkGoesToTheSubjectDetail) {
  rig.terminal.Type("1");
  for (int i = 0; i < 6; ++i) {
    Line("");
  }
  // Six Enters lead to field 7, and BU there steps back one field, to field 6 at row 10, column 3,
  // where the cursor is left waiting.
  Line("BU");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(rig.terminal.cursor(), (Cursor{10, 3, true}));
}

TEST_F(ExamTest, SaveWordOnTheFirstFieldStoresABlankRecord) {
  rig.terminal.Type("1");
  // The word is taken in small letters too and is not stored as the name: all 275 bytes come out
  // blank.
  Line("s");
  rig.terminal.Type("k");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_TRUE(SameRecords(Record(1), std::string(275, ' '), kLength, 1));
}

TEST_F(ExamTest, KeepTwiceStoresTwoIdenticalRecordsInARow) {
  PutTestRecords(rig.files,
                 {Sample("A"), Sample("B"), Sample("C"), Sample("D"), Sample("E"), Sample("F")});
  rig.terminal.Type("1");
  TypeRecord(Sample());
  // k stores the record and brings the form back with its values kept, so nineteen bare Enters go
  // through it unchanged. In "xk" below, x answers the banner and k stores the same record again.
  rig.terminal.Type("k");
  for (int i = 0; i < 19; ++i) {
    Line("");
  }
  rig.terminal.Type("xk");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  // Six records were there, and each store adds one at the end: the new ones are 7 and 8, and the
  // file grows to 2200 bytes.
  EXPECT_EQ(FileSize(), 8u * 275u);
  EXPECT_TRUE(SameRecords(Record(7), Sample().Bytes(), kLength, 7));
  EXPECT_TRUE(SameRecords(Record(8), Sample().Bytes(), kLength, 8));
}

TEST_F(ExamTest, WrongKeyOnTheSaveMenuBeepsOnceAfterTheSecond) {
  rig.terminal.Type("1");
  Line("S");
  rig.terminal.Type("zq");
  ASSERT_EQ(Run(), Ended::kByExitRoutine);
  // The word S skips the banner and its bell, so the one bell counted belongs to the wrong key z.
  // The q after it ends the program with nothing stored.
  EXPECT_EQ(rig.bells(), 1);
  EXPECT_EQ(rig.Count(Event::Kind::kSleep), 3);  // 1 s, the beep, 1 s
  EXPECT_FALSE(rig.files.exists("TESTS.REC"));
}

TEST_F(ExamTest, LookupCutsTheNameAt23AndKeepsItInTemp2) {
  const std::string name23 = "MARIA DE LOS ANGELES GO";
  PutTestRecords(rig.files, {Sample("OTHER"), Sample(name23)});
  // 29 characters are typed. The stored name holds only the first 23, so the record can be found
  // only if the typed name is cut to the same length; TEMP2 then holds those 23 bytes with no line
  // end.
  LookUp(name23 + "NZALEZ");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(std::string(rig.files["TEMP2"].begin(), rig.files["TEMP2"].end()), name23);
  EXPECT_EQ(TextAt(screen(), 7, 18, 23), name23);
  EXPECT_EQ(rig.ImageReads().back(), "TESTS.ALT");
}

TEST_F(ExamTest, ShownRecordShowsEveryFieldWithItsTrailingBlanks) {
  PutTestRecords(rig.files, {Sample()});
  LookUp("CARLOS DIAZ");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(TextAt(screen(), 16, 14, 4), "X   ");
  // Column 17 is the fourth of the field that starts at column 14. It is blank but has the value's
  // colours, so the trailing blanks are written too, unlike the three columns erased during entry.
  EXPECT_EQ(screen().Attr(16, 17), Attribute(15, 1));
  EXPECT_EQ(TextAt(screen(), 20, 17, 4), "92  ");
  EXPECT_EQ(TextAt(screen(), 22, 74, 4), "A   ");
  EXPECT_EQ(TextAt(screen(), 23, 15, 26), "WORKED WELL WITH HIS GROUP");
  EXPECT_EQ(TextAt(screen(), 10, 3, 76), Sample().Bytes().substr(87, 76));
}

TEST_F(ExamTest, BrowsingAndTheRefusalOnRecordOne) {
  PutTestRecords(rig.files, {Sample(), Sample("OTHER"), Sample()});
  auto& data = rig.files["TESTS.REC"];
  // Records count from 0 here and the date starts at byte 23 of a record, so this is byte 573; the
  // third record's date now begins with 92.
  data[2 * 275 + 23] = '9';  // the third record's date tells it apart
  LookUp("CARLOS DIAZ");
  rig.terminal.Type("k");  // the letter K on record 1: two beeps
  rig.terminal.Snapshot("refused");
  rig.terminal.Press(kRight);
  rig.terminal.Snapshot("next");
  rig.terminal.Type("K");  // a small k goes back too
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(TextAt(rig.terminal.snapshot("refused"), 7, 51, 2), "12");
  // OTHER in record 2 has a date that begins with 12, so 92 shows that the right key passed over
  // it to the next record of the same name.
  EXPECT_EQ(TextAt(rig.terminal.snapshot("next"), 7, 51, 2), "92");
  EXPECT_EQ(TextAt(screen(), 7, 51, 2), "12");
  EXPECT_EQ(rig.bells(), 2);
}

TEST_F(ExamTest, ChangeModeEnterOnEveryFieldWritesTheRecordBackUnchanged) {
  PutTestRecords(rig.files, {Sample("OTHER"), Sample()});
  // This has to be a copy: a reference would follow the file as the program rewrites it, and the
  // comparison below would hold the file against itself.
  const auto before = rig.files["TESTS.REC"];
  LookUp("CARLOS DIAZ");
  rig.terminal.Type("c");
  for (int i = 0; i < 19; ++i) {
    Line("");
  }
  rig.terminal.Type("xs");
  rig.terminal.Type("c");  // still in change mode: edits again at once
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_TRUE(SameRecords(rig.files["TESTS.REC"], before, kLength));
  // After s the record is shown again, and c puts the cursor in the name field at once, with no
  // new lookup.
  EXPECT_EQ(rig.terminal.cursor(), (Cursor{7, 18, true}));
}

TEST_F(ExamTest, ChangedNameIsWrittenBackAtItsOwnRecord) {
  PutTestRecords(rig.files, {Sample("OTHER"), Sample()});
  LookUp("CARLOS DIAZ");
  rig.terminal.Type("c");
  Line("CARLA DIAZ");
  Line("S");
  rig.terminal.Type("k");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  // The size stays at two records, so the changed one is written over record 2 and not added at
  // the end, although its name no longer matches the one looked up.
  EXPECT_EQ(FileSize(), 2u * 275u);
  EXPECT_TRUE(SameRecords(Record(2), Sample("CARLA DIAZ").Bytes(), kLength, 2));
  EXPECT_EQ(TextAt(screen(), 7, 18, 10), "CARLA DIAZ");
}

class ExamPrintTest : public ExamTest {
 protected:
  // Puts in r as the only record, looks it up by name and prints it, then returns the page's
  // lines. It uses EXPECT because GoogleTest's ASSERT macros can't be used in a function that
  // returns a value. With no page it returns an empty vector, so callers must assert the size
  // before they index.
  std::vector<std::string> Print(const TestRecord& r) {
    PutTestRecords(rig.files, {r});
    LookUp(r.values[0]);
    rig.terminal.Type("p");
    EXPECT_EQ(Run(), Ended::kScriptRanOut);
    EXPECT_EQ(rig.printer.pages().size(), 1u);
    // The job is named by the student's name as stored.
    EXPECT_EQ(rig.printer.titles(), std::vector<std::string>{r.Bytes().substr(0, 23)});
    return rig.printer.pages().empty() ? std::vector<std::string>{} : rig.printer.pages()[0];
  }
};

TEST_F(ExamPrintTest, PageWithTwoKindsMarked) {
  // The four kinds are values 6 to 9: written, verbal, worksheet and hands on. One score, value
  // 10, is printed for each kind marked, and each marked kind adds a line.
  const auto page = Print(Sample());  // "X" and "x" count; "" and "XX" do not
  const std::vector<std::string> expected{
      "",
      "",
      "                                 TEST RECORDS",
      "",
      "  WRITTEN TEST   -   TEST SCORE: 92  ",
      "  WORKSHEET TEST   -   TEST SCORE: 92  ",
      "",
      "  STUDENT NAME: CARLOS DIAZ             DATE: 12/03/1991    GRADE: 7TH    ",
      "",
      "  CLASS: SCIENCE 7B            SUBJECT MATTER: PLANTS AND LIGHT             ",
      "  HOW LEAVES TURN TO THE SUN, WITH A SMALL EXPERIMENT                         ",
      "",
      "  BEHAVIORAL GRADING:",
      "  ATTENTIVENESS: A       MANNERS: B+      PREPAREDNESS: A   ",
      "  IMPROVEMENT:-- C       PARTAKE: B       NEATNESS:---- A-  ",
      "  ATTITUDE:----- A   ",
      "",
      "  COMMENTS: WORKED WELL WITH HIS GROUP                                      ",
      "",
      std::string(75, '-'),
      "",
      "",
      "",
  };
  EXPECT_EQ(page, expected);
}

TEST_F(ExamPrintTest, ColumnsOfThePage) {
  const auto page = Print(Sample());
  ASSERT_EQ(page.size(), 23u);
  EXPECT_EQ(page[4].substr(33, 2), "92");  // written: column 34
  EXPECT_EQ(page[5].substr(35, 2), "92");  // worksheet: column 36
  const std::string& student = page[7];
  // Fields print at full width: the name fills 16 to 38, a blank comes before DATE: at 40, and the
  // seven grade columns from 67 end the line at 74.
  EXPECT_EQ(student.size(), 74u);
  EXPECT_EQ(student.substr(16, 6), "CARLOS");
  EXPECT_EQ(student.substr(40, 5), "DATE:");
  EXPECT_EQ(student.substr(46, 2), "12");
  EXPECT_EQ(student.substr(60, 6), "GRADE:");
  EXPECT_EQ(student.substr(67, 3), "7TH");
  // The same holds here: the subject's 29 columns from 47 end at 76, and the detail line below is
  // two blanks and 76 columns, 78 in all.
  EXPECT_EQ(page[9].size(), 76u);
  EXPECT_EQ(page[9].substr(9, 7), "SCIENCE");
  EXPECT_EQ(page[9].substr(31, 15), "SUBJECT MATTER:");
  EXPECT_EQ(page[9].substr(47, 6), "PLANTS");
  EXPECT_EQ(page[10].size(), 78u);
  EXPECT_EQ(page[13].size(), 60u);
  EXPECT_EQ(page[14].size(), 60u);
  EXPECT_EQ(page[15].size(), 21u);
  for (const std::size_t line : {13u, 14u, 15u}) {
    EXPECT_EQ(page[line][16], ' ') << "the label ends in column 17 on line " << line + 1;
    EXPECT_NE(page[line][17], ' ') << "the grade starts in column 18 on line " << line + 1;
  }
  EXPECT_EQ(page[13].substr(17, 1), "A");   // columns 18-21
  EXPECT_EQ(page[13].substr(34, 2), "B+");  // columns 35-38
  EXPECT_EQ(page[13].substr(56, 1), "A");   // columns 57-60
  EXPECT_EQ(page[14].substr(56, 2), "A-");
  EXPECT_EQ(page[17].size(), 76u);
  EXPECT_EQ(page[17].substr(12, 6), "WORKED");  // column 13
}

TEST_F(ExamPrintTest, NoKindMarkedGivesTwentyOneLines) {
  TestRecord r = Sample();
  // A mark counts only when the field is a single X or x in its first column. The blank before it,
  // another letter, nothing at all and a second X each fail that.
  r.values[6] = " X";
  r.values[7] = "Y";
  r.values[8] = "";
  r.values[9] = "XX";
  const auto page = Print(r);
  ASSERT_EQ(page.size(), 21u);
  // With no kind lines the blank line before them and the one after them stand together, and the
  // student line moves up from index 7 to 5.
  EXPECT_EQ(page[3], "");
  EXPECT_EQ(page[4], "");
  EXPECT_EQ(page[5].substr(0, 16), "  STUDENT NAME: ");
}

TEST_F(ExamPrintTest, AllFourKindsMarkedGiveTwentyFiveLinesWithTheSameScore) {
  TestRecord r = Sample();
  r.values[6] = "X";
  r.values[7] = "x";
  r.values[8] = "X";
  r.values[9] = "x";
  const auto page = Print(r);
  ASSERT_EQ(page.size(), 25u);
  EXPECT_EQ(page[4], "  WRITTEN TEST   -   TEST SCORE: 92  ");
  EXPECT_EQ(page[5], "  VERBAL TEST   -   TEST SCORE: 92  ");
  EXPECT_EQ(page[6], "  WORKSHEET TEST   -   TEST SCORE: 92  ");
  EXPECT_EQ(page[7], "  HANDS ON OR DEMONSTRATION TYPE TEST   -   TEST SCORE: 92  ");
  EXPECT_EQ(page[7].substr(56, 2), "92");  // column 57
  EXPECT_EQ(page[5].substr(32, 2), "92");  // column 33
}

TEST_F(ExamPrintTest, EmptyGradesAndCommentPrintAsBlanks) {
  // Only the name is given; the other 18 values are empty strings. With no kind marked, the grade
  // lines stand two lines higher than on Sample's page, at 11 to 13.
  TestRecord r{{"EMPTY ONE"}};
  const auto page = Print(r);
  ASSERT_EQ(page.size(), 21u);
  EXPECT_EQ(page[11], "  ATTENTIVENESS:         MANNERS:         PREPAREDNESS:     ");
  EXPECT_EQ(page[13], "  ATTITUDE:-----     ");
  EXPECT_EQ(page[15], "  COMMENTS: " + std::string(64, ' '));
}

TEST_F(ExamPrintTest, FailingPrinterSendsThePageOnceAfterTheKey) {
  rig.printer.FailNext(1);
  PutTestRecords(rig.files, {Sample()});
  LookUp("CARLOS DIAZ");
  rig.terminal.Type("p");
  rig.terminal.Snapshot("message");
  // Any key but Esc tries again, and the second attempt gets through. The message row is then
  // blank and the record still stands on the screen.
  rig.terminal.Type(" ");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(TextAt(rig.terminal.snapshot("message"), 1, 7, 10), "Printer is");
  EXPECT_EQ(rig.printer.pages().size(), 1u);
  EXPECT_EQ(TextAt(screen(), 1, 1, 80), std::string(80, ' '));
  EXPECT_EQ(TextAt(screen(), 7, 18, 11), "CARLOS DIAZ");
}

TEST_F(ExamPrintTest, EscOnThePrinterMessageGoesBackToTheShownRecordUnprinted) {
  rig.printer.FailNext(1, "lp: Error - No default destination.");
  PutTestRecords(rig.files, {Sample()});
  LookUp("CARLOS DIAZ");
  rig.terminal.Snapshot("shown");
  rig.terminal.Type("p");
  rig.terminal.Snapshot("message");
  rig.terminal.Type("\x1b");
  rig.terminal.Snapshot("stopped");
  rig.terminal.Press(kRight);  // the record's keys go on: no next record, two beeps
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  const TextBuffer& message = rig.terminal.snapshot("message");
  EXPECT_EQ(TextAt(message, 1, 7, 10), "Printer is");
  EXPECT_TRUE(TextAt(message, 25, 1, 80).starts_with(" lp: Error - No default destination. "));
  // The whole screen is compared, so both the message on row 1 and the printer's own words on row
  // 25 must be gone again, with what they covered put back.
  EXPECT_TRUE(SameScreen(rig.terminal.snapshot("stopped"), rig.terminal.snapshot("shown")));
  EXPECT_EQ(rig.printer.attempts(), 1);
  EXPECT_TRUE(rig.printer.pages().empty());
  // Two bells for the printer message and two for the right key, which finds no next record.
  EXPECT_EQ(rig.bells(), 2 + 2);
}

}  // namespace
}  // namespace klas::testing
