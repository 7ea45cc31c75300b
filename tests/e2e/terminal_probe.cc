// A small program for testing the real terminal end to end: it draws every
// character in every colour, shows the key text of each key typed, rings the
// bell on "b", reads a line after "l", and ends on "q".
#include <string>

#include "platform/console.h"
#include "posix/system_posix.h"
#include "tests/e2e/probe_screen.h"

namespace {

void Probe(klas::System& system) {
  klas::Console console(system.terminal, system.clock, *system.code_page);
  klas::e2e::DrawProbe(console.buffer());
  for (;;) {
    const std::string key = console.WaitKey();
    if (key == "q") {
      return;
    }
    if (key == "b") {
      system.terminal.Bell();
    }
    console.SetColour(15, 0);
    console.Locate(klas::e2e::kProbeKeyRow, 1);
    console.Print(klas::e2e::KeyLine(key) + std::string(40, ' '), klas::LineEnd::kNo);
    if (key == "l") {
      console.Locate(klas::e2e::kProbeEntryRow, 1);
      const std::string line = console.LineEntry();
      console.Locate(klas::e2e::kProbeLineRow, 1);
      console.Print("LINE " + line, klas::LineEnd::kNo);
    }
    console.Locate(20, 5);
  }
}

}  // namespace

int main() {
  return klas::RunOnRealSystem("", Probe);
}
