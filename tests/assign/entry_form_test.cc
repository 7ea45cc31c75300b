// The assignment entry form: its generated field table and the form field
// editor's protocol as the teacher meets it.
#include <gtest/gtest.h>

#include "assign/program.h"
#include "tests/support/program_run.h"

namespace klas::testing {
namespace {

// Queues keystrokes in a fake terminal, runs the whole assignment program on them and then
// inspects what it left behind: screen cells, cursor, images read, pauses and files. The first two
// tests skip the run and check the form table and the record layout directly. In the others the
// keys must be queued before Run(), beginning with the "1" that opens the form from the main menu;
// after that each Line() answers one field in form order. The fixture builds a new rig for each
// test, so no state carries over.
struct FieldRow {
  int field, row, column, erase, record_field;
  const char* backup_erase;
};

// Rows of the form's field table as the sheet's layout gives them.
TEST(AssignmentForm, GeneratedTableMatchesTheLayout) {
  const Form& form = AssignmentProgram().form;
  // ASSERT rather than EXPECT: the rows below index up to field 70, which a shorter table would
  // not hold.
  ASSERT_EQ(form.fields.size(), 70u);
  EXPECT_EQ(form.image, "ASSIGN.ENT");
  EXPECT_EQ(form.banner_row, 6);
  EXPECT_EQ(form.menu_pause_seconds, 1);
  // Form order and record order differ. The form asks for a lesson's name and then its grade,
  // while the record keeps all 34 names before the grades: lesson k is form fields 2k+1 and 2k+2
  // but record fields k+2 and k+36. Lesson 8 gives form fields 17 and 18, record fields 10 and 44.
  const FieldRow rows[] = {
      {1, 2, 17, 20, 1, ""},      {2, 2, 46, 31, 2, "  "},   {3, 7, 3, 24, 3, "  "},
      {4, 7, 31, 5, 37, "  "},    {16, 13, 31, 5, 43, "  "}, {17, 14, 3, 24, 10, " _"},
      {18, 14, 31, 5, 44, "  "},  {35, 23, 3, 24, 19, "  "}, {36, 23, 31, 5, 53, "  "},
      {37, 7, 42, 24, 20, "  "},  {38, 7, 70, 5, 54, "  "},  {51, 14, 42, 24, 27, "  "},
      {69, 23, 42, 24, 36, "  "}, {70, 23, 70, 5, 70, "  "},
  };
  for (const FieldRow& r : rows) {
    const FormField& f = form.fields[static_cast<std::size_t>(r.field - 1)];
    EXPECT_EQ(f.row, r.row) << "field " << r.field;
    EXPECT_EQ(f.column, r.column) << "field " << r.field;
    EXPECT_EQ(f.erase_width, r.erase) << "field " << r.field;
    EXPECT_EQ(f.record_field, r.record_field) << "field " << r.field;
    // Field 1 has no field before it, so it is the one row here that must refuse backing up, and
    // its erase text is not compared.
    EXPECT_EQ(f.backup == BackUp::kAllowed, r.field != 1) << "field " << r.field;
    if (r.field != 1) {
      EXPECT_EQ(f.backup_erase, r.backup_erase) << "field " << r.field;
    }
  }
}

TEST(AssignmentRecord, LayoutOfTheSheet) {
  const RecordLayout& layout = AssignmentProgram().layout;
  // Name 20, class 31, 34 lesson names of 24 and 34 grades of 5: 20 + 31 + 816 + 170 = 1037.
  // Lesson 34's name starts at 51 + 33 * 24 = 843.
  EXPECT_EQ(layout.length(), 1037);
  EXPECT_EQ(layout.field_count(), 70);
  EXPECT_EQ(layout.offset(3), 51);    // lesson 1's name
  EXPECT_EQ(layout.offset(36), 843);  // lesson 34's name
  EXPECT_EQ(layout.offset(37), 867);  // lesson 1's grade
  EXPECT_EQ(layout.offset(70), 1032);
  EXPECT_EQ(layout.width(70), 5);
}

class EntryFormTest : public ::testing::Test {
 protected:
  void SetUp() override { rig.files.AddPackageImages(); }
  // A typed line as the program receives it.
  void Line(const std::string& text) { rig.terminal.TypeUnderCapsLock(text + "\r"); }
  Ended Run() { return RunProgram(rig, AssignmentProgram()); }
  const TextBuffer& screen() const { return rig.terminal.shown(); }
  // Counts the reads of the form's image, which tells a full redraw from a change made in place.
  int FormLoads() const {
    int n = 0;
    for (const auto& name : rig.ImageReads()) {
      n += name == "ASSIGN.ENT";
    }
    return n;
  }
  Rig rig;
};

TEST_F(EntryFormTest, AcceptedValueIsShownInWhiteOnBlueOverItsEraseWidth) {
  rig.terminal.Type("1");
  Line("ANNA");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(TextAt(screen(), 2, 17, 20), "ANNA                ");
  // Columns 17 to 36 are the 20 cells of the erase width, so the blanks after the four letters
  // must carry the colour too.
  for (int c = 17; c < 37; ++c) {
    EXPECT_EQ(screen().Attr(2, c), Attribute(15, 1)) << "column " << c;
  }
  // The next field is being typed at row 2, column 46.
  EXPECT_EQ(rig.terminal.cursor(), (Cursor{2, 46, true}));
}

TEST_F(EntryFormTest, TypedTextEchoesInWhiteOnRed) {
  // No Enter follows, so the field is still being edited when the script ends; the cursor stands
  // after two letters, at 17 + 2 = 19.
  rig.terminal.Type("1ab");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(TextAt(screen(), 2, 17, 2), "AB");
  EXPECT_EQ(screen().Attr(2, 17), Attribute(15, 4));
  EXPECT_EQ(rig.terminal.cursor(), (Cursor{2, 19, true}));
}

TEST_F(EntryFormTest, EmptyLineOnANewFormKeepsTheFieldEmptyButBlanksIt) {
  rig.terminal.Type("1");
  Line("");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(TextAt(screen(), 2, 17, 20), std::string(20, ' '));
  EXPECT_EQ(screen().Attr(2, 36), Attribute(15, 1));
}

TEST_F(EntryFormTest, BackUpOnFieldTwoGoesToFieldOneWithoutReloadingTheImage) {
  rig.terminal.Type("1");
  Line("ANNA");
  Line("BU");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(FormLoads(), 1);
  EXPECT_EQ(rig.terminal.cursor(), (Cursor{2, 17, true}));
  // Field 1 still shows its value; field 2 shows its (empty) value again
  // after two blanks in white on blue.
  EXPECT_EQ(TextAt(screen(), 2, 17, 4), "ANNA");
  EXPECT_EQ(TextAt(screen(), 2, 46, 2), "  ");
  EXPECT_EQ(screen().Attr(2, 46), Attribute(15, 1));
}

TEST_F(EntryFormTest, BackUpOnLessonEightsNameLeavesAnUnderscore) {
  rig.terminal.Type("1");
  // Sixteen empty lines answer fields 1 to 16, so BU is typed on field 17. Its erase text is " _":
  // a blank at column 3, then the underscore at column 4.
  for (int field = 1; field < 17; ++field) {
    Line("");
  }
  Line("BU");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(screen().Char(14, 4), '_');
  EXPECT_EQ(rig.terminal.cursor(), (Cursor{13, 31, true}));  // field 16
}

TEST_F(EntryFormTest, BackUpFromTheTopOfTheRightColumnGoesToTheBottomOfTheLeft) {
  rig.terminal.Type("1");
  for (int field = 1; field < 37; ++field) {
    Line("");
  }
  // Line() delivers small letters unchanged, so this shows that the command works in them too.
  Line("bu");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(rig.terminal.cursor(), (Cursor{23, 31, true}));  // field 36
}

TEST_F(EntryFormTest, MenuWordPausesOneSecondThenShowsTheMainMenu) {
  rig.terminal.Type("1");
  Line("ANNA");
  Line("m");
  rig.terminal.Type("3");
  ASSERT_EQ(Run(), Ended::kByExitRoutine);
  EXPECT_EQ(rig.ImageReads(), (std::vector<std::string>{"SCHOOL.MEN", "ASSIGN.ENT", "SCHOOL.MEN"}));
  EXPECT_EQ(rig.Count(Event::Kind::kSleep), 1);
  for (const Event& e : rig.events) {
    if (e.kind == Event::Kind::kSleep) {
      // The form's menu_pause_seconds of 1, in milliseconds.
      EXPECT_EQ(e.detail, 1000);
    }
  }
  EXPECT_FALSE(rig.files.exists("ASSIGN.REC"));
}

TEST_F(EntryFormTest, QuitWordEndsTheProgramWithoutStoring) {
  rig.terminal.Type("1");
  Line("ANNA");
  Line("Q");
  ASSERT_EQ(Run(), Ended::kByExitRoutine);
  EXPECT_FALSE(rig.files.exists("ASSIGN.REC"));
}

TEST_F(EntryFormTest, AbandonedSheetIsGoneWhenTheFormIsOpenedAgain) {
  rig.terminal.Type("1");
  Line("ANNA");
  Line("M");
  rig.terminal.Type("1");
  Line("");  // an empty line keeps field 1 empty: the reset dropped "ANNA"
  // Opens the save menu from field 2; the key after it stores the sheet, so that the name the form
  // held can be read from the file.
  Line("S");
  rig.terminal.Type("S");
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(RecordOf(rig.files, "ASSIGN.REC", 1037, 1).substr(0, 20), std::string(20, ' '));
}

TEST_F(EntryFormTest, CompletingTheLastFieldBeepsAndShowsTheBlinkingBanner) {
  rig.terminal.Type("1");
  for (int field = 1; field <= 70; ++field) {
    Line("");
  }
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(rig.bells(), 1);
  // 44 characters from column 18, so the last cell is column 61. Colour 31 is the white 15 plus 16
  // for blinking.
  const std::string banner = " FORM COMPLETED - PRESS ENTER FOR SAVE MENU ";
  EXPECT_EQ(TextAt(screen(), 6, 18, 44), banner);
  EXPECT_EQ(screen().Attr(6, 18), Attribute(31, 4));
  EXPECT_EQ(screen().Attr(6, 61), Attribute(31, 4));
  EXPECT_FALSE(rig.terminal.cursor().visible);
}

TEST_F(EntryFormTest, AnyKeyOnTheBannerOpensTheSaveMenu) {
  rig.terminal.Type("1");
  for (int field = 1; field <= 70; ++field) {
    Line("");
  }
  // The up arrow, although the banner asks for Enter.
  rig.terminal.Press(Extended(0x48));
  ASSERT_EQ(Run(), Ended::kScriptRanOut);
  EXPECT_EQ(rig.ImageReads().back(), "OVERASS.ENT");
}

}  // namespace
}  // namespace klas::testing
