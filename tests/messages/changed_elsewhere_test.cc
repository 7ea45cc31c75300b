// The words and the screen of a record changed elsewhere too: the row-25 note
// of the fields kept from the other change, the row-1 message with the
// longest names, and the question of many fields changed both ways.
#include "messages/changed_elsewhere.h"

#include <gtest/gtest.h>

#include <string>

#include "exam/program.h"
#include "tests/support/fake_system.h"

namespace klas::testing {
namespace {

TEST(KeptNote, NamesAFewFieldsAndCountsTheRest) {
  struct Case {
    std::vector<std::string> fields;
    std::string note;
  };
  const Case cases[] = {
      {{}, ""},
      {{"Grade of lesson 1"}, " Kept the other change to ANNA SMITH's Grade of lesson 1."},
      {{"Class", "Grade of lesson 1"},
       " Kept the other change to ANNA SMITH's Class and Grade of lesson 1."},
      {{"Class", "Grade of lesson 1", "Grade of lesson 2", "Grade of lesson 3"},
       " Kept the other change to ANNA SMITH's Class, Grade of lesson 1 and 2 more."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeptNote("ANNA SMITH", c.fields), c.note);
  }
  // Too long with the longest name: the fields are named without it.
  const std::string longest(23, 'W');
  const std::vector<std::string> long_names(9, "Name of lesson 34");
  EXPECT_EQ(KeptNote(longest, long_names),
            " Kept the other change to: Name of lesson 34, Name of lesson 34 and 7 more.");
}

TEST(ChangedElsewhereMessage, FitsRowOneWithTheLongestNameAndNumber) {
  EXPECT_EQ(ChangedElsewhereMessage("ANNA SMITH", 4),
            " ANNA SMITH (record 4) was changed elsewhere since it was shown.");
  EXPECT_LE(ChangedElsewhereMessage(std::string(23, 'W'), 9999).size(), 80u);
}

// A test record with every field past the name changed both ways: the
// widest field's three values fit in the frame, as many fields as fit are
// shown and the rest counted, and only M and T answer.
TEST(AskWhichChange, ManyFieldsChangedBothWays) {
  Rig rig;
  const RecordLayout& layout = TestProgram().layout;
  auto record = [&](char fill) {
    RecordBuffer r(layout);
    r.SetField(1, "ANNA SMITH");
    for (int field = 2; field <= layout.field_count(); ++field) {
      r.SetField(field, std::string(static_cast<std::size_t>(layout.width(field)), fill));
    }
    return std::vector<std::uint8_t>(r.bytes().begin(), r.bytes().end());
  };
  const auto shown = record('a'), other = record('b'), mine = record('c');
  std::vector<int> both{test_fields::kComments};
  for (int field = 2; field < test_fields::kComments; ++field) {
    both.push_back(field);
  }
  Console console(rig.terminal, rig.clock, CodePage::Pc437());
  rig.terminal.Type("xSq\x1bT");
  const Choice choice =
      AskWhichChange(console, {layout, 4, shown, other, mine, OtherChange::kSameFields, both});
  EXPECT_EQ(choice, Choice::kTheirs);
  EXPECT_EQ(rig.bells(), 2 + 4);
  const TextBuffer& screen = console.buffer();
  EXPECT_EQ(TextAt(screen, 1, 1, 80),
            Padded(" ANNA SMITH (record 4) was changed elsewhere since it was shown.", 80));
  EXPECT_EQ(TextAt(screen, 7, 4, 8), "Comments");
  EXPECT_EQ(TextAt(screen, 10, 6, 72), "Yours:  " + std::string(64, 'c'));
  EXPECT_EQ(screen.Char(10, 78), 0xBA) << "the frame stands";
  EXPECT_EQ(TextAt(screen, 11, 4, 4), "Date");
  EXPECT_EQ(TextAt(screen, 15, 4, 60),
            Padded("... and 16 more fields changed both ways, answered alike.", 60));
  EXPECT_EQ(TextAt(screen, 25, 1, 80), Padded(" M store mine  T keep theirs", 80));
}

}  // namespace
}  // namespace klas::testing
