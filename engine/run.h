// Runs a record program from its start to its exit routine.
#pragma once

#include "platform/system.h"
#include "session/program.h"

namespace klas {

void RunRecordProgram(System& system, const RecordProgram& program);

}  // namespace klas
