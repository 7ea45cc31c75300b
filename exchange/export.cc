/*
 * Turns the occupied records of a record file into the rows of a table, with CSV as the form
 * written here. One column list, made from the program's form and layout, fixes the order of both
 * the header and the cells, so the two must come from the same list. The walk over the file drives
 * a visitor: its start sends the header, and an occupied record is trimmed, turned into UTF-8 and
 * sent on as a row. The table is finished only after the walk has succeeded, so a failure leaves
 * it unfinished.
 */
#include "exchange/export.h"

#include <algorithm>
#include <optional>

#include "exchange/csv.h"
#include "exchange/fingerprint.h"
#include "store/record_walk.h"

namespace klas {

namespace {

// A field's text without its trailing blanks; a zero byte shows as a blank
// on the screen and counts as one.
std::string_view Trimmed(std::string_view field) {
  // The length 2 is given because a plain literal would end at its zero byte. A field of blanks
  // alone finds no last character and gives an empty text.
  const std::size_t last = field.find_last_not_of(std::string_view(" \0", 2));
  return field.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

class Csv final : public Table {
 public:
  Csv(ToolIo::Output& output, bool byte_order_mark, char separator)
      : output_(output), byte_order_mark_(byte_order_mark), separator_(separator) {}

  Status Header(const std::vector<TableColumn>& columns) override {
    std::string row = byte_order_mark_ ? std::string(kUtf8ByteOrderMark) : std::string();
    row += kRecordColumn;
    for (const TableColumn& column : columns) {
      row += separator_;
      row += CsvCell(Inert(column.name), separator_);
    }
    row += separator_;
    row += kFingerprintColumn;
    row += kCsvLineEnd;
    return output_.Write(row);
  }

  Status Row(std::int64_t number, const std::vector<std::string>& cells,
             std::string_view fingerprint) override {
    row_ = std::to_string(number);
    for (const std::string& cell : cells) {
      row_ += separator_;
      // The mark goes in before the quoting, so that it lies inside the quotes: with a comma as
      // separator, =1,5 becomes '=1,5 and then "'=1,5".
      row_ += CsvCell(Inert(cell), separator_);
    }
    row_ += separator_;
    row_ += fingerprint;
    row_ += kCsvLineEnd;
    return output_.Write(row_);
  }

  Status Finish() override { return Status::Ok(); }

 private:
  // Not owned: the output must outlive the table.
  ToolIo::Output& output_;
  bool byte_order_mark_;
  char separator_;
  std::string row_;  // kept, so that a row reuses the last one's memory
};

}  // namespace

std::vector<TableColumn> TableColumns(const RecordProgram& program) {
  const RecordLayout& layout = program.layout;
  std::vector<TableColumn> columns;
  // Fields count from 1, so place 0 stays unused.
  std::vector<bool> taken(static_cast<std::size_t>(layout.field_count()) + 1, false);
  const auto add = [&](int field) {
    // A number outside the layout or a field already added is passed over: a form asking for 3, 1,
    // 3 in a layout of four fields gives 3, 1, 2, 4.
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

std::unique_ptr<Table> CsvTable(ToolIo::Output& output, bool byte_order_mark, char separator) {
  return std::make_unique<Csv>(output, byte_order_mark, separator);
}

namespace {

// Each occupied record as a row of the table, in the order of the file.
class Rows final : public RecordVisitor {
 public:
  Rows(const RecordLayout& layout, const std::vector<TableColumn>& columns, Table& table,
       const CodePage& code_page)
      : layout_(layout),
        columns_(columns),
        table_(table),
        code_page_(code_page),
        cells_(columns.size()) {}

  // The header goes out once the file is measured: a file too long to be a
  // record file writes nothing.
  Status Begin(const WalkedFile&) override { return table_.Header(columns_); }

  Status Record(std::int32_t number, std::span<const std::uint8_t> record) override {
    if (RealFromText(record) == 0.0f) {
      return Status::Ok();
    }
    for (std::size_t k = 0; k < columns_.size(); ++k) {
      const int field = columns_[k].field;
      const std::string_view text(
          reinterpret_cast<const char*>(record.data()) + layout_.offset(field),
          static_cast<std::size_t>(layout_.width(field)));
      cells_[k] = code_page_.ToUtf8(Trimmed(text));
    }
    // The fingerprint is made from the raw record, not from the trimmed cells, since an import
    // compares it with the stored bytes. The count rises only once the row is written.
    TRY(table_.Row(number, cells_, Fingerprint(record)));
    ++exported.records;
    return Status::Ok();
  }
  // A hole in the file holds only empty records.
  Status Hole(std::int32_t, std::int32_t) override { return Status::Ok(); }
  // The disk failed to read it: every other record is still exported.
  Status Unreadable(std::int32_t number) override {
    exported.unreadable.push_back(number);
    return Status::Ok();
  }

  Exported exported;

 private:
  const RecordLayout& layout_;
  const std::vector<TableColumn>& columns_;
  Table& table_;
  const CodePage& code_page_;
  std::vector<std::string> cells_;
};

}  // namespace

Result<Exported> ExportRecords(RecordFile& file, const RecordProgram& program, Table& table,
                               const CodePage& code_page) {
  // Declared before the visitor, which keeps a reference to it.
  const std::vector<TableColumn> columns = TableColumns(program);
  Rows rows(program.layout, columns, table, code_page);
  TRY(WalkRecords(file, program.record_files(), rows));
  TRY(table.Finish());
  return std::move(rows.exported);
}

Result<Exported> ExportRecordFile(Files& files, const RecordFiles& names,
                                  const RecordProgram& program, Table& table,
                                  const CodePage& code_page) {
  const std::unique_ptr<RecordFile> file = TRY(OpenRecordFile(files, names));
  // Declared after the file, so that the lock is let go of before the file closes.
  const auto lock = TRY(LockIfWritable(*file, names.records, files.lock_waiter()));
  return ExportRecords(*file, program, table, code_page);
}

}  // namespace klas
