#include "exam/program.h"

#include <array>
#include <string>

namespace klas {

namespace {

// Menu, instructions, save menu, name prompt and display images; the
// scratch file, the record file, its undo file and its history; the name the
// history knows the program by.
const ProgramFiles kFiles{"TESTS.MEN", "ASSMODIF.INS", "OVERTOP.ENT", "TESTS.PIC", "TESTS.ALT",
                          "TEMP2",     "TESTS.REC",    "TESTS.UND",   "TESTS.LOG", "KLASEXAM"};

// The record's 19 fields in order, with their names and where the form
// types each one.
struct FieldPlace {
  const char* name;
  int width;
  int row;
  int column;
};

constexpr std::array<FieldPlace, 19> kFields{{
    {"Student name", 23, 7, 18},
    {"Date", 10, 7, 51},
    {"Grade", 7, 7, 72},
    {"Class", 18, 9, 12},
    {"Subject matter", 29, 9, 50},
    {"Subject detail", 76, 10, 3},
    {"Written-test mark", 4, 16, 14},
    {"Verbal-test mark", 4, 16, 29},
    {"Worksheet-test mark", 4, 16, 47},
    {"Hands-on or demonstration-test mark", 4, 16, 72},
    {"Test score", 4, 20, 17},
    {"Attentiveness", 4, 20, 39},
    {"Manners", 4, 20, 55},
    {"Preparedness", 4, 20, 76},
    {"Improvement", 4, 22, 18},
    {"Partake", 4, 22, 40},
    {"Neatness", 4, 22, 57},
    {"Attitude", 4, 22, 74},
    {"Comments", 64, 23, 15},
}};

// The fields by the names of the record layout.
using namespace test_fields;

// The four-character fields blank only three columns before their value.
constexpr int kShortErase = 3;

RecordLayout Layout() {
  std::vector<int> widths;
  std::vector<std::string> names;
  for (const FieldPlace& f : kFields) {
    widths.push_back(f.width);
    names.push_back(f.name);
  }
  return RecordLayout(std::move(widths), std::move(names));
}

Form EntryForm() {
  Form form{"SCHOOL.ENT", 0, SingleBlank::kEmptiesField, 4, {}};
  for (int i = 0; i < static_cast<int>(kFields.size()); ++i) {
    const FieldPlace& f = kFields[static_cast<std::size_t>(i)];
    form.fields.push_back({f.row, f.column, f.width == 4 ? kShortErase : f.width, "  ",
                           i == 0 ? BackUp::kNotAllowed : BackUp::kAllowed, i + 1});
  }
  return form;
}

// A kind of test counts as given when its mark is a single X.
bool Marked(const RecordBuffer& r, int field) {
  const std::string mark = r.Field(field);
  return mark == "X   " || mark == "x   ";
}

// The printed test record: 21 lines, and one more for each kind marked.
std::vector<std::string> Page(const RecordBuffer& r) {
  const std::string score = r.Field(kScore);
  std::vector<std::string> page{"", "", "                                 TEST RECORDS", ""};
  const std::pair<int, const char*> kinds[] = {
      {kWritten, "  WRITTEN TEST   -   TEST SCORE: "},
      {kVerbal, "  VERBAL TEST   -   TEST SCORE: "},
      {kWorksheet, "  WORKSHEET TEST   -   TEST SCORE: "},
      {kHandsOn, "  HANDS ON OR DEMONSTRATION TYPE TEST   -   TEST SCORE: "},
  };
  for (const auto& [field, label] : kinds) {
    if (Marked(r, field)) {
      page.push_back(label + score);
    }
  }
  const std::vector<std::string> rest{
      "",
      "  STUDENT NAME: " + r.Field(kName) + " DATE: " + r.Field(kDate) +
          "    GRADE: " + r.Field(kGrade),
      "",
      "  CLASS: " + r.Field(kClass) + "    SUBJECT MATTER: " + r.Field(kSubject),
      "  " + r.Field(kDetail),
      "",
      "  BEHAVIORAL GRADING:",
      "  ATTENTIVENESS: " + r.Field(kAttentiveness) + "    MANNERS: " + r.Field(kManners) +
          "    PREPAREDNESS: " + r.Field(kPreparedness),
      "  IMPROVEMENT:-- " + r.Field(kImprovement) + "    PARTAKE: " + r.Field(kPartake) +
          "    NEATNESS:---- " + r.Field(kNeatness),
      "  ATTITUDE:----- " + r.Field(kAttitude),
      "",
      "  COMMENTS: " + r.Field(kComments),
      "",
      std::string(75, '-'),
      "",
      "",
      "",
  };
  page.insert(page.end(), rest.begin(), rest.end());
  return page;
}

}  // namespace

const RecordProgram& TestProgram() {
  static const RecordProgram program{kFiles, Layout(), EntryForm(), Page};
  return program;
}

}  // namespace klas
