#include "assign/program.h"

#include <string>

namespace klas {

namespace {

// Menu, instructions, save menu, name prompt and display images; the
// scratch file, the record file, its undo file and its history; the name the
// history knows the program by.
const ProgramFiles kFiles{"SCHOOL.MEN", "ASSMODIF.INS", "OVERASS.ENT", "ASSIGN.PIC", "ASSIGN.ALT",
                          "TEMP1",      "ASSIGN.REC",   "ASSIGN.UND",  "ASSIGN.LOG", "KLASWORK"};

using sheet_fields::kLessons;
constexpr int kLessonsPerColumn = 17;
constexpr int kNameWidth = 20;
constexpr int kClassWidth = 31;
constexpr int kLessonWidth = 24;
constexpr int kGradeWidth = 5;

RecordLayout Layout() {
  std::vector<int> widths{kNameWidth, kClassWidth};
  widths.insert(widths.end(), kLessons, kLessonWidth);
  widths.insert(widths.end(), kLessons, kGradeWidth);
  std::vector<std::string> names{"Student name", "Class"};
  for (int lesson = 1; lesson <= kLessons; ++lesson) {
    names.push_back("Name of lesson " + std::to_string(lesson));
  }
  for (int lesson = 1; lesson <= kLessons; ++lesson) {
    names.push_back("Grade of lesson " + std::to_string(lesson));
  }
  return RecordLayout(std::move(widths), std::move(names));
}

// The name and class on row 2, then each lesson's name and grade side by
// side: lessons 1-17 down the left half of rows 7-23, 18-34 down the right.
Form EntryForm() {
  Form form{"ASSIGN.ENT", 1, SingleBlank::kIsAValue, 6, {}};
  form.fields.push_back({2, 17, kNameWidth, "", BackUp::kNotAllowed, sheet_fields::kName});
  form.fields.push_back({2, 46, kClassWidth, "  ", BackUp::kAllowed, sheet_fields::kClass});
  for (int lesson = 1; lesson <= kLessons; ++lesson) {
    const bool left = lesson <= kLessonsPerColumn;
    const int row = left ? 6 + lesson : lesson - 11;
    // Lesson 8's name is field 17, whose back-up leaves an underscore.
    const std::string erase = lesson == 8 ? " _" : "  ";
    form.fields.push_back(
        {row, left ? 3 : 42, kLessonWidth, erase, BackUp::kAllowed, sheet_fields::Lesson(lesson)});
    form.fields.push_back(
        {row, left ? 31 : 70, kGradeWidth, "  ", BackUp::kAllowed, sheet_fields::Grade(lesson)});
  }
  return form;
}

// Table row k pairs lesson k with lesson k + 17, as the screen shows them.
std::string TableRow(const RecordBuffer& r, int k) {
  const int right = k + kLessonsPerColumn;
  return "  " + r.Field(sheet_fields::Lesson(k)) + "    " + r.Field(sheet_fields::Grade(k)) +
         "  |  " + r.Field(sheet_fields::Lesson(right)) + "    " +
         r.Field(sheet_fields::Grade(right));
}

// The printed assignment sheet: 33 lines.
std::vector<std::string> Page(const RecordBuffer& r) {
  std::vector<std::string> page{
      "",
      "",
      "                             ASSIGNMENT SHEET",
      "",
      "  STUDENT NAME: " + r.Field(sheet_fields::kName) +
          "   CLASS: " + r.Field(sheet_fields::kClass),
      "",
      "  LESSON                      GRADE     LESSON                      GRADE",
      std::string(76, '_'),
      "",
  };
  for (int k = 1; k <= kLessonsPerColumn; ++k) {
    page.push_back(TableRow(r, k));
  }
  page.push_back("");
  page.push_back(std::string(75, '_'));
  page.insert(page.end(), 5, "");
  return page;
}

}  // namespace

const RecordProgram& AssignmentProgram() {
  static const RecordProgram program(kFiles, Layout(), EntryForm(), Page);
  return program;
}

}  // namespace klas
