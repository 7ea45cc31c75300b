// What the teacher is told when the printer or a file fails, and the retry
// that follows.
#pragma once

#include <string>
#include <vector>

#include "services/console.h"
#include "services/status.h"
#include "services/system.h"

namespace klas {

// Prints `page` as one job. While the printer fails: two beeps, the printer
// message on row 1, a key (used up here), row 1 blanked in bright white on
// blue, and the same page again, so it is never printed twice nor in part.
void PrintWithRecovery(Console& console, Printer& printer, const std::vector<std::string>& page);

enum class Retry { kTryAgain, kGiveUp };

// Tells the teacher on row 1 that `file` could not be used and why, and waits
// for a key: Esc gives up, any other key tries again. Row 1 is blanked in
// bright white on blue afterwards.
Retry ReportFileFailure(Console& console, const std::string& file, const Status& failure);

// Shows `message` on row 1 in the messages' colours, two beeps before it, and
// waits for a key, which it returns.
std::string ShowRowOneMessage(Console& console, const std::string& message);

}  // namespace klas
