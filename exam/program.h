// The test-record program: its record, form, display and printed page.
#pragma once

#include "session/program.h"

namespace klas {

const RecordProgram& TestProgram();

}  // namespace klas
