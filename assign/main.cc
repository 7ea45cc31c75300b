// KLASWORK: the assignment sheets of a class, kept in ASSIGN.REC.
#include "assign/program.h"
#include "engine/run.h"
#include "services/posix/system_posix.h"

int main() {
  return klas::RunOnRealSystem(
      [](klas::System& system) { klas::RunRecordProgram(system, klas::AssignmentProgram()); });
}
