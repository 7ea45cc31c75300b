// The note of the values a store cut: what row 25 says for the fields cut,
// within its 80 columns for any fields of either program, and how it goes
// again.
#include "messages/cut_note.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assign/program.h"
#include "exam/program.h"
#include "tests/support/case_name.h"
#include "tests/support/fake_system.h"
#include "tests/support/same.h"

namespace klas {
namespace {

using testing::Rig;
using testing::RowIs;
using testing::SameScreen;

struct Wording {
  const char* what;
  std::vector<CutValue> cut;
  std::string note;
};

void PrintTo(const Wording& wording, std::ostream* out) {
  *out << wording.what;
}

const std::string kComment = "WORKED WELL WITH HIS GROUP AND HELPED TWO OTHERS WITH THE PLANTS";

class CutNoteWords : public ::testing::TestWithParam<Wording> {};

TEST_P(CutNoteWords, NameTheFieldsCutAndWhatTheyKept) {
  const Wording& w = GetParam();
  EXPECT_EQ(CutNote(w.cut), w.note);
  EXPECT_LE(w.note.size(), 80u);
}

INSTANTIATE_TEST_SUITE_P(
    Notes, CutNoteWords,
    ::testing::Values(
        Wording{"nothing cut", {}, ""},
        Wording{"a grade",
                {{"Grade of lesson 2", "12/03"}},
                R"( Stored with Grade of lesson 2 cut to "12/03" (5 places).)"},
        Wording{"a name",
                {{"Student name", "MARIE-CHRISTINE DE L"}},
                R"( Stored with Student name cut to "MARIE-CHRISTINE DE L" (20 places).)"},
        Wording{
            "two with what they kept",
            {{"Manners", "ABCD"}, {"Partake", "EFGH"}},
            R"( Stored with Manners cut to "ABCD" (4 places) and Partake to "EFGH" (4 places).)"},
        // Both values do not fit: both fields are named with their widths.
        Wording{"two by their widths",
                {{"Date", "12/03/2026"}, {"Grade", "VERY GO"}},
                " Stored with Date cut to 10 places and Grade to 7."},
        Wording{"three named and the rest counted",
                {{"Date", "12/03/2026"},
                 {"Grade", "VERY GO"},
                 {"Class", "SCIENCE 7B AND 7C "},
                 {"Subject matter", "PLANTS AND LIGHT IN THE SCHOO"},
                 {"Subject detail", std::string(76, 'D')}},
                " Stored with Date cut to 10 places, Grade to 7, Class to 18 and 2 more."},
        // The names of the sheet's grades leave room for one of them.
        Wording{"one of five grades named",
                {{"Grade of lesson 1", "12/03"},
                 {"Grade of lesson 2", "12/04"},
                 {"Grade of lesson 3", "12/05"},
                 {"Grade of lesson 4", "12/06"},
                 {"Grade of lesson 5", "12/07"}},
                R"( Stored with Grade of lesson 1 cut to "12/03" (5 places) and 4 more.)"},
        // Too long to be shown whole, a value is shown by its end, where it
        // was cut.
        Wording{"the end of a long comment",
                {{"Comments", kComment}},
                " Stored with Comments cut to \"..." + kComment.substr(31) + "\" (64 places)."},
        Wording{"a value with a blank at its end",
                {{"Class", "CLASS 5B OF THE WEST BUILDING, "}},
                R"( Stored with Class cut to "CLASS 5B OF THE WEST BUILDING, " (31 places).)"}),
    testing::CaseName<Wording>);

// How many of `cut` the note names, each by its name and the words after it.
std::size_t NamedIn(const std::string& note, const std::vector<CutValue>& cut) {
  std::size_t named = 0;
  for (const CutValue& c : cut) {
    named += note.find(" " + c.field + " cut to ") != std::string::npos ||
             note.find(" " + c.field + " to ") != std::string::npos;
  }
  return named;
}

// Every field of either program, cut first of all or with every field after
// it in the form cut too: the note names it and up to two more, counts the
// rest, and fits on row 25.
TEST(CutNoteFits, ForEveryFieldOfBothPrograms) {
  for (const RecordProgram* program : {&AssignmentProgram(), &TestProgram()}) {
    const auto& fields = program->form.fields;
    for (std::size_t first = 0; first < fields.size(); ++first) {
      std::vector<CutValue> cut;
      for (std::size_t k = first; k < fields.size(); ++k) {
        const int field = fields[k].record_field;
        cut.push_back({program->layout.name(field),
                       std::string(static_cast<std::size_t>(program->layout.width(field)), '#')});
      }
      for (const std::size_t count : {std::size_t{1}, cut.size()}) {
        const std::vector<CutValue> these(cut.begin(), cut.begin() + static_cast<long>(count));
        const std::string note = CutNote(these);
        SCOPED_TRACE(note);
        EXPECT_LE(note.size(), 80u);
        EXPECT_TRUE(note.starts_with(" Stored with " + these.front().field + " cut to "));
        const std::size_t named = NamedIn(note, these);
        EXPECT_GE(named, 1u);
        EXPECT_LE(named, 3u);
        EXPECT_TRUE(note.ends_with("."));
        EXPECT_EQ(note.ends_with(" and " + std::to_string(count - named) + " more."),
                  named < count);
      }
    }
  }
}

// The note stands on row 25 without a beep and leaves the cursor and the
// colour as they were; PutBack puts the row back once, and only then.
TEST(LastRowNote, StaysUntilPutBackAndAsksForNothing) {
  Rig rig;
  Console console(rig.terminal, rig.clock, CodePage::Pc437());
  console.SetColour(14, 1);
  console.Locate(kRows, 1);
  console.Print("Enter keep  BU back", LineEnd::kNo);
  console.Locate(7, 18);
  const TextBuffer before = console.buffer();

  LastRowNote note(console, " Stored with Date cut to \"12/03/2026\" (10 places).");
  EXPECT_TRUE(RowIs(console.buffer(), kRows, " Stored with Date cut to \"12/03/2026\" (10 places).",
                    Attribute(31, 4)));
  EXPECT_TRUE(testing::SameRows(console.buffer(), before, 1, kRows - 1));
  EXPECT_EQ(console.row(), 7);
  EXPECT_EQ(console.column(), 18);
  EXPECT_EQ(console.colour(), Attribute(14, 1));
  EXPECT_EQ(rig.bells(), 0);

  note.PutBack();
  EXPECT_TRUE(SameScreen(console.buffer(), before));
  // What is drawn on row 25 afterwards stays.
  console.Locate(kRows, 1);
  console.Print("X", LineEnd::kNo);
  const TextBuffer drawn = console.buffer();
  note.PutBack();
  EXPECT_TRUE(SameScreen(console.buffer(), drawn));
}

TEST(LastRowNote, WithoutATextShowsNothing) {
  Rig rig;
  Console console(rig.terminal, rig.clock, CodePage::Pc437());
  console.Locate(kRows, 1);
  console.Print("Enter keep", LineEnd::kNo);
  const TextBuffer before = console.buffer();
  LastRowNote note(console, "");
  EXPECT_TRUE(SameScreen(console.buffer(), before));
  console.Locate(kRows, 1);
  console.Print("X", LineEnd::kNo);
  const TextBuffer drawn = console.buffer();
  note.PutBack();
  EXPECT_TRUE(SameScreen(console.buffer(), drawn));
}

}  // namespace
}  // namespace klas
