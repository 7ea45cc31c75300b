#include "exchange/export.h"

#include <algorithm>
#include <optional>

#include "exchange/csv.h"
#include "exchange/fingerprint.h"
#include "store/record_blocks.h"
#include "text/cp437.h"

namespace klas {

namespace {

// A field's text without its trailing blanks; a zero byte shows as a blank
// on the screen and counts as one.
std::string_view Trimmed(std::string_view field) {
  const std::size_t last = field.find_last_not_of(std::string_view(" \0", 2));
  return field.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

class Csv final : public Table {
 public:
  Csv(ToolIo::Output& output, bool byte_order_mark)
      : output_(output), byte_order_mark_(byte_order_mark) {}

  Status Header(const std::vector<TableColumn>& columns) override {
    std::string row = byte_order_mark_ ? std::string(kUtf8ByteOrderMark) : std::string();
    row += kRecordColumn;
    for (const TableColumn& column : columns) {
      row += ',';
      row += CsvCell(Inert(column.name));
    }
    row += ',';
    row += kFingerprintColumn;
    row += kCsvLineEnd;
    return output_.Write(row);
  }

  Status Row(std::int64_t number, const std::vector<std::string>& cells,
             std::string_view fingerprint) override {
    row_ = std::to_string(number);
    for (const std::string& cell : cells) {
      row_ += ',';
      row_ += CsvCell(Inert(cell));
    }
    row_ += ',';
    row_ += fingerprint;
    row_ += kCsvLineEnd;
    return output_.Write(row_);
  }

  Status Finish() override { return Status::Ok(); }

 private:
  ToolIo::Output& output_;
  bool byte_order_mark_;
  std::string row_;  // kept, so that a row reuses the last one's memory
};

}  // namespace

std::vector<TableColumn> TableColumns(const RecordProgram& program) {
  const RecordLayout& layout = program.layout;
  std::vector<TableColumn> columns;
  std::vector<bool> taken(static_cast<std::size_t>(layout.field_count()) + 1, false);
  const auto add = [&](int field) {
    if (field >= 1 && field <= layout.field_count() && !taken[static_cast<std::size_t>(field)]) {
      taken[static_cast<std::size_t>(field)] = true;
      columns.push_back({field, layout.name(field), layout.width(field)});
    }
  };
  for (const FormField& field : program.form.fields) {
    add(field.record_field);
  }
  for (int field = 1; field <= layout.field_count(); ++field) {
    add(field);
  }
  return columns;
}

std::unique_ptr<Table> CsvTable(ToolIo::Output& output, bool byte_order_mark) {
  return std::make_unique<Csv>(output, byte_order_mark);
}

Result<Exported> ExportRecords(RecordFile& file, const RecordProgram& program, Table& table) {
  const RecordLayout& layout = program.layout;
  auto size = file.Size();
  if (!size.ok()) {
    return size.status();
  }
  const std::uint64_t length = static_cast<std::uint64_t>(layout.length());
  // A last record cut short is read with zero bytes for its missing end.
  const std::uint64_t records = (size.value() + length - 1) / length;
  if (records > static_cast<std::uint64_t>(INT32_MAX)) {
    return Status::Error("The record file is too long to be a record file: " +
                         std::to_string(size.value()) + " bytes");
  }
  const std::vector<TableColumn> columns = TableColumns(program);
  if (Status told = table.Header(columns); !told.ok()) {
    return told;
  }
  RecordBlocks blocks(file, layout.length());
  std::vector<std::string> cells(columns.size());
  Exported exported;
  for (std::uint64_t n = 1; n <= records; ++n) {
    // A hole in the file holds only empty records: passed over unread.
    auto written = blocks.FirstWritten(static_cast<std::int32_t>(n));
    if (!written.ok()) {
      return written.status();
    }
    n = static_cast<std::uint64_t>(written.value());
    if (n > records) {
      break;
    }
    const auto number = static_cast<std::int32_t>(n);
    auto bytes = blocks.Record(number);
    if (!bytes.ok()) {
      return bytes.status();
    }
    if (bytes.value().empty()) {
      // The disk failed to read it: every other record is still exported.
      exported.unreadable.push_back(number);
      continue;
    }
    const std::span<const std::uint8_t> record = bytes.value();
    if (RealFromText(record) == 0.0f) {
      continue;
    }
    for (std::size_t k = 0; k < columns.size(); ++k) {
      const int field = columns[k].field;
      const std::string_view text(
          reinterpret_cast<const char*>(record.data()) + layout.offset(field),
          static_cast<std::size_t>(layout.width(field)));
      cells[k] = ToUtf8(Trimmed(text));
    }
    if (Status told = table.Row(number, cells, Fingerprint(record)); !told.ok()) {
      return told;
    }
    ++exported.records;
  }
  if (Status done = table.Finish(); !done.ok()) {
    return done;
  }
  return exported;
}

Result<Exported> ExportRecordFile(Files& files, const RecordFiles& names,
                                  const RecordProgram& program, Table& table) {
  auto opened = OpenRecordFile(files, names);
  if (!opened.ok()) {
    return opened.status();
  }
  RecordFile& file = *opened.value();
  auto lock = LockIfWritable(file);
  if (!lock.ok()) {
    return lock.status();
  }
  return ExportRecords(file, program, table);
}

}  // namespace klas
