// A class report: the records of a file gathered into sections of tables,
// figures and charts, ready to be drawn on paper or written as text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/record_kind.h"
#include "platform/status.h"
#include "platform/system.h"
#include "report/term_figures.h"
#include "store/record_store.h"
#include "text/code_page.h"

namespace klas {

// One cell of a table, as UTF-8: its text, and a count that stands at the
// cell's right edge on paper and after a colon in text ("A: 3"). A cell with
// a bar has it drawn `bar` of the cell's width long (0 to 1): the bars of a
// column make its bar chart. Kept small: a report holds a cell for each
// lesson of each sheet.
struct ReportCell {
  static constexpr float kNoBar = -1;
  static constexpr int kNoCount = -1;

  std::string text;
  float bar = kNoBar;
  int count = kNoCount;

  bool has_bar() const { return bar >= 0; }
  bool has_count() const { return count >= 0; }
  // The text with its count, as text shows it.
  std::string Counted() const { return has_count() ? text + ": " + std::to_string(count) : text; }
};

// A table: a header row, then the rows. The first `key_columns` columns (the
// student) are repeated on every page the table goes on over; the rows from
// `summary_from` on are the figures under the columns.
struct ReportTable {
  std::vector<std::string> header;
  std::vector<std::vector<ReportCell>> rows;
  std::size_t summary_from = 0;
  std::size_t key_columns = 1;
};

// A chart under a table: a bar for each label (a histogram), or a point for
// each label joined by a line.
struct ReportChart {
  enum class Kind { kBars, kLine };
  Kind kind = Kind::kBars;
  std::string title;
  std::vector<std::string> labels;
  std::vector<double> values;
  std::string decimal_point = ".";  // the values' as they are written
};

struct ReportSection {
  std::string heading;  // what the title line names: the class, its subject, the student
  ReportTable table;
  std::vector<std::string> notes;  // lines under the table
  std::optional<ReportChart> chart;
};

struct Report {
  std::string what;   // "Assignment sheets", "Test records", "Record card"
  std::string file;   // the record file as the teacher named it
  std::string date;   // of the report, as the title line gives it
  std::string title;  // the teacher's own title, in place of `what`; none: `what`
  // The line under every title line, where there is one: the school, the
  // teacher, the class teacher and the term, as the teacher named them.
  std::string byline;
  std::vector<ReportSection> sections;

  // What the title line calls the report.
  const std::string& Called() const { return title.empty() ? what : title; }
};

// What the report is to hold; the texts in the code page, as stored.
struct ReportRequest {
  std::optional<std::string> klass;    // only the records of this class
  std::optional<std::string> student;  // only this student's records
  bool cards = false;                  // a record card for each student
  // The rules of the term figures that test records' reports show; none:
  // no term figures.
  std::optional<TermRules> term = std::nullopt;
  // Between a figure's whole part and its decimals, as the teacher's locale
  // writes it ("," in most of Europe).
  std::string decimal_point = ".";
  // The code page of the folder's records (platform/code_page_setting.h).
  const CodePage* code_page = &CodePage::Pc437();
};

// A report, or why there is none (no records, no such class or student):
// the message for the teacher.
struct MadeReport {
  std::optional<Report> report;
  std::string refusal;
  // The records the disk failed to read, left out of the report.
  std::vector<std::int32_t> unreadable;
};

// Reads the existing record file `names` of `files` under its lock, without
// writing anything, and makes the report `request` asks for: a change cut
// short counts with the old record its undo file keeps, as the programs put
// it back. `file` and `date` go into the title lines.
Result<MadeReport> MakeReport(Files& files, const RecordFiles& names, RecordKind kind,
                              const ReportRequest& request, const std::string& file,
                              const std::string& date);

// The same over the bytes of a record file already read.
MadeReport ReportOfBytes(const std::vector<std::uint8_t>& bytes, RecordKind kind,
                         const ReportRequest& request, const std::string& file,
                         const std::string& date);

// The text's value when it is a number ("7", "-2", "7.5", "7,5"), leading and
// trailing blanks aside.
std::optional<double> NumberOf(const std::string& text);

// A number as the report writes it: at most two decimals, none that are 0,
// after `decimal_point`.
std::string NumberText(double value, std::string_view decimal_point = ".");

}  // namespace klas
