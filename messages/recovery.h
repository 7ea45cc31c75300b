// What the teacher is told when the printer or a file fails, and the retry
// that follows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/status.h"
#include "platform/system.h"

namespace klas {

enum class Printing { kPrinted, kStopped };

// Prints `page` as one job, `title` naming it in the print queue (see
// Printer::PrintPage). While the printer fails: two beeps, the printer
// message on row 1 and on row 25 the reason with "Esc: stop printing", then a
// key (used up here). Row 25 is put back as it was. Esc stops: row 1, the
// cursor and the colour are put back as they were before the first message
// and the page is not printed. Any other key blanks row 1 in bright white on
// blue and sends the same page again, so it is never printed in part.
[[nodiscard]] Printing PrintWithRecovery(Console& console, Printer& printer,
                                         const std::vector<std::string>& page,
                                         std::string_view title);

// The 80 columns of row 25 while the printer message is up: `reason`, cut
// after its last whole word that fits, and "Esc: stop printing" at the right.
std::string PrinterReasonRow(std::string_view reason);

enum class Retry { kTryAgain, kGiveUp };

// The row-1 text that tells that `file` could not be used, why, and which
// keys answer it; it fits in 80 columns for any file name of the package.
// A failure told as one of another file (the undo file, the folder) names
// that one instead.
std::string FileFailureMessage(const std::string& file, const Status& failure);

// Tells the teacher on row 1 that `file` could not be used and why, and waits
// for a key: Esc gives up, any other key tries again. Row 1 is blanked in
// bright white on blue afterwards.
Retry ReportFileFailure(Console& console, const std::string& file, const Status& failure);

// Tells the teacher each of the files' pending notices (platform/system.h),
// one at a time on row 25 in the messages' colours, each until a key (used
// up here); row 25 is put back as it was.
void TellFileNotices(Console& console, Files& files);

// Shows `message` on row 1 in the messages' colours, two beeps before it, and
// waits for a key, which it returns.
std::string ShowRowOneMessage(Console& console, const std::string& message);

// The same with `keys` on row 25 (bright white on red) telling what the
// keys do; row 25 is put back as it was.
std::string AskOnRowOne(Console& console, const std::string& message, const std::string& keys);

// Shows `message` on row 25 in the messages' colours, two beeps before it,
// and waits for a key; row 25, the cursor and the colour are put back as
// they were.
void ShowLastRowMessage(Console& console, const std::string& message);

}  // namespace klas
