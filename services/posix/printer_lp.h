// The printer: the system's default print queue, reached through lp.
#pragma once

#include <string>

#include "services/system.h"

namespace klas {

// Sends each page as one job to `lp` (found on PATH and started directly,
// without a shell), as UTF-8 text with a newline after every line.
class LpPrinter final : public Printer {
 public:
  explicit LpPrinter(std::string program = "lp") : program_(std::move(program)) {}
  Status PrintPage(const std::vector<std::string>& lines) override;

 private:
  std::string program_;
};

}  // namespace klas
