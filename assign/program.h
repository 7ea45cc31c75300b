// The assignment-sheet program: its record, form, display and printed page.
#pragma once

#include "engine/program.h"

namespace klas {

const RecordProgram& AssignmentProgram();

}  // namespace klas
