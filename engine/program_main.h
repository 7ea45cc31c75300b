// The whole of a record program's main function.
#pragma once

#include "session/program.h"

namespace klas {

// Runs `program` on the terminal it was started on and returns its exit
// status.
int RunOnTerminal(const RecordProgram& program);

}  // namespace klas
