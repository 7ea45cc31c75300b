// The printer: the system's default print queue, reached through lp.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/document_printer.h"
#include "platform/system.h"
#include "text/code_page.h"

namespace klas {

// Sends each page (or document) as one job to `lp -s` (found on PATH and started directly,
// without a shell), as UTF-8 text with a newline after every line. The queue is
// the one lp chooses: $LPDEST, $PRINTER, else the default destination.
//
// Each job is named in the queue (lp's -t, one argument of its own) by
// `source`, the program that prints, and the job's own title: "KLASWORK: ANNA
// SMITH", or the one of the two that is not empty; no -t when both are. The
// title's blanks at either end are left off; it is outside text, so each
// control character, bidirectional override or byte that is not UTF-8 in it
// becomes "?" (nothing in it acts on a terminal that lists the queue), and it
// is cut at kTitleLimit bytes, between two characters.
//
// lp runs in a session of its own, away from the terminal, so it can neither
// read the teacher's keys nor write over the screen; keys typed meanwhile wait
// for the program. A page counts as printed only when lp read all of it and
// exited with status 0. lp that takes longer than `time_limit` is ended
// (SIGTERM, then SIGKILL a second later, with everything it started) and the
// page fails. lp never outlives the program: a SIGTERM, SIGHUP or SIGINT that
// comes while it runs is held back until lp is ended, and the program dying
// in any other way (SIGKILL included) ends lp with it.
class LpPrinter final : public Printer, public DocumentPrinter {
 public:
  static constexpr std::chrono::milliseconds kTimeLimit{30'000};
  // The longest name the print system keeps for a job, in bytes.
  static constexpr std::size_t kTitleLimit = 255;
  // How long lp has to end after SIGTERM before it gets SIGKILL.
  static constexpr std::chrono::milliseconds kGrace{1'000};

  // The time limit the programs give lp: `setting`, the value of the
  // environment variable KLAS_LP_SECONDS, when it is a whole number of
  // seconds from 1 to 600, otherwise kTimeLimit. The setting is for the
  // tests, so that a test of the limit need not wait 30 seconds.
  static std::chrono::milliseconds TimeLimitFrom(const char* setting);

  // A page's lines and title are text of `code_page`, the code page of the
  // folder's records, and so are the printer's messages for the screen.
  explicit LpPrinter(std::string program = "lp", std::string source = {},
                     std::chrono::milliseconds time_limit = kTimeLimit,
                     const CodePage& code_page = CodePage::Pc437())
      : program_(std::move(program)),
        source_(std::move(source)),
        time_limit_(time_limit),
        code_page_(code_page) {}

  // Returns within the time limit and the grace after it. On failure the
  // message says why: the first line lp wrote to its error output, or that
  // lp is not installed, did not answer in time, or took only part of the
  // page. `title` is text of the code page, as the page is.
  Status PrintPage(const std::vector<std::string>& lines, std::string_view title) override;

  // The same for a document of any kind (a PDF, for one), handed to lp as
  // it is; lp and the print system tell its kind from its bytes. `title` is
  // UTF-8 text.
  Status PrintDocument(std::string_view document, std::string_view title) override;

 private:
  // `what` names the job in a message: "page" or "document"; `title` is
  // UTF-8.
  Status Send(std::string_view job, std::string_view what, std::string_view title);

  std::string program_;
  std::string source_;  // UTF-8
  std::chrono::milliseconds time_limit_;
  const CodePage& code_page_;
};

}  // namespace klas
