// The manual pages of the record programs give each field's width as the
// record layout has it, under the name the layout gives it, and their
// example of the note of a value cut is the note the program shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "assign/program.h"
#include "exam/program.h"
#include "messages/cut_note.h"
#include "tests/support/case_name.h"

namespace klas::testing {
namespace {

struct Page {
  const char* what;  // the program, whose page is man/<what>.1
  const RecordProgram& (*program)();
  CutValue example;  // the value cut in the page's example of the note
};

void PrintTo(const Page& page, std::ostream* out) {
  *out << page.what;
}

std::vector<std::string> PageLines(const std::string& program) {
  std::ifstream file(std::string(KLAS_SOURCE_DIR) + "/man/" + program + ".1");
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    lines.push_back(line);
  }
  return lines;
}

// The lines of the section headed `heading`, up to the next heading.
std::vector<std::string> Section(const std::vector<std::string>& lines,
                                 const std::string& heading) {
  std::vector<std::string> section;
  bool in = false;
  for (const std::string& line : lines) {
    if (line.starts_with(".SS ") || line.starts_with(".SH ")) {
      in = line == ".SS " + heading;
    } else if (in) {
      section.push_back(line);
    }
  }
  return section;
}

// The widths the section's list gives: an item ".TP", a field's name and
// "N characters"; a name "Grade of lesson 1 to 34" stands for fields 1 to
// 34 of that name, "N characters each".
std::map<std::string, int> WidthsOnPage(const std::vector<std::string>& section) {
  static const std::regex kRange(R"((.*) (\d+) to (\d+))");
  static const std::regex kWidth(R"((\d+) characters( each)?)");
  std::map<std::string, int> widths;
  for (std::size_t k = 0; k + 2 < section.size(); ++k) {
    std::smatch width, range;
    if (!section[k].starts_with(".TP") || !std::regex_match(section[k + 2], width, kWidth)) {
      continue;
    }
    const std::string& name = section[k + 1];
    const int characters = std::stoi(width[1]);
    if (std::regex_match(name, range, kRange) && width[2].matched) {
      for (int n = std::stoi(range[2]); n <= std::stoi(range[3]); ++n) {
        widths[range[1].str() + " " + std::to_string(n)] = characters;
      }
    } else {
      EXPECT_TRUE(widths.emplace(name, characters).second) << name << " is given twice";
    }
  }
  return widths;
}

class ManualPage : public ::testing::TestWithParam<Page> {};

TEST_P(ManualPage, GivesEveryFieldsWidthAsTheLayoutHasIt) {
  const RecordLayout& layout = GetParam().program().layout;
  std::map<std::string, int> expected;
  for (int field = 1; field <= layout.field_count(); ++field) {
    expected[layout.name(field)] = layout.width(field);
  }
  const std::vector<std::string> section =
      Section(PageLines(GetParam().what), "Fields and their widths");
  ASSERT_FALSE(section.empty());
  EXPECT_EQ(WidthsOnPage(section), expected);
}

TEST_P(ManualPage, ShowsTheNoteOfAValueCutAsTheProgramWordsIt) {
  const std::vector<std::string> section =
      Section(PageLines(GetParam().what), "Fields and their widths");
  // Row 25 begins with a blank; the page's example does not.
  const std::string note = CutNote({GetParam().example}).substr(1);
  EXPECT_NE(std::find(section.begin(), section.end(), note), section.end()) << note;
}

INSTANTIATE_TEST_SUITE_P(
    BothPrograms, ManualPage,
    ::testing::Values(Page{"KLASWORK", AssignmentProgram, {"Grade of lesson 2", "12/03"}},
                      Page{"KLASEXAM", TestProgram, {"Date", "12/03/2026"}}),
    CaseName<Page>);

}  // namespace
}  // namespace klas::testing
