// The assignment-sheet program: its record, form, display and printed page.
#pragma once

#include "session/program.h"

namespace klas {

const RecordProgram& AssignmentProgram();

// Where a sheet's values lie among its record fields: the name, the class,
// then the names of all 34 lessons, then their grades.
namespace sheet_fields {
inline constexpr int kName = 1;
inline constexpr int kClass = 2;
inline constexpr int kLessons = 34;
constexpr int Lesson(int lesson) {
  return 2 + lesson;
}
constexpr int Grade(int lesson) {
  return 2 + kLessons + lesson;
}
}  // namespace sheet_fields

}  // namespace klas
