// Runs a record program from its start to its exit routine.
#pragma once

#include "engine/program.h"
#include "services/system.h"

namespace klas {

void RunRecordProgram(System& system, const RecordProgram& program);

}  // namespace klas
