// The real machine: the terminal the program was started on, the clock, the
// current folder and the printer.
#pragma once

#include <functional>

#include "services/system.h"

namespace klas {

// Runs `program` on the real system and returns the program's exit status.
// The terminal is taken over for the run and given back in its normal mode on
// every way out, a signal (SIGTERM, SIGHUP, SIGINT) included; the last screen
// stays on it.
int RunOnRealSystem(const std::function<void(System&)>& program);

}  // namespace klas
