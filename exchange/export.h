// A record file as a table for a spreadsheet: every occupied record, one row
// each, written as CSV or as a workbook.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "platform/system.h"
#include "platform/tool_io.h"
#include "session/program.h"
#include "store/record.h"
#include "store/record_store.h"
#include "text/code_page.h"

namespace klas {

// The name of the first column, the record's number.
inline constexpr char kRecordColumn[] = "Record";

// A column of the table after the record number: the record field it shows,
// its name and the field's width.
struct TableColumn {
  int field;
  std::string name;
  int width;
};

// The columns of `program`'s records in the order its entry form asks for
// the fields (a sheet: name, class, then each lesson's name and grade side
// by side); a field the form does not ask for follows in record order.
std::vector<TableColumn> TableColumns(const RecordProgram& program);

// Where an export's rows go, in order: the header once, then each record.
// A table has the column "Record" first, then the columns, then the column
// "Fingerprint" (fingerprint.h).
class Table {
 public:
  virtual ~Table() = default;
  [[nodiscard]] virtual Status Header(const std::vector<TableColumn>& columns) = 0;
  // `cells` are the record's fields in the order of the columns, as UTF-8
  // without their trailing blanks; `fingerprint` is the record's as read.
  [[nodiscard]] virtual Status Row(std::int64_t number, const std::vector<std::string>& cells,
                                   std::string_view fingerprint) = 0;
  // After the last row: the table is whole.
  [[nodiscard]] virtual Status Finish() = 0;
};

// CSV (RFC 4180, CR LF line ends) into `output`: a UTF-8 byte-order mark
// first when `byte_order_mark`, then a header row ("Record", the columns'
// names and "Fingerprint"), then a row per record, the cells separated by
// `separator` (one of kCsvSeparators). A cell a spreadsheet would take for a
// formula is written with a ' before it (csv.h's Inert).
std::unique_ptr<Table> CsvTable(ToolIo::Output& output, bool byte_order_mark, char separator = ',');

// What an export wrote: how many records, and which records it left out
// because the disk failed to read them.
struct Exported {
  std::int64_t records = 0;
  std::vector<std::int32_t> unreadable;
};

// Writes each occupied record of `file`, laid out as `program`'s, to `table`
// in record order, its text read in `code_page`, reading the file a block at
// a time. Empty records are left out, those past the first empty one
// included, and so are records the disk fails to read.
Result<Exported> ExportRecords(RecordFile& file, const RecordProgram& program, Table& table,
                               const CodePage& code_page);

// The same for the existing record file `names` of `files`, opened as a
// lookup opens it (a change cut short is put back first) and read under its
// lock, so that a record being stored meanwhile is read whole or not at all.
Result<Exported> ExportRecordFile(Files& files, const RecordFiles& names,
                                  const RecordProgram& program, Table& table,
                                  const CodePage& code_page);

}  // namespace klas
