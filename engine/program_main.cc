/*
 * Starts a record program on the real system, passing its menu image's name and a callback.
 */
#include "engine/program_main.h"

#include "engine/run.h"
#include "posix/system_posix.h"

namespace klas {

int RunOnTerminal(const RecordProgram& program) {
  return RunOnRealSystem(program.files.menu_image,
                         [&program](System& system) { RunRecordProgram(system, program); });
}

}  // namespace klas
