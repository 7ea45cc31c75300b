// The printer: the system's default print queue, reached through lp.
#pragma once

#include <string>

#include "services/system.h"

namespace klas {

// Sends each page as one job to `lp -s` (found on PATH and started directly,
// without a shell), as UTF-8 text with a newline after every line. The queue is
// the one lp chooses: $LPDEST, $PRINTER, else the default destination. A
// non-empty `title` names each job in the queue (lp's -t).
class LpPrinter final : public Printer {
 public:
  explicit LpPrinter(std::string program = "lp", std::string title = {})
      : program_(std::move(program)), title_(std::move(title)) {}
  Status PrintPage(const std::vector<std::string>& lines) override;

 private:
  std::string program_;
  std::string title_;
};

}  // namespace klas
