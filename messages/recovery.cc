/*
 * Puts failure messages over the screen, waits for the key that answers them and clears up
 * afterwards. The row-1 messages go through AskOnRowOneAndLast, which restores nothing itself:
 * each caller saves row 25 beforehand where it is used, and blanks or restores row 1 afterwards.
 * The row-25 messages save and restore the row, the cursor and the colour themselves.
 * PrintWithRecovery loops here until the page is printed or stopped, while ReportFileFailure only
 * returns the answer and leaves the retry to its caller.
 */
#include "messages/recovery.h"

#include <cassert>

#include "messages/saved_row.h"
#include "store/record.h"

namespace klas {

namespace {

constexpr char kPrinterMessage[] =
    "      Printer is NOT ON, or OUT OF PAPER. Check & press any key to continue!    ";
constexpr char kStopPrinting[] = "Esc: stop printing";
constexpr char kFileFailureKeys[] = "Any key: try again. Esc: give up.";
constexpr char kEsc[] = "\x1b";

// Row 1 back to an empty blue row.
void BlankRowOne(Console& console) {
  console.Locate(1, 1);
  console.SetColour(15, 1);
  console.Print(std::string(kColumns, ' '), LineEnd::kYes);
}

// Two beeps, `message` on row 1 and, when given, `last_row` on row 25; then
// the key that answers them.
std::string AskOnRowOneAndLast(Console& console, const std::string& message,
                               const std::string& last_row = {}) {
  console.Beep();
  console.Beep();
  if (!last_row.empty()) {
    console.Locate(kRows, 1);
    console.SetColour(15, 4);
    console.Print(Padded(last_row, kColumns), LineEnd::kNo);
  }
  console.Locate(1, 1);
  // 31 is 15 plus the 16 that SetAttribute uses for blink: row 1 blinks, the keys on row 25 do
  // not.
  console.SetColour(31, 4);
  console.Print(Padded(message, kColumns), LineEnd::kYes);
  return console.WaitKey();
}

}  // namespace

void TellFileNotices(Console& console, Files& files) {
  for (const std::string& notice : files.notices().Take()) {
    constexpr std::string_view kAnyKey = " Press a key.";
    const SavedRow last_row(console.buffer(), kRows);
    const int row = console.row(), column = console.column();
    const std::uint8_t colour = console.colour();
    console.Beep();
    console.Locate(kRows, 1);
    console.SetColour(31, 4);
    // The prompt takes 13 characters, so a notice of up to 67 gets it; a longer one is shown
    // without it but waits for a key all the same.
    const bool fits = notice.size() + kAnyKey.size() <= static_cast<std::size_t>(kColumns);
    console.Print(Padded(fits ? notice + std::string(kAnyKey) : notice, kColumns), LineEnd::kNo);
    (void)console.WaitKey();
    last_row.Restore(console.buffer());
    console.Locate(row, column);
    SetAttribute(console, colour);
  }
}

std::string ShowRowOneMessage(Console& console, const std::string& message) {
  std::string key = AskOnRowOneAndLast(console, message);
  BlankRowOne(console);
  return key;
}

std::string AskOnRowOne(Console& console, const std::string& message, const std::string& keys) {
  // Has to be saved before the message is drawn, or the restore would bring back the keys' text.
  const SavedRow last_row(console.buffer(), kRows);
  std::string key = AskOnRowOneAndLast(console, message, keys);
  last_row.Restore(console.buffer());
  BlankRowOne(console);
  return key;
}

void ShowLastRowMessage(Console& console, const std::string& message) {
  const SavedRow last_row(console.buffer(), kRows);
  const int row = console.row(), column = console.column();
  const std::uint8_t colour = console.colour();
  console.Beep();
  console.Beep();
  console.Locate(kRows, 1);
  console.SetColour(31, 4);
  console.Print(Padded(message, kColumns), LineEnd::kNo);
  (void)console.WaitKey();
  last_row.Restore(console.buffer());
  console.Locate(row, column);
  SetAttribute(console, colour);
}

std::string PrinterReasonRow(std::string_view reason) {
  // One blank at each edge and two at least between the reason and the keys.
  const std::size_t keys = sizeof kStopPrinting - 1;
  // 80 - 1 - 2 - 18 - 1 = 58 characters for the reason.
  const std::size_t room = kColumns - 1 - 2 - keys - 1;
  if (reason.size() > room) {
    // The search starts at index 58, one past the room, so a word that ends exactly at the 58th
    // character is kept whole. With no blank to cut at, or only a leading one, the reason is cut
    // hard at 58.
    const std::size_t cut = reason.find_last_of(' ', room);
    reason = reason.substr(0, cut == std::string_view::npos || cut == 0 ? room : cut);
  }
  std::string row = " ";
  row += reason;
  // Padded to 80 - 18 - 1 = 61 columns, which leaves two blanks after a reason of full length.
  row = Padded(row, kColumns - static_cast<int>(keys) - 1);
  row += kStopPrinting;
  row += ' ';
  assert(row.size() == static_cast<std::size_t>(kColumns));
  return row;
}

Printing PrintWithRecovery(Console& console, Printer& printer, const std::vector<std::string>& page,
                           std::string_view title) {
  // Taken once, before the first attempt: later rounds find row 1 already blanked, and Esc must
  // bring back what stood there before them all.
  const SavedRow row_one(console.buffer(), 1);
  const int row = console.row(), column = console.column();
  const std::uint8_t colour = console.colour();
  for (;;) {
    const Status printed = printer.PrintPage(page, title);
    if (printed.ok()) {
      return Printing::kPrinted;
    }
    // Row 25 is put back in each round, so it can be saved anew each time.
    const SavedRow last_row(console.buffer(), kRows);
    const std::string key =
        AskOnRowOneAndLast(console, kPrinterMessage, PrinterReasonRow(printed.message()));
    last_row.Restore(console.buffer());
    if (key == kEsc) {
      row_one.Restore(console.buffer());
      console.Locate(row, column);
      SetAttribute(console, colour);
      return Printing::kStopped;
    }
    BlankRowOne(console);
  }
}

std::string FileFailureMessage(const std::string& file, const Status& failure) {
  // A failure that carries no file name of its own is told under the caller's `file`.
  const std::string& named = failure.file().empty() ? file : failure.file();
  return " " + named + ": " + std::string(CauseInWords(failure.cause())) + ". " + kFileFailureKeys;
}

Retry ReportFileFailure(Console& console, const std::string& file, const Status& failure) {
  const std::string key = ShowRowOneMessage(console, FileFailureMessage(file, failure));
  return key == kEsc ? Retry::kGiveUp : Retry::kTryAgain;
}

}  // namespace klas
