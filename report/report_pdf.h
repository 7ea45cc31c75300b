// A report drawn as a PDF with Cairo, its text laid out by Pango in DejaVu,
// which has a glyph for every character of the code page.
#pragma once

#include <string>

#include "platform/status.h"
#include "report/report.h"

namespace klas {

// A sheet of paper standing upright, in points (1/72 inch).
struct Paper {
  double width;
  double height;
};

// The paper of a name as /etc/papersize gives it ("a4", "letter", "legal",
// "a3", "a5"); none for a name it does not know.
std::optional<Paper> PaperNamed(const std::string& name);

// The report's pages as a PDF document. A section's table goes on a page
// standing upright where it fits, else on one lying on its side; a table too
// wide or too long goes on over further pages with its header row and the
// student's column repeated. Each page has a title line (the section's
// heading, the file and the date) and its number at the foot.
Result<std::string> ReportPdf(const Report& report, Paper paper);

}  // namespace klas
