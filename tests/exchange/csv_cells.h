// A CSV as rows of cells, and back: for tests that edit an export as a
// spreadsheet would.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange/csv.h"

namespace klas::testing {

using Cells = std::vector<std::vector<std::string>>;

// The cells of every row of `csv`, the header's among them.
inline Cells CellsOf(const std::string& csv) {
  auto rows = ReadCsv(csv);
  EXPECT_TRUE(rows.ok()) << rows.status().message();
  Cells cells;
  if (rows.ok()) {
    for (const CsvRow& row : rows.value()) {
      cells.push_back(row.cells);
    }
  }
  return cells;
}

// `cells` written as CSV, each row ended by CR LF.
inline std::string CsvOf(const Cells& cells) {
  std::string csv;
  for (const auto& row : cells) {
    for (std::size_t k = 0; k < row.size(); ++k) {
      csv += (k == 0 ? "" : ",") + CsvCell(row[k]);
    }
    csv += "\r\n";
  }
  return csv;
}

}  // namespace klas::testing
