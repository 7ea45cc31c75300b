// A printer that takes a whole document (a PDF) as one job, for the tools.
#pragma once

#include <string_view>

#include "platform/status.h"

namespace klas {

class DocumentPrinter {
 public:
  virtual ~DocumentPrinter() = default;

  // Prints `document` as one job and returns within a time limit. `title`
  // (UTF-8) says in the print queue what the document is; the printer may
  // add its program's name. It counts as printed only when the print program
  // took all of it and reported success; on failure the message says why in
  // plain words.
  [[nodiscard]] virtual Status PrintDocument(std::string_view document, std::string_view title) = 0;
};

}  // namespace klas
