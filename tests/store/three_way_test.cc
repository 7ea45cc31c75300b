// The compare of two changes to one record, field by field, on both record
// layouts: the record as shown, the teacher's version and the one on disk.
#include "store/three_way.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "assign/program.h"
#include "exam/program.h"

namespace klas::testing {
namespace {

// A record of `layout` with the given fields set over a base of blanks and
// a name.
using Values = std::map<int, std::string>;

std::vector<std::uint8_t> Make(const RecordLayout& layout, const Values& values) {
  RecordBuffer record(layout);
  for (int field = 1; field <= layout.field_count(); ++field) {
    record.SetField(field, "");
  }
  record.SetField(1, "ANNA SMITH");
  for (const auto& [field, value] : values) {
    record.SetField(field, value);
  }
  return {record.bytes().begin(), record.bytes().end()};
}

struct Case {
  const char* what;
  Values mine;  // over the base's values
  Values now;   // over the base's values; `emptied` makes it all zeros instead
  bool emptied;
  bool not_mergeable;
  Values merged;  // over the base's values
  std::vector<int> kept_theirs;
  std::vector<int> both;
};

// Fields a and b of a layout, past the name, and the base's values of them.
void Check(const RecordLayout& layout, int a, int b) {
  const Values base_values{{a, "5"}, {b, "7"}};
  const Case cases[] = {
      {"ChangedByMeOnly", {{a, "6"}}, {}, false, false, {{a, "6"}}, {}, {}},
      {"ChangedByThemOnly", {}, {{b, "8"}}, false, false, {{b, "8"}}, {b}, {}},
      {"EachAnotherField", {{a, "6"}}, {{b, "8"}}, false, false, {{a, "6"}, {b, "8"}}, {b}, {}},
      {"BothAlike", {{a, "6"}}, {{a, "6"}}, false, false, {{a, "6"}}, {}, {}},
      {"BothDifferently", {{a, "6"}}, {{a, "4"}}, false, false, {{a, "6"}}, {}, {a}},
      {"BothDifferentlyAndAnotherOfTheirs",
       {{a, "6"}},
       {{a, "4"}, {b, "8"}},
       false,
       false,
       {{a, "6"}, {b, "8"}},
       {b},
       {a}},
      {"RenamedElsewhere", {{a, "6"}}, {{1, "ANNA JONES"}}, false, true, {{a, "6"}}, {}, {}},
      {"RenamedByBoth",
       {{1, "ANNE SMITH"}},
       {{1, "ANNA JONES"}},
       false,
       true,
       {{1, "ANNE SMITH"}},
       {},
       {}},
      {"EmptiedElsewhere", {{a, "6"}}, {}, true, true, {{a, "6"}}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Values mine = base_values;
    Values now = base_values;
    Values merged = base_values;
    for (const auto& [field, value] : c.mine)
      mine[field] = value;
    for (const auto& [field, value] : c.now)
      now[field] = value;
    for (const auto& [field, value] : c.merged)
      merged[field] = value;
    const std::vector<std::uint8_t> base_record = Make(layout, base_values);
    std::vector<std::uint8_t> now_record = Make(layout, now);
    if (c.emptied) {
      std::fill(now_record.begin(), now_record.end(), 0);
    }
    const ThreeWay result = MergeRecords(layout, base_record, Make(layout, mine), now_record);
    EXPECT_EQ(result.not_mergeable, c.not_mergeable);
    EXPECT_EQ(result.merged, Make(layout, merged));
    EXPECT_EQ(result.kept_theirs, c.kept_theirs);
    EXPECT_EQ(result.both, c.both);
  }
}

TEST(MergeRecords, ASheetsFields) {
  const RecordLayout& layout = AssignmentProgram().layout;
  Check(layout, 37, 2);   // a grade and the class
  Check(layout, 70, 36);  // the last grade and the last lesson's name
}

TEST(MergeRecords, ATestRecordsFields) {
  const RecordLayout& layout = TestProgram().layout;
  Check(layout, test_fields::kScore, test_fields::kComments);
  Check(layout, test_fields::kDate, test_fields::kGrade);
}

// Nothing changed elsewhere: the teacher's record, byte for byte, whatever it
// holds; a value that differs from the base only past a field's blanks is a
// change of that field alone.
TEST(MergeRecords, NothingChangedElsewhereIsTheTeachersRecordAsItIs) {
  const RecordLayout& layout = AssignmentProgram().layout;
  std::vector<std::uint8_t> base = Make(layout, {});
  base[30] = 0;  // a byte of the old program's, inside the class
  std::vector<std::uint8_t> mine = base;
  mine[layout.offset(37) + 4] = 'X';
  const ThreeWay same = MergeRecords(layout, base, mine, base);
  EXPECT_FALSE(same.not_mergeable);
  EXPECT_EQ(same.merged, mine);
  EXPECT_TRUE(same.kept_theirs.empty() && same.both.empty());

  std::vector<std::uint8_t> now = base;
  now[layout.offset(38) + 4] = 'Y';  // the next grade's last byte
  const ThreeWay merged = MergeRecords(layout, base, mine, now);
  EXPECT_EQ(merged.kept_theirs, std::vector<int>{38});
  EXPECT_EQ(merged.merged[layout.offset(37) + 4], 'X');
  EXPECT_EQ(merged.merged[layout.offset(38) + 4], 'Y');
  EXPECT_EQ(merged.merged[30], 0);
}

TEST(CopyFields, CopiesOnlyTheFieldsNamed) {
  const RecordLayout& layout = TestProgram().layout;
  const std::vector<std::uint8_t> from = Make(layout, {{test_fields::kScore, "99"}, {2, "X"}});
  std::vector<std::uint8_t> into = Make(layout, {});
  const int fields[] = {test_fields::kScore};
  CopyFields(layout, fields, from, into);
  EXPECT_EQ(into, Make(layout, {{test_fields::kScore, "99"}}));
  EXPECT_EQ(FieldText(layout, test_fields::kScore, into), Padded("99", 4));
}

}  // namespace
}  // namespace klas::testing
