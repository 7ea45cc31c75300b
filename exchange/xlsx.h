// A record file as an Excel workbook, written through libxlsxwriter.
#pragma once

#include <memory>
#include <string>

#include "exchange/export.h"
#include "platform/tool_io.h"

namespace klas {

// The most records one sheet of a workbook holds, below its header row.
inline constexpr std::int64_t kMostWorkbookRows = 1048575;

// A workbook of one sheet named `sheet` into `output`: a bold header row,
// frozen, then a row per record. The record number is a number; every field
// is a text cell in text format, so that a spreadsheet shows it as stored
// and takes no date, fraction, leading zero or percent out of it; each
// column is as wide as its field. The fingerprint is a text cell too. A
// value that starts with ' and then what would make a formula gets one more
// ', as in the CSV, so that import gives it back as it was.
Result<std::unique_ptr<Table>> XlsxTable(ToolIo::Output& output, const std::string& sheet);

}  // namespace klas
