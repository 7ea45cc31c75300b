/*
 * Shows failures on row 1 and turns the key pressed there into the next step. Both callers share
 * ShowRowOneMessage: PrintWithRecovery ignores the key and loops until the page succeeds, while
 * ReportFileFailure returns the choice and leaves the repeating to its caller.
 */
#include "services/recovery.h"

namespace klas {

namespace {

constexpr char kPrinterMessage[] =
    "      Printer is NOT ON, or OUT OF PAPER. Check & press any key to continue!    ";
constexpr char kEsc[] = "\x1b";

// Row 1 back to an empty blue row.
void BlankRowOne(Console& console) {
  console.Locate(1, 1);
  console.SetColour(15, 1);
  console.Print(std::string(kColumns, ' '), LineEnd::kYes);
}

}  // namespace

std::string ShowRowOneMessage(Console& console, const std::string& message) {
  console.Beep();
  console.Beep();
  console.Locate(1, 1);
  console.SetColour(31, 4);
  // Cut or padded to the full width, so nothing of the old row shows beside a short message.
  std::string row = message.substr(0, kColumns);
  row.resize(kColumns, ' ');
  console.Print(row, LineEnd::kYes);
  std::string key = console.WaitKey();
  BlankRowOne(console);
  return key;
}

void PrintWithRecovery(Console& console, Printer& printer, const std::vector<std::string>& page) {
  while (!printer.PrintPage(page).ok()) {
    (void)ShowRowOneMessage(console, kPrinterMessage);
  }
}

Retry ReportFileFailure(Console& console, const std::string& file, const Status& failure) {
  const std::string tail = ". Any key: try again. Esc: give up. ";
  std::string cause = failure.message();
  const std::string head = " " + file + ": ";
  // For ASSIGN.REC the head takes 13 characters and the tail 36, leaving 31 of 80 columns; a
  // longer cause loses its end, not the key hints.
  const std::size_t room = kColumns - head.size() - tail.size();
  if (cause.size() > room) {
    cause.resize(room);
  }
  const std::string key = ShowRowOneMessage(console, head + cause + tail);
  return key == kEsc ? Retry::kGiveUp : Retry::kTryAgain;
}

}  // namespace klas
