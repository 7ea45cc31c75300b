// A record file's export as CSV text.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "exchange/export.h"

namespace klas::testing {

// Keeps what is written.
class TextOutput final : public ToolIo::Output {
 public:
  Status Write(std::string_view text) override {
    text_ += text;
    return Status::Ok();
  }
  Status Commit() override { return Status::Ok(); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The CSV of `program`'s record file in `files`, without a byte-order mark
// unless asked for, its cells separated by `separator`.
inline std::string ExportCsv(Files& files, const RecordProgram& program,
                             bool byte_order_mark = false, char separator = ',') {
  TextOutput output;
  auto table = CsvTable(output, byte_order_mark, separator);
  auto exported =
      ExportRecordFile(files, program.record_files(), program, *table, CodePage::Pc437());
  EXPECT_TRUE(exported.ok()) << exported.status().message();
  return output.text();
}

}  // namespace klas::testing
