// A report as plain text for a terminal: the same tables, figures and charts
// as on paper, a table too wide for the terminal in parts of its columns.
#pragma once

#include <cstddef>
#include <string>

#include "report/report.h"

namespace klas {

// The report's text (UTF-8), its lines at most `width` characters long where
// a column allows it.
std::string ReportText(const Report& report, std::size_t width = 80);

}  // namespace klas
