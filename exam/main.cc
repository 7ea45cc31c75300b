// KLASEXAM: the test records of a class, kept in TESTS.REC.
#include "engine/program_main.h"
#include "exam/program.h"

int main() {
  return klas::RunOnTerminal(klas::TestProgram());
}
