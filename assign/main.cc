// KLASWORK: the assignment sheets of a class, kept in ASSIGN.REC.
#include "assign/program.h"
#include "engine/program_main.h"

int main() {
  return klas::RunOnTerminal(klas::AssignmentProgram());
}
