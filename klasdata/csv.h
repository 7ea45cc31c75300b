// Comma-separated values as spreadsheets read and write them (RFC 4180):
// reading through libcsv, and the quoting of one cell for writing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace klas {

// One row as a spreadsheet shows it: its number, counted from 1 for the
// first row and counting blank lines too, and its cells' texts.
struct CsvRow {
  int number;
  std::vector<std::string> cells;
};

// The rows of `text`. A UTF-8 byte-order mark before the first row is passed
// over; rows end in CR LF, LF or CR; a quoted cell may hold commas, quotes
// written twice and line ends; blanks around an unquoted cell are kept. A
// blank line is a row without cells. Text that breaks the quoting rules is
// refused, naming the row where it breaks them.
Result<std::vector<CsvRow>> ReadCsv(std::string_view text);

// `value` as one cell of a row: in quotes, its quotes written twice, when it
// holds a comma, a quote, a line end or a blank at either end; as it is
// otherwise.
std::string CsvCell(std::string_view value);

// The line end that ends every written row.
inline constexpr char kCsvLineEnd[] = "\r\n";

}  // namespace klas
