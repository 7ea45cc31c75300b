#include "exchange/import.h"

#include <iconv.h>

#include <algorithm>
#include <bitset>
#include <cassert>
#include <cctype>
#include <climits>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>

#include "exchange/export.h"
#include "exchange/fingerprint.h"
#include "exchange/retyped.h"
#include "store/record_walk.h"
#include "store/three_way.h"
#include "text/cp437.h"
#include "text/escape.h"
#include "text/numbers.h"
#include "text/utf8.h"

namespace klas {
namespace {

// More problems than this are counted rather than listed.
constexpr std::size_t kMostProblemsTold = 20;
// More cells changed on a dry run, or stored with stand-ins, than this are
// counted rather than listed.
constexpr std::size_t kMostCellsTold = 500;
// The most fields a layout has.
constexpr std::size_t kMostFields = 128;
// UTF-8's byte-order mark read as Windows-1252 and written as UTF-8 again:
// "ï»¿".
constexpr std::string_view kMarkReadAsLatin1 = "\xC3\xAF\xC2\xBB\xC2\xBF";

std::string WithoutBlanksAround(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) {
    return {};
  }
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

std::string InSmallLetters(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The most of a cell a message quotes: more than any field holds.
constexpr std::size_t kMostQuoted = 100;

// "\"4–B\"": a value quoted in a message, its controls escaped; a long one
// only as far as kMostQuoted bytes, cut before a whole character, and "…".
std::string Quoted(std::string_view text) {
  if (text.size() <= kMostQuoted) {
    return "\"" + Escaped(text) + "\"";
  }
  std::size_t end = kMostQuoted;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  return "\"" + Escaped(text.substr(0, end)) + "…\"";
}

// A field's stored text as the teacher sees it: UTF-8, without its trailing
// blanks.
std::string Shown(std::string_view field, const CodePage& code_page) {
  const std::size_t last = field.find_last_not_of(std::string_view(" \0", 2));
  return code_page.ToUtf8(field.substr(0, last == std::string_view::npos ? 0 : last + 1));
}

// "3 records", "1 record".
std::string Count(std::size_t n, const char* thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// A column as the header names it.
struct Column {
  enum class Kind { kRecord, kField, kFingerprint, kUnknown, kUnnamed };
  Kind kind;
  int field = 0;       // kField: the record field it fills
  std::string header;  // as the CSV has it, blanks around it passed over
};

// The column a header cell names in `layout`: capitals and small letters
// alike, blanks around the name passed over.
Column ColumnNamed(std::string_view cell, const RecordLayout& layout) {
  if (cell.starts_with(kMarkReadAsLatin1)) {
    cell.remove_prefix(kMarkReadAsLatin1.size());  // told as a problem of its own
  }
  std::string name = WithoutBlanksAround(cell);
  const std::string small = InSmallLetters(name);
  Column column{name.empty() ? Column::Kind::kUnnamed : Column::Kind::kUnknown, 0, name};
  if (small == InSmallLetters(kRecordColumn)) {
    column.kind = Column::Kind::kRecord;
  }
  if (small == InSmallLetters(kFingerprintColumn)) {
    column.kind = Column::Kind::kFingerprint;
  }
  for (int field = 1; field <= layout.field_count(); ++field) {
    if (small == InSmallLetters(layout.name(field))) {
      column = {Column::Kind::kField, field, std::move(name)};
      break;
    }
  }
  return column;
}

// "row 3, column E (Name of lesson 2)": where a cell lies, as a spreadsheet
// shows it. `index` counts columns from 0.
std::string Where(int row, std::size_t index, const std::vector<Column>& columns) {
  std::string where = "row " + std::to_string(row) + ", column " + ColumnLetters(index + 1);
  if (index < columns.size() && !columns[index].header.empty()) {
    where += " (" + Escaped(columns[index].header) + ")";
  }
  return where;
}

// "row 2, Date (C)": a cell in the list of changed cells.
std::string Cell(int row, std::size_t index, const std::vector<Column>& columns) {
  return "row " + std::to_string(row) + ", " + Escaped(columns[index].header) + " (" +
         ColumnLetters(index + 1) + ")";
}

// The problems found, told in row order; the import stores nothing while
// there is one.
class Problems {
 public:
  // `table`: what the rows come from, as the messages name it ("CSV").
  explicit Problems(std::string table) : table_(std::move(table)) {}
  const std::string& table() const { return table_; }

  void Add(int row, std::string problem) {
    ++count_;
    first_.emplace(row, count_, std::move(problem));
    if (first_.size() > kMostProblemsTold) {
      first_.erase(std::prev(first_.end()));
    }
  }
  bool any() const { return count_ > 0; }
  // A line for after the problems, told once however many problems it is
  // for.
  void Hint(std::string hint) {
    if (std::find(hints_.begin(), hints_.end(), hint) == hints_.end()) {
      hints_.push_back(std::move(hint));
    }
  }

  // The refusal: what was not done, then each problem, then the hints.
  Imported Refusal(const RecordFiles& names) const {
    Imported refused{
        Imported::Outcome::kRefused,
        {"Nothing was stored in " + Escaped(names.records) + "; the " + table_ + " has " +
         std::to_string(count_) + (count_ == 1 ? " problem:" : " problems:")}};
    for (const auto& [row, order, line] : first_) {
      refused.lines.push_back("  " + line);
    }
    if (count_ > first_.size()) {
      refused.lines.push_back("  and " + std::to_string(count_ - first_.size()) + " more.");
    }
    refused.lines.insert(refused.lines.end(), hints_.begin(), hints_.end());
    return refused;
  }

 private:
  std::string table_;
  std::size_t count_ = 0;
  std::vector<std::string> hints_;
  std::set<std::tuple<int, std::size_t, std::string>> first_;  // by row, then as found
};

// Characters the code page lacks, put as iconv's transliteration into that
// code page puts them: a dash for an en dash, straight quotes for curly ones,
// three dots for an ellipsis.
class StandIns {
 public:
  explicit StandIns(const CodePage& code_page)
      : convert_(iconv_open(("IBM" + std::to_string(code_page.number()) + "//TRANSLIT").c_str(),
                            "UTF-8")) {}
  ~StandIns() {
    if (convert_ != reinterpret_cast<iconv_t>(-1)) {
      iconv_close(convert_);
    }
  }
  StandIns(const StandIns&) = delete;
  StandIns& operator=(const StandIns&) = delete;

  // The code-page text standing in for the one character `utf8`; none when
  // it has no plain stand-in.
  std::optional<std::string> For(std::string_view utf8) {
    if (convert_ == reinterpret_cast<iconv_t>(-1)) {
      return std::nullopt;
    }
    std::string in(utf8);
    char out[32];
    char* in_at = in.data();
    std::size_t in_left = in.size();
    char* out_at = out;
    std::size_t out_left = sizeof out;
    (void)iconv(convert_, nullptr, nullptr, nullptr, nullptr);
    const std::size_t done = iconv(convert_, &in_at, &in_left, &out_at, &out_left);
    const std::string put(out, static_cast<std::size_t>(out_at - out));
    // What has no stand-in comes out as a question mark.
    if (done == static_cast<std::size_t>(-1) || in_left != 0 || put.empty() ||
        put.find('?') != std::string::npos) {
      return std::nullopt;
    }
    return put;
  }

 private:
  iconv_t convert_;
};

// A cell's text in the code page, or the reason it has none.
struct CellText {
  std::optional<std::string> bytes;
  bool stood_in = false;  // a character was put as its stand-in
  bool not_utf8 = false;  // it has none since it is not UTF-8
  std::string why;
};

bool IsUtf8(std::string_view text) {
  while (!text.empty()) {
    const Utf8Char c = FirstUtf8(text);
    if (c.kind != Utf8Char::Kind::kChar) {
      return false;
    }
    text.remove_prefix(c.length);
  }
  return true;
}

// Text read that is not UTF-8, and the character set it likely is in:
// Windows-1252, as Windows writes, unless it holds bytes that set has no
// character for, which ISO-8859-1 has.
class OtherCharacterSet {
 public:
  void Saw(std::string_view bytes) {
    seen_ = true;
    latin1_ = latin1_ || bytes.find_first_of("\x81\x8D\x8F\x90\x9D") != std::string_view::npos;
  }
  bool seen() const { return seen_; }
  std::string Told() const {
    const char* name = latin1_ ? "ISO-8859-1" : "Windows-1252";
    const char* given = latin1_ ? "iso-8859-1" : "windows-1252";
    return std::string("this file is not UTF-8: it looks like ") + name +
           "; save it as CSV UTF-8, or give --encoding " + given;
  }

 private:
  bool seen_ = false;
  bool latin1_ = false;
};

// What a spreadsheet cell holds, in the code page: the ' that keeps a
// formula from running is taken away, and each line end inside it becomes
// one blank, since a field is one line.
CellText InCodePage(std::string_view cell, const CodePage& code_page, StandIns& stand_ins) {
  cell = WithoutInertMark(cell);
  std::string line;
  for (std::size_t k = 0; k < cell.size(); ++k) {
    if (cell[k] == '\r' && k + 1 < cell.size() && cell[k + 1] == '\n') {
      continue;
    }
    line.push_back(cell[k] == '\r' || cell[k] == '\n' ? ' ' : cell[k]);
  }
  CellText text;
  if (auto bytes = code_page.FromUtf8(line)) {
    text.bytes = std::move(bytes);
    return text;
  }
  std::string bytes;
  for (std::string_view rest = line; !rest.empty();) {
    const Utf8Char c = FirstUtf8(rest);
    if (c.kind != Utf8Char::Kind::kChar) {
      text.not_utf8 = true;
      return text;
    }
    const std::string_view one = rest.substr(0, c.length);
    if (const auto byte = code_page.ByteOf(c.code)) {
      bytes.push_back(static_cast<char>(*byte));
    } else {
      const bool control = c.code < 0x20 || (c.code >= 0x7F && c.code <= 0x9F);
      const auto stand_in = control ? std::nullopt : stand_ins.For(one);
      if (!stand_in) {
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c.code));
        const std::string what = c.code == '\t' ? "a tab"
                                 : control      ? "a control character"
                                                : Quoted(one);
        text.why = "holds " + what + " (" + code + "), which the code page " +
                   std::to_string(code_page.number()) + " has no character for";
        return text;
      }
      bytes += *stand_in;
      text.stood_in = true;
    }
    rest.remove_prefix(c.length);
  }
  text.bytes = std::move(bytes);
  return text;
}

// Told once after the problems of cells a spreadsheet re-typed.
constexpr char kRetypedHint[] =
    "A spreadsheet re-types what it takes for a number, a date or a percentage as it opens a "
    "CSV: edit the workbook export writes (-o FILE.xlsx), whose cells stay text, or give the "
    "columns the type Text in the spreadsheet's import dialog. To store such cells as they are, "
    "give --replace --force.";

// Told once after the problems of a workbook's date cells.
constexpr char kDateCellHint[] =
    "A spreadsheet makes a date cell of what looks like a date, as it is typed or as it opens "
    "a CSV: give the cells the format Text first, or type a ' before the value.";

// Why `cell`, `bytes` in the code page, is refused for a field `width`
// characters wide: its length and, for a value that a spreadsheet wrote as
// a date, a number or a percentage, that the spreadsheet probably re-typed
// it; for text, what --cut would store, since cutting it keeps its start.
std::string TooLong(std::string_view cell, const std::string& bytes, std::size_t width,
                    Problems& problems, const CodePage& code_page) {
  assert(bytes.size() > width);
  std::string told = Quoted(cell) + " is " + std::to_string(bytes.size()) +
                     " characters, and the field holds " + std::to_string(width);
  if (const Retyping retyping = RetypingOf(cell); retyping != Retyping::kNone) {
    problems.Hint(kRetypedHint);
    return told + ": it looks like " + RetypingName(retyping) +
           " the spreadsheet made of what was typed";
  }
  return told + " (--cut stores " +
         Quoted(code_page.ToUtf8(std::string_view(bytes).substr(0, width))) + ")";
}

// The record number a cell of the record column names; none, with the
// reason, when it names none.
std::optional<std::int32_t> RecordNumberIn(const std::string& cell, std::string& why) {
  const std::string digits = WithoutBlanksAround(cell);
  const bool number = !digits.empty() && digits.size() <= 9 &&
                      std::all_of(digits.begin(), digits.end(),
                                  [](unsigned char c) { return std::isdigit(c) != 0; });
  if (!number || std::stol(digits) < 1) {
    why = Quoted(cell) + " is not a record number (records count from 1)";
    return std::nullopt;
  }
  return static_cast<std::int32_t>(std::stol(digits));
}

// A row checked against the layout.
struct Row {
  int number;                          // as a spreadsheet numbers it
  std::optional<std::int32_t> target;  // the record its number names
  std::string bytes;                   // as a new record: its values, every other field blank
  std::bitset<kMostFields> given;      // the fields a column names, from field 1 at bit 0
  std::string fingerprint;             // the cell of the column "Fingerprint", when not empty
  std::size_t fingerprint_index = 0;   // and its column
};

// The rows of a CSV as they are read: the header, then each row checked cell
// by cell.
class Reading {
 public:
  Reading(const RecordFiles& names, const RecordLayout& layout, const ImportOptions& options,
          Problems& problems)
      : names_(names),
        layout_(layout),
        options_(options),
        problems_(problems),
        stand_ins_(*options.code_page) {}

  Status Take(const CsvRow& row) {
    if (!header_read_) {
      header_read_ = true;
      ReadHeader(row);
      return Status::Ok();
    }
    if (!any_field_) {
      return Status::Ok();
    }
    return ReadRow(row);
  }

  bool header_read() const { return header_read_; }
  const std::vector<Column>& columns() const { return columns_; }
  std::vector<Row>& rows() { return rows_; }
  int passed_over() const { return passed_over_; }
  int cut() const { return cut_; }
  const OtherCharacterSet& other_set() const { return other_set_; }
  const std::vector<std::string>& stood_in() const { return stood_in_; }
  std::size_t stood_in_count() const { return stood_in_count_; }
  const std::vector<std::int32_t>& small_letters() const { return small_letters_; }

 private:
  void ReadHeader(const CsvRow& header) {
    std::map<std::string, std::size_t> seen;  // a name in small letters, and its column
    if (!header.cells.empty() && header.cells[0].starts_with(kMarkReadAsLatin1)) {
      problems_.Add(header.number,
                    "row " + std::to_string(header.number) +
                        ", column A: the file starts with \"ï»¿\", the mark that tells a "
                        "spreadsheet the text is UTF-8, read as Windows-1252 and saved again: its "
                        "letters beyond A to Z are likely garbled too (\"Ã…\" for \"Å\"); open the "
                        "export telling the spreadsheet it is UTF-8, or edit the workbook export "
                        "writes (-o FILE.xlsx)");
    }
    for (std::size_t index = 0; index < header.cells.size(); ++index) {
      if (!IsUtf8(header.cells[index])) {
        other_set_.Saw(header.cells[index]);
      }
      const Column column = ColumnNamed(header.cells[index], layout_);
      const std::string& name = column.header;
      columns_.push_back(column);
      const std::string where =
          "row " + std::to_string(header.number) + ", column " + ColumnLetters(index + 1);
      if (column.kind == Column::Kind::kUnnamed) {
        continue;  // a column without a name may stand empty
      }
      if (column.kind == Column::Kind::kUnknown) {
        problems_.Add(header.number, where + ": " + Quoted(name) + " names no field of " +
                                         Escaped(names_.records));
        continue;
      }
      const auto [earlier, fresh] = seen.emplace(InSmallLetters(name), index);
      if (!fresh) {
        problems_.Add(header.number, where + ": " + Quoted(name) +
                                         " names the same column as column " +
                                         ColumnLetters(earlier->second + 1));
        // The first of the two fills the field.
        columns_.back().kind = Column::Kind::kUnknown;
      }
    }
    if (header.cells_beyond > 0) {
      problems_.Add(header.number, "row " + std::to_string(header.number) + ": more than " +
                                       std::to_string(CsvReader::kMostCells) + " columns");
    }
    any_field_ = std::any_of(columns_.begin(), columns_.end(),
                             [](const Column& c) { return c.kind == Column::Kind::kField; });
    // A row cut short by the spreadsheet has empty cells at its end: every
    // row gives the fields the columns name.
    for (const Column& column : columns_) {
      if (column.kind == Column::Kind::kField) {
        given_.set(static_cast<std::size_t>(column.field - 1));
      }
    }
    if (!any_field_ && !problems_.any()) {
      problems_.Add(header.number, "row " + std::to_string(header.number) +
                                       ": the first row must name the columns, and it names no "
                                       "field of " +
                                       Escaped(names_.records));
    }
  }

  Column::Kind KindOf(std::size_t index) const {
    return index < columns_.size() ? columns_[index].kind : Column::Kind::kUnnamed;
  }

  // Whether a row holds a value of a record; a fingerprint alone holds none.
  bool HoldsSomething(const CsvRow& csv) const {
    if (csv.first_filled_beyond != SIZE_MAX) {
      return true;
    }
    for (std::size_t index = 0; index < csv.cells.size(); ++index) {
      const Column::Kind kind = KindOf(index);
      if (kind != Column::Kind::kUnknown && kind != Column::Kind::kFingerprint &&
          !csv.cells[index].empty()) {
        return true;
      }
    }
    return false;
  }

  Status ReadRow(const CsvRow& csv) {
    if (!HoldsSomething(csv)) {
      ++passed_over_;
      return Status::Ok();
    }
    if (++data_rows_ > kLastRecordNumber) {
      return Status::Error("row " + std::to_string(csv.number) + ": the " + problems_.table() +
                           " holds more than " + std::to_string(kLastRecordNumber) +
                           " rows of records, and a record file holds no more");
    }
    // Every field blank until a cell fills it.
    Row row{csv.number, std::nullopt, std::string(static_cast<std::size_t>(layout_.length()), ' '),
            given_,     {},           0};
    const std::vector<std::size_t> dates = RefuseDates(csv);
    for (std::size_t index = 0; index < csv.cells.size(); ++index) {
      if (std::find(dates.begin(), dates.end(), index) == dates.end()) {
        ReadCell(csv.number, index, csv.cells[index], row);
      }
    }
    if (csv.first_filled_beyond != SIZE_MAX) {
      problems_.Add(csv.number, Where(csv.number, csv.first_filled_beyond, columns_) +
                                    ": a value in a column the first row does not name");
    }
    if (const std::string_view name =
            std::string_view(row.bytes).substr(0, static_cast<std::size_t>(layout_.width(1)));
        std::any_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; }) &&
        small_letters_.size() < kMostProblemsTold) {
      small_letters_.push_back(csv.number);
    }
    assert(row.bytes.size() == static_cast<std::size_t>(layout_.length()));
    rows_.push_back(std::move(row));
    return Status::Ok();
  }

  // Tells each date cell of a workbook's row in a field that holds no date
  // (one whose name does not say "date"); their columns.
  std::vector<std::size_t> RefuseDates(const CsvRow& row) {
    std::vector<std::size_t> refused;
    for (const std::size_t index : row.date_cells) {
      if (KindOf(index) != Column::Kind::kField ||
          InSmallLetters(layout_.name(columns_[index].field)).find("date") != std::string::npos) {
        continue;
      }
      problems_.Add(row.number, Where(row.number, index, columns_) + ": " +
                                    Quoted(row.cells[index]) +
                                    " is a date cell, and the field holds text: the spreadsheet "
                                    "probably took what was typed for a date");
      problems_.Hint(kDateCellHint);
      refused.push_back(index);
    }
    return refused;
  }

  // Puts the cell of row `number` in column `index` into `row`, as its
  // column says.
  void ReadCell(int number, std::size_t index, const std::string& cell, Row& row) {
    switch (KindOf(index)) {
      case Column::Kind::kUnnamed:
        if (!cell.empty()) {
          problems_.Add(number, Where(number, index, columns_) + ": " + Quoted(cell) +
                                    " lies in a column the first row does not name");
        }
        return;
      case Column::Kind::kRecord:
        if (!WithoutBlanksAround(cell).empty()) {
          std::string why;
          row.target = RecordNumberIn(cell, why);
          if (!row.target) {
            problems_.Add(number, Where(number, index, columns_) + ": " + why);
          }
        }
        return;
      case Column::Kind::kField:
        ReadValue(number, index, cell, row.bytes);
        return;
      case Column::Kind::kFingerprint:
        if (!WithoutBlanksAround(cell).empty()) {
          // Only the start of it: a message quotes no more.
          row.fingerprint = cell.substr(0, kMostQuoted + 1);
          row.fingerprint_index = index;
        }
        return;
      case Column::Kind::kUnknown:
        return;
    }
  }

  // Puts the cell in column `index` into its field of `record`.
  void ReadValue(int row, std::size_t index, const std::string& cell, std::string& record) {
    const int field = columns_[index].field;
    const std::size_t width = static_cast<std::size_t>(layout_.width(field));
    const auto offset = static_cast<std::size_t>(layout_.offset(field));
    // Most cells are plain ASCII, the same bytes in the code page.
    if (cell.size() <= width && !cell.starts_with('\'') &&
        std::all_of(cell.begin(), cell.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
      assert(offset + cell.size() <= record.size());
      std::copy(cell.begin(), cell.end(), record.begin() + static_cast<std::ptrdiff_t>(offset));
      return;
    }
    CellText text = InCodePage(cell, *options_.code_page, stand_ins_);
    if (text.not_utf8) {
      other_set_.Saw(cell);  // told once for the whole file
      return;
    }
    if (!text.bytes) {
      problems_.Add(row, Where(row, index, columns_) + ": " + Quoted(cell) + " " + text.why);
      return;
    }
    // Cut, a date or a number would mean another.
    if (text.bytes->size() > width &&
        (options_.long_values == LongValues::kRefuse || RetypingOf(cell) != Retyping::kNone)) {
      problems_.Add(row, Where(row, index, columns_) + ": " +
                             TooLong(cell, *text.bytes, width, problems_, *options_.code_page));
      return;
    }
    if (text.bytes->size() > width) {
      text.bytes->resize(width);
      ++cut_;
    }
    if (text.stood_in && ++stood_in_count_ <= kMostCellsTold) {
      stood_in_.push_back(Cell(row, index, columns_) + ": " + Quoted(cell) + " stored as " +
                          Quoted(options_.code_page->ToUtf8(*text.bytes)));
    }
    record.replace(offset, text.bytes->size(), *text.bytes);
  }

  const RecordFiles& names_;
  const RecordLayout& layout_;
  const ImportOptions& options_;
  Problems& problems_;
  StandIns stand_ins_;
  OtherCharacterSet other_set_;
  bool header_read_ = false;
  bool any_field_ = false;
  std::vector<Column> columns_;
  std::bitset<kMostFields> given_;  // the fields the columns name
  std::vector<Row> rows_;
  int data_rows_ = 0;
  int passed_over_ = 0;
  int cut_ = 0;
  std::vector<std::string> stood_in_;
  std::size_t stood_in_count_ = 0;
  std::vector<std::int32_t> small_letters_;
};

// A record ready to be written, and where.
struct Planned {
  int row;
  std::int32_t number;
  bool over_old;          // written over an occupied record
  std::string bytes;      // what it writes
  std::string old_bytes;  // over_old: what it writes over
  // over_old: the fields that keep a change made since the row was
  // exported, which the row still holds as exported; in record order.
  std::vector<int> kept = {};
};

// What a plan found besides the records to write.
struct Passed {
  std::vector<std::int32_t> already;    // records that already held a row
  std::vector<std::int32_t> unchanged;  // records a row would write over with the same bytes
  // Records changed since the export whose rows are still as exported: they
  // keep their newer values.
  std::vector<std::int32_t> newer;
  // Records changed since the export whose rows changed other fields: the
  // rows' changes are stored beside the newer ones.
  std::vector<std::int32_t> merged;
};

// Where the rows go: the records to write, in row order, and what was
// passed over.
struct ImportPlan {
  std::vector<Planned> records;
  Passed passed;
};

// What an import works on and with: the record file's names and layout,
// the options given, and the problems found so far.
struct ImportContext {
  const RecordFiles& names;
  const RecordLayout& layout;
  const ImportOptions& options;
  Problems& problems;
  Files& files;  // where the record file's history is read
};

std::uint64_t HashOf(std::string_view bytes) {
  return std::hash<std::string_view>{}(bytes);
}

// The record file as a plan starts from: how many records it has, the
// occupied ones by their bytes' hash (a planned new record goes in as minus
// one less its place in the plan) and the empty ones a new row may take, in
// order. A record the disk fails to read is neither: nothing is written over
// it.
struct Survey final : RecordVisitor {
  Status Record(std::int32_t number, std::span<const std::uint8_t> record) override {
    if (RealFromText(record) == 0.0f) {
      free.push_back(number);
    } else if (by_hash) {
      stored.emplace(HashOf({reinterpret_cast<const char*>(record.data()), record.size()}), number);
    }
    return Status::Ok();
  }
  Status Hole(std::int32_t first, std::int32_t last) override {
    for (std::int32_t number = first; number <= last; ++number) {
      free.push_back(number);
    }
    return Status::Ok();
  }
  Status Unreadable(std::int32_t number) override {
    unreadable.insert(number);
    return Status::Ok();
  }

  bool by_hash = true;  // whether `stored` is made
  std::uint64_t records = 0;
  std::unordered_multimap<std::uint64_t, std::int32_t> stored;
  std::vector<std::int32_t> free;
  std::set<std::int32_t> unreadable;
};

// The survey of `file`, none for a file that does not exist yet, through the
// store's walk.
Result<Survey> SurveyOf(RecordFile* file, const RecordFiles& names, bool by_hash) {
  Survey survey;
  survey.by_hash = by_hash;
  if (file != nullptr) {
    survey.records = static_cast<std::uint64_t>(
        TRY(WalkRecords(*file, names, survey, kLastRecordNumber)).records);
  }
  for (auto number =
           static_cast<std::int32_t>(std::min<std::uint64_t>(survey.records, kLastRecordNumber)) +
           1;
       number <= kLastRecordNumber; ++number) {
    survey.free.push_back(number);
  }
  return survey;
}

// A plan in the making: each row in turn given its place, or passed over,
// or refused with its problems, from what the file holds and the rows
// before it plan.
class Planner {
 public:
  // `rows`: how many rows there are to plan, the most the plan may hold.
  Planner(RecordFile* file, Survey survey, const ImportContext& context,
          const std::vector<Column>& columns, std::size_t rows)
      : file_(file),
        records_(survey.records),
        finds_(survey.by_hash),
        stored_(std::move(survey.stored)),
        free_(std::move(survey.free)),
        unreadable_(std::move(survey.unreadable)),
        context_(context),
        columns_(columns),
        record_(static_cast<std::size_t>(context.layout.length()), '\0'),
        record_index_(static_cast<std::size_t>(
            std::find_if(columns.begin(), columns.end(),
                         [](const Column& c) { return c.kind == Column::Kind::kRecord; }) -
            columns.begin())) {
    plan_.records.reserve(rows);
  }

  // Plans `row`; fails only when the file does.
  Status Add(Row& row) {
    if (row.target) {
      return AddNumbered(row);
    }
    const std::uint64_t hash = HashOf(row.bytes);
    if (const std::optional<std::int32_t> found = TRY(Find(row.bytes, hash))) {
      plan_.passed.already.push_back(*found);
      return Status::Ok();
    }
    AddNew(row, hash);
    return Status::Ok();
  }

  ImportPlan Take() { return std::move(plan_); }

 private:
  // Reads record `number` into `record_`; false, with `failure_` set, when
  // it cannot. The rows of an export name their records in order: a record
  // not read ahead already is read with the few after it, in one read, and
  // alone where that read fails.
  bool Read(std::int32_t number) {
    assert(number >= 1 && number <= kLastRecordNumber);
    if (static_cast<std::uint64_t>(number) > records_) {
      std::fill(record_.begin(), record_.end(), '\0');
      return true;
    }
    const std::size_t length = record_.size();
    if (number < ahead_first_ || number >= ahead_first_ + ahead_count_) {
      const auto count = static_cast<std::int32_t>(
          std::min<std::uint64_t>(kReadAhead, records_ - static_cast<std::uint64_t>(number) + 1));
      ahead_.resize(static_cast<std::size_t>(count) * length);
      ahead_count_ = 0;
      if (!file_->Read(number, std::span(ahead_)).ok()) {
        failure_ = file_->Read(
            number, std::span(reinterpret_cast<std::uint8_t*>(record_.data()), record_.size()));
        return failure_.ok();
      }
      ahead_first_ = number;
      ahead_count_ = count;
    }
    const auto at = static_cast<std::size_t>(number - ahead_first_) * length;
    assert(at + length <= ahead_.size());
    std::copy_n(ahead_.begin() + static_cast<std::ptrdiff_t>(at), length, record_.begin());
    return true;
  }

  // The record that holds `bytes` already, or none; `hash` is their hash.
  Result<std::optional<std::int32_t>> Find(const std::string& bytes, std::uint64_t hash) {
    assert(hash == HashOf(bytes) && finds_);
    const auto [first, last] = stored_.equal_range(hash);
    for (auto it = first; it != last; ++it) {
      if (it->second > 0 && changing_[static_cast<std::size_t>(it->second)]) {
        continue;  // it holds what the planned change writes, under its own entry
      }
      if (it->second < 0) {
        const Planned& earlier = plan_.records[static_cast<std::size_t>(-it->second - 1)];
        if (earlier.bytes == bytes) {
          return std::optional<std::int32_t>(earlier.number);
        }
        continue;
      }
      if (!Read(it->second)) {
        return failure_;
      }
      if (record_ == bytes) {
        return std::optional<std::int32_t>(it->second);
      }
    }
    return std::optional<std::int32_t>();
  }

  // Whether each field the row's columns give holds the same in the record
  // read.
  bool SameGiven(const Row& row) const {
    const RecordLayout& layout = context_.layout;
    for (int field = 1; field <= layout.field_count(); ++field) {
      if (!row.given.test(static_cast<std::size_t>(field - 1))) {
        continue;
      }
      const auto offset = static_cast<std::size_t>(layout.offset(field));
      const auto width = static_cast<std::size_t>(layout.width(field));
      if (row.bytes.compare(offset, width, record_, offset, width) != 0) {
        return false;
      }
    }
    return true;
  }

  // `over` with the fields the row's columns give put in.
  std::string Merged(const Row& row, const std::string& over) const {
    const RecordLayout& layout = context_.layout;
    assert(row.bytes.size() == over.size());
    std::string merged = over;
    for (int field = 1; field <= layout.field_count(); ++field) {
      if (row.given.test(static_cast<std::size_t>(field - 1))) {
        const auto offset = static_cast<std::size_t>(layout.offset(field));
        const auto width = static_cast<std::size_t>(layout.width(field));
        merged.replace(offset, width, row.bytes, offset, width);
      }
    }
    return merged;
  }

  // Puts into the row's bytes the fields of the record read that its
  // columns do not give.
  void TakeUngiven(Row& row) const {
    const RecordLayout& layout = context_.layout;
    assert(row.bytes.size() == record_.size());
    for (int field = 1; field <= layout.field_count(); ++field) {
      if (!row.given.test(static_cast<std::size_t>(field - 1))) {
        const auto offset = static_cast<std::size_t>(layout.offset(field));
        const auto width = static_cast<std::size_t>(layout.width(field));
        row.bytes.replace(offset, width, record_, offset, width);
      }
    }
  }

  // A row with a record number: over that record with --replace, else as a
  // new record unless it is stored already or its record holds other values.
  Status AddNumbered(Row& row) {
    const std::int32_t number = *row.target;
    assert(number >= 1 && row.number > 0);
    if (number > kLastRecordNumber) {
      // An export of a file grown past the programs' records names them; no
      // store ever writes one.
      Refuse(row, Named(row) + " lies past record " + std::to_string(kLastRecordNumber) +
                      ", the last one the programs use: empty the Record cell to add it as a "
                      "new record");
      return Status::Ok();
    }
    int& naming = named_[static_cast<std::size_t>(number)];
    if (naming != 0) {
      Refuse(row, Named(row) + " is named by row " + std::to_string(naming) + " too");
      return Status::Ok();
    }
    naming = row.number;
    if (unreadable_.count(number) != 0) {
      Refuse(row, Named(row) + " cannot be read: the disk failed to read it");
      return Status::Ok();
    }
    if (!Read(number)) {
      return failure_;
    }
    const bool occupied =
        RealFromText(std::span(reinterpret_cast<const std::uint8_t*>(record_.data()), 4)) != 0.0f;
    if (context_.options.numbers == RecordNumbers::kReplace) {
      return AddReplacing(row, occupied);
    }
    if (occupied && SameGiven(row)) {
      plan_.passed.already.push_back(number);
      return Status::Ok();
    }
    const std::uint64_t hash = HashOf(row.bytes);
    if (const std::optional<std::int32_t> found = TRY(Find(row.bytes, hash))) {
      plan_.passed.already.push_back(*found);
      return Status::Ok();
    }
    if (occupied) {
      // The search may have read other records since.
      if (!Read(number)) {
        return failure_;
      }
      if (!RefuseRetyped(row)) {
        Refuse(row, Named(row) +
                        " holds other values: give --replace to write this row over it, or "
                        "empty the Record cell to add it as a new record");
      }
      return Status::Ok();
    }
    AddNew(row, hash);
    return Status::Ok();
  }

  // A row written over the record it names, which has just been read.
  Status AddReplacing(Row& row, bool occupied) {
    const std::int32_t number = *row.target;
    if (static_cast<std::uint64_t>(number) > records_) {
      Refuse(row, Named(row) + " lies past the end of " + Escaped(context_.names.records) +
                      ", which holds " + Count(records_, "record"));
      return Status::Ok();
    }
    if (!occupied) {
      Refuse(row, Named(row) + " is empty: only a stored record is written over");
      return Status::Ok();
    }
    // The record read with the fields the row's columns give put in, made
    // where the row's bytes are and moved into the plan: the row's values
    // stay as they were in every field it gives.
    TakeUngiven(row);
    std::string& merged = row.bytes;
    if (merged == record_) {
      plan_.passed.unchanged.push_back(number);
      return Status::Ok();
    }
    // --force stores what the row holds, re-typed or not.
    if (context_.options.fingerprints == Fingerprints::kCheck && RefuseRetyped(row)) {
      return Status::Ok();
    }
    std::vector<int> kept;
    if (!row.fingerprint.empty() && context_.options.fingerprints == Fingerprints::kCheck &&
        !TRY(FingerprintAllows(row, merged, kept))) {
      return Status::Ok();
    }
    changing_[static_cast<std::size_t>(number)] = true;
    if (finds_) {
      stored_.emplace(HashOf(merged), -static_cast<std::int32_t>(plan_.records.size()) - 1);
    }
    plan_.records.push_back(
        {row.number, number, true, std::move(merged), record_, std::move(kept)});
    return Status::Ok();
  }

  // The row's fingerprint is that of the record it was exported from. When
  // the record is another now, someone changed it since: where the row still
  // holds what was exported, it is passed over and the newer values stay;
  // else the record as exported is looked for in the history, and the row's
  // changes are merged with the newer ones field by field (MergeFrom). With
  // --force the fingerprint is not looked at. Whether the row may write
  // `merged` over the record just read, `merged` then what it writes and
  // `kept` the fields it keeps of the newer change.
  Result<bool> FingerprintAllows(const Row& row, std::string& merged, std::vector<int>& kept) {
    const std::optional<std::string> exported = FingerprintIn(row.fingerprint);
    if (!exported) {
      Refuse(row, Where(row.number, row.fingerprint_index, columns_) + ": " +
                      Quoted(row.fingerprint) +
                      " is not a fingerprint as export writes it: empty the cell to compare the "
                      "row field by field, or give --force");
      return false;
    }
    const auto bytes_of = [](const std::string& text) {
      return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    };
    if (*exported == Fingerprint(bytes_of(record_))) {
      return true;
    }
    if (*exported == Fingerprint(bytes_of(merged))) {
      plan_.passed.newer.push_back(*row.target);
      return false;
    }
    const std::optional<std::vector<std::uint8_t>> base =
        TRY(versions_.Find(*row.target, [&](std::span<const std::uint8_t> version) {
          return Fingerprint(version) == *exported;
        }));
    if (!base) {
      Refuse(row, Named(row) +
                      " was changed since this row was exported: export again and make the "
                      "change in the new CSV, or give --force to write the row over it");
      return false;
    }
    return MergeFrom(row, std::string(base->begin(), base->end()), merged, kept);
  }

  // The row merged with the changes made since its export, `base` being the
  // record as exported: the row's changes over the record now, where no
  // field was changed both ways and the record still holds the same student.
  bool MergeFrom(const Row& row, const std::string& base, std::string& merged,
                 std::vector<int>& kept) {
    const RecordLayout& layout = context_.layout;
    const auto bytes_of = [](const std::string& text) {
      return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    };
    const std::string mine = Merged(row, base);
    const ThreeWay merge = MergeRecords(layout, bytes_of(base), bytes_of(mine), bytes_of(record_));
    if (merge.not_mergeable) {
      const bool emptied = RealFromText(bytes_of(record_)) == 0.0f;
      Refuse(row, Named(row) + (emptied ? " was emptied" : " was given another name") +
                      " since this row was exported: export again, or give --force to write "
                      "the row over it");
      return false;
    }
    for (const int field : merge.both) {
      const auto offset = static_cast<std::size_t>(layout.offset(field));
      const auto width = static_cast<std::size_t>(layout.width(field));
      const auto value = [&](const std::string& record) {
        return Quoted(
            Shown(std::string_view(record).substr(offset, width), *context_.options.code_page));
      };
      Refuse(row, CellOf(row.number, field) + " was changed both ways since the export: " +
                      value(base) + " as exported, " + value(record_) + " now, " + value(mine) +
                      " in this row; give --force to store the row's value");
    }
    if (!merge.both.empty()) {
      return false;
    }
    merged.assign(merge.merged.begin(), merge.merged.end());
    if (merged == record_) {
      plan_.passed.newer.push_back(*row.target);
      return false;
    }
    for (const int field : merge.kept_theirs) {
      if (row.given.test(static_cast<std::size_t>(field - 1))) {
        kept.push_back(field);
      }
    }
    plan_.passed.merged.push_back(*row.target);
    return true;
  }

  // "row 3, column A (Record): record 7": the record the row names, as a
  // problem of it starts.
  std::string Named(const Row& row) const {
    return Where(row.number, record_index_, columns_) + ": record " + std::to_string(*row.target);
  }

  // The cell of `field` in row `row`, as the list of changed cells names it.
  std::string CellOf(int row, int field) const {
    const auto column = std::find_if(columns_.begin(), columns_.end(), [&](const Column& c) {
      return c.kind == Column::Kind::kField && c.field == field;
    });
    assert(column != columns_.end());
    return Cell(row, static_cast<std::size_t>(column - columns_.begin()), columns_);
  }

  // Tells each cell of the row that a spreadsheet made of the value the
  // record just read holds, taking it for a number or a date; whether there
  // was one.
  bool RefuseRetyped(const Row& row) {
    const RecordLayout& layout = context_.layout;
    bool any = false;
    for (std::size_t index = 0; index < columns_.size(); ++index) {
      if (columns_[index].kind != Column::Kind::kField) {
        continue;
      }
      const int field = columns_[index].field;
      const auto offset = static_cast<std::size_t>(layout.offset(field));
      const auto width = static_cast<std::size_t>(layout.width(field));
      const std::string_view held_bytes = std::string_view(record_).substr(offset, width);
      const std::string_view cell_bytes = std::string_view(row.bytes).substr(offset, width);
      // A field the row leaves as it is was not retyped: most are, and
      // showing each of them in UTF-8 would be most of a replace's time.
      if (held_bytes == cell_bytes) {
        continue;
      }
      const std::string held = Shown(held_bytes, *context_.options.code_page);
      const std::string cell = Shown(cell_bytes, *context_.options.code_page);
      if (!RetypedFrom(held, cell)) {
        continue;
      }
      Refuse(row, Where(row.number, index, columns_) + ": " + Quoted(cell) + ", and record " +
                      std::to_string(*row.target) + " holds " + Quoted(held) +
                      ": the spreadsheet probably took " + Quoted(held) + " for " +
                      RetypingName(RetypingOf(cell)) + " and wrote it as one");
      context_.problems.Hint(kRetypedHint);
      any = true;
    }
    return any;
  }

  // A new record, in the first empty place, as the programs' free-record
  // search finds it; the places taken by earlier rows are passed over.
  // `hash` is that of its bytes.
  void AddNew(Row& row, std::uint64_t hash) {
    assert(row.bytes.size() == record_.size());
    assert(hash == HashOf(row.bytes));
    if (next_free_ == free_.size()) {
      Refuse(row, "row " + std::to_string(row.number) + ": no empty record is left for it (" +
                      Escaped(context_.names.records) + " has room for records 1 to " +
                      std::to_string(kLastRecordNumber) + ")");
      return;
    }
    // The code page has no character for a zero byte, so no row reads as
    // empty; this keeps a row that would from being stored where the lookup
    // could never find it.
    if (RealFromText(std::span(reinterpret_cast<const std::uint8_t*>(row.bytes.data()), 4)) ==
        0.0f) {
      Refuse(row, "row " + std::to_string(row.number) + ": it would store as an empty record");
      return;
    }
    stored_.emplace(hash, -static_cast<std::int32_t>(plan_.records.size()) - 1);
    plan_.records.push_back({row.number, free_[next_free_++], false, std::move(row.bytes), {}});
  }

  void Refuse(const Row& row, std::string problem) {
    context_.problems.Add(row.number, std::move(problem));
  }

  RecordFile* file_;  // none for a file that does not exist yet
  std::uint64_t records_;
  bool finds_;  // whether a row may be looked for by its bytes
  // The occupied records by their bytes' hash; a planned record by minus
  // one less its place in the plan. Made only where a row may be looked for.
  std::unordered_multimap<std::uint64_t, std::int32_t> stored_;
  std::vector<std::int32_t> free_;     // the empty records, in order
  std::set<std::int32_t> unreadable_;  // the records the disk failed to read
  std::size_t next_free_ = 0;
  const ImportContext& context_;
  const std::vector<Column>& columns_;
  std::string record_;  // the record read last
  // The records read ahead: `ahead_count_` of them from `ahead_first_` on.
  static constexpr std::uint64_t kReadAhead = 64;
  std::vector<std::uint8_t> ahead_;
  std::int32_t ahead_first_ = 0;
  std::int32_t ahead_count_ = 0;
  Status failure_ = Status::Ok();
  std::size_t record_index_;  // the column of the record numbers
  // By record number: whether a planned change writes over it, and the row
  // that names it (0 for none).
  std::vector<bool> changing_ = std::vector<bool>(kLastRecordNumber + 1);
  std::vector<int> named_ = std::vector<int>(kLastRecordNumber + 1);
  ImportPlan plan_;
  EarlierVersions versions_{context_.files, context_.names};  // the rows' bases, where stale
};

// Where each row goes and the bytes it writes there, read from the file
// under its lock; `file` is none for a file that does not exist yet. Fails
// only when the file does.
Result<ImportPlan> Plan(RecordFile* file, const ImportContext& context, std::vector<Row>& rows,
                        const std::vector<Column>& columns) {
  // A replace whose rows all name their records looks for no record by its
  // bytes: the records are not hashed for it.
  const bool finds =
      context.options.numbers != RecordNumbers::kReplace ||
      std::any_of(rows.begin(), rows.end(), [](const Row& row) { return !row.target; });
  Survey survey = TRY(SurveyOf(file, context.names, finds));
  Planner planner(file, std::move(survey), context, columns, rows.size());
  for (Row& row : rows) {
    // A row's bytes are let go once it is planned: a plan of changes holds
    // old and new bytes of each record already.
    struct Release {
      std::string& bytes;
      ~Release() { std::string().swap(bytes); }
    } release{row.bytes};
    TRY(planner.Add(row));
  }
  // The rows are all in the plan now: let go of them before the store.
  std::vector<Row>().swap(rows);
  return planner.Take();
}

// What the stored records are: "2 records added (7 and 8), 1 changed in
// place (3)"; `would` for a dry run. `stored` picks the planned records
// that count; none picks them all.
std::string WhatWent(const std::vector<Planned>& plan, bool would,
                     const std::vector<bool>* stored = nullptr) {
  std::vector<std::int32_t> added, changed;
  for (std::size_t k = 0; k < plan.size(); ++k) {
    if (stored == nullptr || (*stored)[k]) {
      (plan[k].over_old ? changed : added).push_back(plan[k].number);
    }
  }
  std::vector<std::string> parts;
  const std::string verb = would ? " would be " : " ";
  if (!added.empty()) {
    parts.push_back(Count(added.size(), "record") + verb + "added (" + NumberList(added) + ")");
  }
  if (!changed.empty()) {
    parts.push_back(
        (added.empty() ? Count(changed.size(), "record") : std::to_string(changed.size())) + verb +
        "changed in place (" + NumberList(changed) + ")");
  }
  std::string text;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    text += (k == 0 ? "" : ", ") + parts[k];
  }
  return text;
}

// Stores the plan, every row or none, as one batch of the history. The lock
// is held from the plan to here, so the old bytes the plan read are what
// the records hold.
Status Store(Files& files, RecordFile& file, const RecordFiles& names,
             const std::vector<Planned>& plan) {
  std::vector<RecordToStore> records;
  records.reserve(plan.size());
  for (const Planned& p : plan) {
    assert(p.number >= 1 && p.number <= kLastRecordNumber);
    const auto bytes = [](const std::string& text) {
      return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    };
    records.push_back({p.number, bytes(p.bytes),
                       p.over_old ? bytes(p.old_bytes) : std::span<const std::uint8_t>()});
  }
  return StoreRecords(files, file, names, records);
}

// Each cell a dry run would change, old → new, and each row it would add.
std::vector<std::string> Changes(const std::vector<Planned>& plan, const RecordLayout& layout,
                                 const std::vector<Column>& columns, const CodePage& code_page) {
  std::vector<std::string> lines;
  std::size_t count = 0;
  const auto tell = [&](std::string line) {
    if (++count <= kMostCellsTold) {
      lines.push_back("  " + std::move(line));
    }
  };
  for (const Planned& p : plan) {
    if (!p.over_old) {
      tell("row " + std::to_string(p.row) + ": added as record " + std::to_string(p.number));
      continue;
    }
    for (std::size_t index = 0; index < columns.size(); ++index) {
      if (columns[index].kind != Column::Kind::kField) {
        continue;
      }
      const int field = columns[index].field;
      const auto offset = static_cast<std::size_t>(layout.offset(field));
      const auto width = static_cast<std::size_t>(layout.width(field));
      const std::string_view old_text = std::string_view(p.old_bytes).substr(offset, width);
      const std::string_view new_text = std::string_view(p.bytes).substr(offset, width);
      if (old_text != new_text) {
        tell(Cell(p.row, index, columns) + ": " + Quoted(Shown(old_text, code_page)) + " → " +
             Quoted(Shown(new_text, code_page)));
      } else if (std::ranges::find(p.kept, field) != p.kept.end()) {
        tell(Cell(p.row, index, columns) + ": " + Quoted(Shown(old_text, code_page)) +
             " kept (changed since the export)");
      }
    }
  }
  if (count > kMostCellsTold) {
    lines.push_back("  and " + std::to_string(count - kMostCellsTold) + " more.");
  }
  return lines;
}

// The failure of an import that stored nothing.
Imported NothingStored(const RecordFiles& names, const Status& status) {
  return {Imported::Outcome::kFailed,
          {status.message(), "Nothing was stored in " + Escaped(names.records) + "."}};
}

std::optional<Imported> Concluded(const Status& read, int reached, const Reading& reading,
                                  const ImportContext& context);

// Reads the rows of the CSV of `source` into `reading`, its faults among the
// problems; the failure that ends the import at once, or none.
std::optional<Imported> ReadRows(const CsvSource& source, Reading& reading,
                                 const ImportContext& context) {
  // A row past the last a record file holds stops the reading.
  std::optional<Status> too_many;
  const auto take = [&](const CsvRow& row) {
    Status taken = reading.Take(row);
    if (!taken.ok()) {
      too_many = taken;
    }
    return taken;
  };
  // The separator given, or the one that makes the first row name the most
  // columns.
  const RecordLayout& layout = context.layout;
  CsvReader reader =
      context.options.separator
          ? CsvReader(take, *context.options.separator)
          : CsvReader(take, [&](std::string_view first_line) {
              return LikelySeparator(first_line, [&](std::string_view cell) {
                const Column::Kind kind = ColumnNamed(cell, layout).kind;
                return kind != Column::Kind::kUnknown && kind != Column::Kind::kUnnamed;
              });
            });
  Status read = context.options.encoding ? reader.ReadAs(*context.options.encoding) : Status::Ok();
  if (!read.ok()) {
    return NothingStored(context.names, read);
  }
  read = source(reader);
  if (read.ok()) {
    read = reader.Finish();
  }
  if (too_many || reader.overflowed()) {
    return NothingStored(context.names, too_many ? *too_many : read);
  }
  return Concluded(read, reader.row_reached(), reading, context);
}

// Reads the rows of the sheet of `source` into `reading`: a sheet that cannot
// be read whole is a failure.
std::optional<Imported> ReadSheetRows(const RowSource& source, Reading& reading,
                                      const ImportContext& context) {
  const Status read = source([&](CsvRow& row) { return reading.Take(row); });
  if (!read.ok()) {
    return NothingStored(context.names, read);
  }
  return Concluded(read, 0, reading, context);
}

// What is left to tell once the rows are read, as `read` ended at the row
// `reached`: the failure that ends the import at once, or none.
std::optional<Imported> Concluded(const Status& read, int reached, const Reading& reading,
                                  const ImportContext& context) {
  if (reading.other_set().seen()) {
    context.problems.Add(0, reading.other_set().Told());
  }
  if (!read.ok()) {
    // The CSV's own fault (its contents damaged) is a problem of its row;
    // the file's is a failure.
    if (read.cause() != Cause::kDamaged) {
      return NothingStored(context.names, read);
    }
    context.problems.Add(reached, read.message());
  }
  if (!reading.header_read() && !context.problems.any()) {
    context.problems.Add(0, "the " + context.problems.table() +
                                " holds no rows, not even the first one naming the columns");
  }
  return std::nullopt;
}

// The record file opened for an import, and its lock; declared in this
// order so that the lock is let go of before the file closes.
struct OpenedRecords {
  std::unique_ptr<RecordFile> file;
  std::optional<RecordLock> lock;
};

// Opens the record file `names` and takes its lock, into `opened`. A dry
// run, and an import already refused (`reading_only`), make no file and put
// nothing back: they only read, to tell every problem there is. The
// failure, or none.
std::optional<Imported> OpenAndLock(Files& files, const RecordFiles& names, bool reading_only,
                                    OpenedRecords& into) {
  const auto failed = [&](const Status& status) { return NothingStored(names, status); };
  std::unique_ptr<RecordFile>& file = into.file;
  std::optional<RecordLock>& lock = into.lock;
  auto exists = files.Exists(names.records);
  if (!exists.ok()) {
    return failed(exists.status());
  }
  // Stored into the file the name leads to once the lock is held, as the
  // programs store: a file renamed over it meanwhile gets the rows.
  if (!reading_only) {
    auto storing = OpenForStoring(files, names);
    if (!storing.ok()) {
      return failed(storing.status());
    }
    file = std::move(storing.value().file);
    lock.emplace(std::move(storing.value().lock));
  } else if (exists.value()) {
    auto opened = OpenForReading(files, names);
    if (!opened.ok()) {
      return failed(opened.status());
    }
    file = std::move(opened.value().file);
    if (opened.value().lock) {
      lock.emplace(std::move(*opened.value().lock));
    }
  }
  return std::nullopt;
}

// "3 records already stored (2, 5 and 9): their rows were passed over.", and
// the like for the other rows passed over.
std::vector<std::string> PassedNotes(Passed passed) {
  std::vector<std::string> notes;
  if (!passed.already.empty()) {
    std::sort(passed.already.begin(), passed.already.end());
    passed.already.erase(std::unique(passed.already.begin(), passed.already.end()),
                         passed.already.end());
    notes.push_back(
        Count(passed.already.size(), "record") + " already stored (" + NumberList(passed.already) +
        "): " + (passed.already.size() == 1 ? "its row was" : "their rows were") + " passed over.");
  }
  if (!passed.unchanged.empty()) {
    notes.push_back(Count(passed.unchanged.size(), "record") + " left as " +
                    (passed.unchanged.size() == 1 ? "it was (" : "they were (") +
                    NumberList(passed.unchanged) +
                    "): " + (passed.unchanged.size() == 1 ? "its row holds" : "their rows hold") +
                    " nothing new.");
  }
  if (!passed.newer.empty()) {
    const bool one = passed.newer.size() == 1;
    notes.push_back(Count(passed.newer.size(), "record") + " changed since the export kept as " +
                    (one ? "it is" : "they are") + " now (" + NumberList(passed.newer) +
                    "): " + (one ? "its row is" : "their rows are") + " as exported, so " +
                    (one ? "it holds" : "they hold") + " nothing new.");
  }
  if (!passed.merged.empty()) {
    const bool one = passed.merged.size() == 1;
    notes.push_back(Count(passed.merged.size(), "record") + " changed since the export (" +
                    NumberList(passed.merged) + "): " + (one ? "its row's" : "their rows'") +
                    " changes go beside the newer ones, which " + (one ? "it keeps" : "they keep") +
                    ".");
  }
  return notes;
}

// What the reading changed or noticed: values cut, stand-ins, names with
// small letters, empty rows.
std::vector<std::string> ReadingNotes(const Reading& reading) {
  std::vector<std::string> notes;
  if (reading.cut() > 0) {
    notes.push_back(Count(static_cast<std::size_t>(reading.cut()), "value") +
                    " cut at the width of " + (reading.cut() == 1 ? "its" : "their") + " field.");
  }
  if (reading.stood_in_count() > 0) {
    notes.push_back(Count(reading.stood_in_count(), "cell") +
                    " stored with plain stand-ins for characters the code page lacks:");
    for (const std::string& line : reading.stood_in()) {
      notes.push_back("  " + line);
    }
    if (reading.stood_in_count() > reading.stood_in().size()) {
      notes.push_back("  and " +
                      std::to_string(reading.stood_in_count() - reading.stood_in().size()) +
                      " more.");
    }
  }
  if (!reading.small_letters().empty()) {
    const auto& rows = reading.small_letters();
    notes.push_back(std::string(rows.size() == 1 ? "The name in row " : "The names in rows ") +
                    NumberList(rows) + (rows.size() == 1 ? " holds" : " hold") +
                    " small letters: at the name prompt, where Caps Lock is on, type "
                    "those letters with Shift to find " +
                    (rows.size() == 1 ? "it." : "them."));
  }
  if (reading.passed_over() > 0) {
    notes.push_back(Count(static_cast<std::size_t>(reading.passed_over()), "empty row") +
                    " passed over.");
  }
  return notes;
}

// An import that stored, or on a dry run would store, every row: `first`,
// then `more`, then the notes.
Imported Summary(std::string first, const std::vector<std::string>& more,
                 const std::vector<std::string>& notes) {
  Imported imported{Imported::Outcome::kStored, {std::move(first)}};
  imported.lines.insert(imported.lines.end(), more.begin(), more.end());
  imported.lines.insert(imported.lines.end(), notes.begin(), notes.end());
  return imported;
}

// An import whose store failed: nothing of it is stored.
Imported NotStored(const std::vector<Planned>& plan, const Status& status,
                   const std::string& records, const std::string& table) {
  return {Imported::Outcome::kFailed,
          {status.message(), "Nothing was stored in " + records +
                                 ": each of its records is as it was. Import the same " + table +
                                 " again once the cause is put right: all " +
                                 Count(plan.size(), "row") + " are stored then."}};
}

// Plans and stores the rows read, or tells why not.
Imported StoreRead(Files& files, Reading& reading, const ImportContext& context) {
  const RecordFiles& names = context.names;
  const RecordLayout& layout = context.layout;
  Problems& problems = context.problems;
  const bool dry_run = context.options.writing == Writing::kDryRun;
  OpenedRecords opened;
  if (std::optional<Imported> failed =
          OpenAndLock(files, names, dry_run || problems.any(), opened)) {
    return *failed;
  }
  Result<ImportPlan> planned = Plan(opened.file.get(), context, reading.rows(), reading.columns());
  if (!planned.ok()) {
    return NothingStored(names, planned.status());
  }
  if (problems.any()) {
    return problems.Refusal(names);
  }
  const std::vector<Planned>& plan = planned.value().records;
  std::vector<std::string> notes = PassedNotes(std::move(planned.value().passed));
  const std::vector<std::string> read_notes = ReadingNotes(reading);
  notes.insert(notes.end(), read_notes.begin(), read_notes.end());

  const std::string records = Escaped(names.records);
  if (plan.empty()) {
    return Summary(records + ": nothing to store; it is as it was.", {}, notes);
  }
  if (dry_run) {
    return Summary(records + ": " + WhatWent(plan, true) + "; nothing was written (a dry run).",
                   Changes(plan, layout, reading.columns(), *context.options.code_page), notes);
  }
  assert(opened.file != nullptr && opened.lock.has_value());
  const Status stored = Store(files, *opened.file, names, plan);
  if (stored.ok()) {
    return Summary(records + ": " + WhatWent(plan, false) + ".", {}, notes);
  }
  return NotStored(plan, stored, records, problems.table());
}

}  // namespace

Imported ImportRecords(Files& files, const RecordFiles& names, const RecordLayout& layout,
                       const CsvSource& source, const ImportOptions& options) {
  Problems problems("CSV");
  const ImportContext context{names, layout, options, problems, files};
  Reading reading(names, layout, options, problems);
  if (std::optional<Imported> failed = ReadRows(source, reading, context)) {
    return *failed;
  }
  return StoreRead(files, reading, context);
}

Imported ImportSheet(Files& files, const RecordFiles& names, const RecordLayout& layout,
                     const RowSource& source, const ImportOptions& options) {
  Problems problems("sheet");
  const ImportContext context{names, layout, options, problems, files};
  Reading reading(names, layout, options, problems);
  if (std::optional<Imported> failed = ReadSheetRows(source, reading, context)) {
    return *failed;
  }
  return StoreRead(files, reading, context);
}

Imported ImportRecords(Files& files, const RecordFiles& names, const RecordLayout& layout,
                       std::string_view csv, const ImportOptions& options) {
  return ImportRecords(
      files, names, layout, [&](CsvReader& reader) { return reader.Feed(csv); }, options);
}

}  // namespace klas
