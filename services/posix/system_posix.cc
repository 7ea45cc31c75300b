/*
 * Builds the real terminal, clock, files and printer, lends them to the program for one run, and
 * turns the way that run ends into an exit status: 0 after a normal return, 1 when the terminal
 * cannot be opened or a std::exception escapes.
 */
#include "services/posix/system_posix.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <thread>

#include "services/posix/files_posix.h"
#include "services/posix/printer_lp.h"
#include "services/posix/terminal_posix.h"

namespace klas {

namespace {

class RealClock final : public Clock {
 public:
  void Sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

int RunOnRealSystem(const std::function<void(System&)>& program) {
  const TerminalFds fds{STDIN_FILENO, STDOUT_FILENO};
  Result<std::unique_ptr<PosixTerminal>> terminal =
      PosixTerminal::Open(fds, ColourModeOfTerminal(fds.output));
  if (!terminal.ok()) {
    std::fprintf(stderr, "%s\n", terminal.status().message().c_str());
    return 1;
  }
  RealClock clock;
  PosixFiles files;
  LpPrinter printer;
  // System holds references only, so the program must not keep it or its members once it has
  // returned.
  System system{*terminal.value(), clock, files, printer};
  try {
    program(system);
  } catch (const std::exception& error) {
    terminal.value().reset();  // the terminal back first, so that the message shows
    std::fprintf(stderr, "KLAS stopped: %s\n", error.what());
    return 1;
  }
  terminal.value().reset();
  return 0;
}

}  // namespace klas
