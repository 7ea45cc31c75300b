/*
 * Turns a table of records into a one-sheet workbook. XlsxTable opens a scratch file and starts a
 * workbook on the path of its descriptor; the Xlsx it returns expects Header first, then Row per
 * record, then Finish. Nothing reaches the output before Finish, which closes the workbook and
 * copies the scratch file across. A library error skips the remaining cell writes of its call and
 * comes back as a Status.
 */
#include "exchange/xlsx.h"

#include <xlsxwriter.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "exchange/csv.h"
#include "exchange/fingerprint.h"

namespace klas {
namespace {

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The library writes the workbook by a file name: it gets that of a nameless
// scratch file of this process, read back and handed to the output at the
// end, so that the workbook reaches its place only as the output puts it
// there.
class Xlsx final : public Table {
 public:
  // Takes over the scratch file and the workbook; `output` is only referred to and must outlive
  // this object.
  Xlsx(ToolIo::Output& output, std::unique_ptr<std::FILE, CloseFile> scratch,
       lxw_workbook* workbook, lxw_worksheet* sheet)
      : output_(output), scratch_(std::move(scratch)), workbook_(workbook), sheet_(sheet) {
    header_ = workbook_add_format(workbook_);
    format_set_bold(header_);
    format_set_num_format(header_, "@");
    text_ = workbook_add_format(workbook_);
    format_set_num_format(text_, "@");
  }
  // Closes a workbook that Finish never took, which also frees it. The body runs before the
  // members are destroyed, so the scratch descriptor is still open while the library writes to its
  // path.
  ~Xlsx() override {
    if (workbook_ != nullptr) {
      (void)workbook_close(workbook_);
    }
  }
  Xlsx(const Xlsx&) = delete;
  Xlsx& operator=(const Xlsx&) = delete;

  // Column 0 holds the record number, so field k goes to column k + 1: three fields take columns 1
  // to 3 and the fingerprint column 4. Row relies on the fingerprint column set here.
  Status Header(const std::vector<TableColumn>& columns) override {
    lxw_error error = worksheet_set_column(sheet_, 0, 0, 8, nullptr);
    for (std::size_t k = 0; k < columns.size() && error == LXW_NO_ERROR; ++k) {
      const auto column = static_cast<lxw_col_t>(k + 1);
      // The wider of field and heading, plus one: a field of width 4 headed by a 7-letter name
      // gets 8.
      const double width = std::max<std::size_t>(static_cast<std::size_t>(columns[k].width),
                                                 columns[k].name.size()) +
                           1;
      error = worksheet_set_column(sheet_, column, column, width, text_);
    }
    fingerprint_column_ = static_cast<lxw_col_t>(columns.size() + 1);
    if (error == LXW_NO_ERROR) {
      error = worksheet_set_column(sheet_, fingerprint_column_, fingerprint_column_,
                                   static_cast<double>(sizeof kFingerprintColumn + 1), text_);
    }
    if (error == LXW_NO_ERROR) {
      error = worksheet_write_string(sheet_, 0, 0, kRecordColumn, header_);
    }
    for (std::size_t k = 0; k < columns.size() && error == LXW_NO_ERROR; ++k) {
      error = worksheet_write_string(sheet_, 0, static_cast<lxw_col_t>(k + 1),
                                     columns[k].name.c_str(), header_);
    }
    if (error == LXW_NO_ERROR) {
      error = worksheet_write_string(sheet_, 0, fingerprint_column_, kFingerprintColumn, header_);
    }
    worksheet_freeze_panes(sheet_, 1, 0);
    return Told(error);
  }

  Status Row(std::int64_t number, const std::vector<std::string>& cells,
             std::string_view fingerprint) override {
    // Row 0 is the header, so `row_` is also the number of the record about to be written: 1048575
    // still fits, 1048576 is refused.
    if (row_ > kMostWorkbookRows) {
      return Status::Error("Cannot write the workbook: a sheet holds at most " +
                           std::to_string(kMostWorkbookRows) +
                           " records; write CSV instead (leave out --xlsx)");
    }
    const auto row = static_cast<lxw_row_t>(row_++);
    lxw_error error = worksheet_write_number(sheet_, row, 0, static_cast<double>(number), nullptr);
    for (std::size_t k = 0; k < cells.size() && error == LXW_NO_ERROR; ++k) {
      // An empty cell is left out: the column's format makes it text when
      // typed into.
      if (!cells[k].empty()) {
        error = worksheet_write_string(sheet_, row, static_cast<lxw_col_t>(k + 1),
                                       Marked(cells[k]).c_str(), text_);
      }
    }
    if (error == LXW_NO_ERROR) {
      // The library needs a terminated string, which a string_view does not promise.
      error = worksheet_write_string(sheet_, row, fingerprint_column_,
                                     std::string(fingerprint).c_str(), text_);
    }
    return Told(error);
  }

  Status Finish() override {
    lxw_workbook* workbook = workbook_;
    // Cleared before the close, because workbook_close frees the workbook even when it fails and
    // the destructor must not close it again.
    workbook_ = nullptr;
    TRY(Told(workbook_close(workbook)));
    std::FILE* scratch = scratch_.get();
    if (std::fseek(scratch, 0, SEEK_SET) != 0) {
      return Status::Error("Cannot write the workbook: " + std::generic_category().message(errno));
    }
    std::vector<char> chunk(64 * 1024);
    for (;;) {
      const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), scratch);
      if (got > 0) {
        TRY(output_.Write(std::string_view(chunk.data(), got)));
      }
      // A short read means the end or an error, and ferror tells which. A file of exactly 128 KiB
      // takes a third read that gets 0 bytes.
      if (got < chunk.size()) {
        if (std::ferror(scratch) != 0) {
          return Status::Error("Cannot write the workbook: reading it back failed");
        }
        return Status::Ok();
      }
    }
  }

 private:
  // Only a value that already starts with ' before a formula's first
  // character needs the mark: a text cell runs nothing.
  static std::string Marked(const std::string& value) {
    // "=1+1" passes unchanged, while "'=1+1" becomes "''=1+1".
    return value.starts_with('\'') ? Inert(value) : value;
  }

  static Status Told(lxw_error error) {
    if (error == LXW_NO_ERROR) {
      return Status::Ok();
    }
    return Status::Error(std::string("Cannot write the workbook: ") + lxw_strerror(error));
  }

  ToolIo::Output& output_;
  std::unique_ptr<std::FILE, CloseFile> scratch_;
  lxw_workbook* workbook_;
  // The sheet and both formats belong to the workbook and go when it is closed.
  lxw_worksheet* sheet_;
  lxw_format* header_ = nullptr;
  lxw_format* text_ = nullptr;
  lxw_col_t fingerprint_column_ = 0;
  std::int64_t row_ = 1;
};

}  // namespace

Result<std::unique_ptr<Table>> XlsxTable(ToolIo::Output& output, const std::string& sheet) {
  std::unique_ptr<std::FILE, CloseFile> scratch(std::tmpfile());
  if (scratch == nullptr) {
    return Status::Error("Cannot write the workbook: no scratch file: " +
                         std::generic_category().message(errno));
  }
  // This path leads to the file only while the descriptor is open, so the scratch file has to
  // outlive the closing of the workbook.
  const std::string name = "/proc/self/fd/" + std::to_string(fileno(scratch.get()));
  lxw_workbook_options options{};
  // Keeps only the current row in memory, which requires rows to be written in ascending order, as
  // `row_` does.
  options.constant_memory = LXW_TRUE;
  lxw_workbook* workbook = workbook_new_opt(name.c_str(), &options);
  if (workbook == nullptr) {
    return Status::Error("Cannot write the workbook: it could not be started");
  }
  lxw_worksheet* worksheet = workbook_add_worksheet(workbook, sheet.c_str());
  // No Xlsx owns the workbook yet, so it is closed here by hand.
  if (worksheet == nullptr) {
    (void)workbook_close(workbook);
    return Status::Error("Cannot write the workbook: its sheet could not be made");
  }
  return std::unique_ptr<Table>(
      std::make_unique<Xlsx>(output, std::move(scratch), workbook, worksheet));
}

}  // namespace klas
