#include "klasdata/import.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <optional>

#include "klasdata/csv.h"
#include "klasdata/export.h"
#include "klasdata/numbers.h"
#include "session/session.h"
#include "text/cp437.h"
#include "text/utf8.h"

namespace klas {
namespace {

// More problems than this are counted rather than listed.
constexpr std::size_t kMostProblemsTold = 20;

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

// A column as the header names it.
struct Column {
  enum class Kind { kRecord, kField, kUnnamed };
  Kind kind;
  int field = 0;  // kField: the record field it fills
  std::string header;
};

// "row 3, column E (Name of lesson 2)": where a cell lies, as a spreadsheet
// shows it. `index` counts columns from 0.
std::string Where(int row, std::size_t index, const std::vector<Column>& columns) {
  std::string where = "row " + std::to_string(row) + ", column " + ColumnLetters(index + 1);
  if (index < columns.size() && !columns[index].header.empty()) {
    where += " (" + columns[index].header + ")";
  }
  return where;
}

// The problems found, in the order found; the import stores nothing while
// there is one.
class Problems {
 public:
  void Add(std::string problem) { lines_.push_back(std::move(problem)); }
  bool any() const { return !lines_.empty(); }

  // The refusal: what was not done, then each problem.
  Imported Refusal(const RecordFiles& names) const {
    Imported refused{
        Imported::Outcome::kRefused,
        {"Nothing was stored in " + names.records + "; the CSV has " +
         std::to_string(lines_.size()) + (lines_.size() == 1 ? " problem:" : " problems:")}};
    for (std::size_t k = 0; k < lines_.size() && k < kMostProblemsTold; ++k) {
      refused.lines.push_back("  " + lines_[k]);
    }
    if (lines_.size() > kMostProblemsTold) {
      refused.lines.push_back("  and " + std::to_string(lines_.size() - kMostProblemsTold) +
                              " more.");
    }
    return refused;
  }

 private:
  std::vector<std::string> lines_;
};

// The columns the header row names.
std::vector<Column> ReadHeader(const std::vector<CsvRow>& rows, const RecordFiles& names,
                               const RecordLayout& layout, Problems& problems) {
  const CsvRow& header = rows.front();
  std::vector<Column> columns;
  std::map<std::string, std::size_t> seen;  // a name in small letters, and its column
  for (std::size_t index = 0; index < header.cells.size(); ++index) {
    const std::string name = WithoutBlanksAround(header.cells[index]);
    Column column{Column::Kind::kUnnamed, 0, name};
    if (InSmallLetters(name) == InSmallLetters(kRecordColumn)) {
      column.kind = Column::Kind::kRecord;
    }
    for (int field = 1; field <= layout.field_count(); ++field) {
      if (InSmallLetters(name) == InSmallLetters(layout.name(field))) {
        column = {Column::Kind::kField, field, name};
      }
    }
    columns.push_back(column);
    const std::string where =
        "row " + std::to_string(header.number) + ", column " + ColumnLetters(index + 1);
    if (name.empty()) {
      continue;  // a column without a name may stand empty
    }
    if (column.kind == Column::Kind::kUnnamed) {
      problems.Add(where + ": \"" + name + "\" names no field of " + names.records);
      continue;
    }
    const auto [earlier, fresh] = seen.emplace(InSmallLetters(name), index);
    if (!fresh) {
      problems.Add(where + ": \"" + name + "\" names the same column as column " +
                   ColumnLetters(earlier->second + 1));
    }
  }
  const bool any_field = std::any_of(columns.begin(), columns.end(), [](const Column& c) {
    return c.kind == Column::Kind::kField;
  });
  if (!any_field && !problems.any()) {
    problems.Add("row " + std::to_string(header.number) +
                 ": the first row must name the columns, and it names no field of " +
                 names.records);
  }
  return columns;
}

// What a spreadsheet cell holds, in the code page: each line end inside it
// becomes one blank, since a field is one line. None, with the reason, when a
// character cannot be stored.
std::optional<std::string> InCodePage(std::string_view cell, std::string& why) {
  std::string line;
  for (std::size_t k = 0; k < cell.size(); ++k) {
    if (cell[k] == '\r' && k + 1 < cell.size() && cell[k + 1] == '\n') {
      continue;
    }
    line.push_back(cell[k] == '\r' || cell[k] == '\n' ? ' ' : cell[k]);
  }
  if (auto bytes = FromUtf8(line)) {
    return bytes;
  }
  for (std::string_view rest = line; !rest.empty();) {
    const Utf8Char c = FirstUtf8(rest);
    if (c.kind != Utf8Char::Kind::kChar) {
      why = "its text is not UTF-8 (save the spreadsheet as CSV in UTF-8)";
      return std::nullopt;
    }
    if (!ByteOf(c.code)) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c.code));
      const bool control = c.code < 0x20 || (c.code >= 0x7F && c.code <= 0x9F);
      const std::string what = c.code == '\t' ? "a tab"
                               : control      ? "a control character"
                                              : "\"" + std::string(rest.substr(0, c.length)) + "\"";
      why = "it holds " + what + " (" + code + "), which the code page has no character for";
      return std::nullopt;
    }
    rest.remove_prefix(c.length);
  }
  why = "its text cannot be stored";
  return std::nullopt;
}

// A row checked against the layout.
struct Row {
  int number;                          // as a spreadsheet numbers it
  std::optional<std::int32_t> target;  // the record it is written over
  // Per field, from field 1: its code-page text, or none when no column
  // names the field.
  std::vector<std::optional<std::string>> values;
};

// The record number a cell of the record column names; none, with the
// reason, when it names none.
std::optional<std::int32_t> RecordNumberIn(const std::string& cell, std::string& why) {
  const std::string digits = WithoutBlanksAround(cell);
  const bool number = !digits.empty() && digits.size() <= 9 &&
                      std::all_of(digits.begin(), digits.end(),
                                  [](unsigned char c) { return std::isdigit(c) != 0; });
  if (!number || std::stol(digits) < 1) {
    why = "\"" + cell + "\" is not a record number (records count from 1)";
    return std::nullopt;
  }
  return static_cast<std::int32_t>(std::stol(digits));
}

// The rows below the header, checked cell by cell; `passed_over` counts the
// rows without a value and `cut` the values cut at their field's width.
std::vector<Row> ReadRows(const std::vector<CsvRow>& rows, const std::vector<Column>& columns,
                          const RecordLayout& layout, const ImportOptions& options,
                          Problems& problems, int& passed_over, int& cut) {
  std::vector<Row> checked;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const CsvRow& csv = rows[r];
    const auto used = [&](std::size_t index) {
      return index >= columns.size() || columns[index].kind != Column::Kind::kRecord ||
             options.numbers == RecordNumbers::kReplace;
    };
    bool holds_something = false;
    for (std::size_t index = 0; index < csv.cells.size(); ++index) {
      holds_something = holds_something || (used(index) && !csv.cells[index].empty());
    }
    if (!holds_something) {
      ++passed_over;
      continue;
    }
    Row row{
        csv.number, std::nullopt,
        std::vector<std::optional<std::string>>(static_cast<std::size_t>(layout.field_count()))};
    // A row cut short by the spreadsheet has empty cells at its end.
    for (std::size_t index = 0; index < columns.size(); ++index) {
      if (columns[index].kind == Column::Kind::kField) {
        row.values[static_cast<std::size_t>(columns[index].field - 1)] = "";
      }
    }
    for (std::size_t index = 0; index < csv.cells.size(); ++index) {
      const std::string& cell = csv.cells[index];
      const Column::Kind kind =
          index < columns.size() ? columns[index].kind : Column::Kind::kUnnamed;
      std::string why;
      if (kind == Column::Kind::kUnnamed) {
        if (!cell.empty()) {
          problems.Add(Where(csv.number, index, columns) +
                       ": a value in a column the first row does not name");
        }
      } else if (kind == Column::Kind::kRecord) {
        if (options.numbers == RecordNumbers::kReplace && !WithoutBlanksAround(cell).empty()) {
          row.target = RecordNumberIn(cell, why);
          if (!row.target) {
            problems.Add(Where(csv.number, index, columns) + ": " + why);
          }
        }
      } else if (auto text = InCodePage(cell, why)) {
        const int field = columns[index].field;
        const std::size_t width = static_cast<std::size_t>(layout.width(field));
        if (text->size() > width && options.long_values == LongValues::kRefuse) {
          problems.Add(Where(csv.number, index, columns) + ": " + std::to_string(text->size()) +
                       " characters, and the field holds " + std::to_string(width) +
                       " (--cut cuts such values)");
        } else if (text->size() > width) {
          text->resize(width);
          ++cut;
        }
        row.values[static_cast<std::size_t>(field - 1)] = std::move(*text);
      } else {
        problems.Add(Where(csv.number, index, columns) + ": " + why);
      }
    }
    checked.push_back(std::move(row));
  }
  return checked;
}

// A record ready to be written, and where.
struct Planned {
  int row;
  std::int32_t number;
  bool over_old;  // written over an occupied record
  std::vector<std::uint8_t> bytes;
};

// Where each row goes and the bytes it writes there, into `plan`, read from
// the file under its lock; `file` is none for a file that does not exist
// yet. `unchanged` gathers the records a row would write over with the same
// bytes. Fails only when the file does.
Status Plan(RecordFile* file, const RecordFiles& names, const RecordLayout& layout,
            const std::vector<Row>& rows, const std::vector<Column>& columns, Problems& problems,
            std::vector<Planned>& plan, std::vector<std::int32_t>& unchanged) {
  std::uint64_t size = 0;
  if (file != nullptr) {
    auto measured = file->Size();
    if (!measured.ok()) {
      return measured.status();
    }
    size = measured.value();
  }
  const std::uint64_t length = static_cast<std::uint64_t>(layout.length());
  const std::uint64_t records = (size + length - 1) / length;
  RecordBuffer record(layout);
  Status failure = Status::Ok();
  // Reads record `number`; false, with `failure` set, when it cannot.
  const auto read = [&](std::int32_t number) {
    if (static_cast<std::uint64_t>(number) > records) {
      std::fill(record.bytes().begin(), record.bytes().end(), 0);
      return true;
    }
    failure = file->Read(number, record.bytes());
    return failure.ok();
  };
  const std::size_t record_index = static_cast<std::size_t>(
      std::find_if(columns.begin(), columns.end(),
                   [](const Column& c) { return c.kind == Column::Kind::kRecord; }) -
      columns.begin());

  std::map<std::int32_t, int> named;  // a record written over, and the row that names it
  std::int32_t next_free = 1;
  for (const Row& row : rows) {
    Planned planned{row.number, 0, row.target.has_value(), {}};
    if (row.target) {
      const std::int32_t number = *row.target;
      const std::string where =
          Where(row.number, record_index, columns) + ": record " + std::to_string(number);
      if (const auto [earlier, fresh] = named.emplace(number, row.number); !fresh) {
        problems.Add(where + " is named by row " + std::to_string(earlier->second) + " too");
        continue;
      }
      if (static_cast<std::uint64_t>(number) > records) {
        problems.Add(where + " lies past the end of " + names.records + ", which holds " +
                     std::to_string(records) + (records == 1 ? " record" : " records"));
        continue;
      }
      if (!read(number)) {
        return failure;
      }
      if (record.IsEmpty()) {
        problems.Add(where + " is empty: only a stored record is written over");
        continue;
      }
      planned.number = number;
    } else {
      // The first empty record, as the programs' free-record search finds
      // it; the places taken by earlier rows are passed over.
      for (;; ++next_free) {
        if (next_free > kLastRecord) {
          problems.Add("row " + std::to_string(row.number) + ": no empty record is left for it (" +
                       names.records + " has room for records 1 to " + std::to_string(kLastRecord) +
                       ")");
          break;
        }
        if (!read(next_free)) {
          return failure;
        }
        if (record.IsEmpty()) {
          break;
        }
      }
      if (next_free > kLastRecord) {
        continue;
      }
      planned.number = next_free++;
      std::fill(record.bytes().begin(), record.bytes().end(), 0);
    }
    const std::vector<std::uint8_t> old(record.bytes().begin(), record.bytes().end());
    for (int field = 1; field <= layout.field_count(); ++field) {
      const auto& value = row.values[static_cast<std::size_t>(field - 1)];
      if (value || !planned.over_old) {
        record.SetField(field, value.value_or(""));
      }
    }
    // The code page has no character for a zero byte, so no row reads as
    // empty; this keeps a row that would from being stored where the
    // lookup could never find it.
    if (record.IsEmpty()) {
      problems.Add("row " + std::to_string(row.number) + ": it would store as an empty record");
      continue;
    }
    if (planned.over_old && std::equal(old.begin(), old.end(), record.bytes().begin())) {
      unchanged.push_back(planned.number);
      continue;
    }
    planned.bytes.assign(record.bytes().begin(), record.bytes().end());
    plan.push_back(std::move(planned));
  }
  return Status::Ok();
}

// "3 records", "1 record".
std::string Count(std::size_t n, const char* thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// What the stored records are: "2 records added (7 and 8), 1 changed in
// place (3)"; `would` for a dry run.
std::string WhatWent(const std::vector<Planned>& plan, std::size_t done, bool would) {
  std::vector<std::int32_t> added, changed;
  for (std::size_t k = 0; k < done; ++k) {
    (plan[k].over_old ? changed : added).push_back(plan[k].number);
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

}  // namespace

Imported ImportRecords(Files& files, const RecordFiles& names, const RecordLayout& layout,
                       std::string_view csv, const ImportOptions& options) {
  auto rows = ReadCsv(csv);
  Problems problems;
  if (!rows.ok()) {
    problems.Add(rows.status().message());
    return problems.Refusal(names);
  }
  if (rows.value().empty()) {
    problems.Add("the CSV holds no rows, not even the first one naming the columns");
    return problems.Refusal(names);
  }
  const std::vector<Column> columns = ReadHeader(rows.value(), names, layout, problems);
  if (problems.any()) {
    return problems.Refusal(names);
  }
  int passed_over = 0;
  int cut = 0;
  const std::vector<Row> checked =
      ReadRows(rows.value(), columns, layout, options, problems, passed_over, cut);
  if (problems.any()) {
    return problems.Refusal(names);
  }

  const bool dry_run = options.writing == Writing::kDryRun;
  const auto failed = [&](const Status& status) {
    return Imported{Imported::Outcome::kFailed,
                    {status.message(), "Nothing was stored in " + names.records + "."}};
  };
  // A dry run makes no file and puts nothing back: it only reads.
  std::unique_ptr<RecordFile> file;
  std::optional<RecordLock> lock;
  auto exists = files.Exists(names.records);
  if (!exists.ok()) {
    return failed(exists.status());
  }
  if (!dry_run || exists.value()) {
    auto opened =
        dry_run ? files.Open(names.records, names.record_length) : OpenRecordFile(files, names);
    if (!opened.ok()) {
      return failed(opened.status());
    }
    file = std::move(opened.value());
    if (!dry_run || file->writable()) {
      auto taken = dry_run ? RecordLock::Take(*file) : LockForStoring(files, *file, names);
      if (!taken.ok()) {
        return failed(taken.status());
      }
      lock.emplace(std::move(taken.value()));
    }
  }
  std::vector<Planned> plan;
  std::vector<std::int32_t> unchanged;
  if (Status read = Plan(file.get(), names, layout, checked, columns, problems, plan, unchanged);
      !read.ok()) {
    return failed(read);
  }
  if (problems.any()) {
    return problems.Refusal(names);
  }

  std::vector<std::string> notes;
  if (!unchanged.empty()) {
    notes.push_back(Count(unchanged.size(), "record") + " left as " +
                    (unchanged.size() == 1 ? "it was (" : "they were (") + NumberList(unchanged) +
                    "): " + (unchanged.size() == 1 ? "its row holds" : "their rows hold") +
                    " nothing new.");
  }
  if (cut > 0) {
    notes.push_back(Count(static_cast<std::size_t>(cut), "value") + " cut at the width of " +
                    (cut == 1 ? "its" : "their") + " field.");
  }
  if (passed_over > 0) {
    notes.push_back(Count(static_cast<std::size_t>(passed_over), "empty row") + " passed over.");
  }
  const auto summary = [&](std::string first) {
    Imported imported{Imported::Outcome::kStored, {std::move(first)}};
    imported.lines.insert(imported.lines.end(), notes.begin(), notes.end());
    return imported;
  };
  if (plan.empty()) {
    return summary(names.records + ": nothing to store; it is as it was.");
  }
  if (dry_run) {
    return summary(names.records + ": " + WhatWent(plan, plan.size(), true) +
                   "; nothing was written (a dry run).");
  }
  for (std::size_t k = 0; k < plan.size(); ++k) {
    const Planned& p = plan[k];
    const Status stored = p.over_old ? ReplaceRecord(files, *file, names, p.number, p.bytes)
                                     : WriteNewRecord(files, *file, names, p.number, p.bytes);
    if (stored.ok()) {
      continue;
    }
    Imported partly{Imported::Outcome::kFailed,
                    {"row " + std::to_string(p.row) + ": " + stored.message()}};
    if (k == 0) {
      partly.lines.push_back("Nothing was stored in " + names.records + ".");
    } else {
      partly.lines.push_back(names.records + " keeps the " + Count(k, "row") +
                             " stored before it: " + WhatWent(plan, k, false) + ".");
    }
    partly.lines.push_back("Row " + std::to_string(p.row) + " and the " +
                           Count(plan.size() - k - 1, "row") +
                           " after it were not stored; every record is whole. Import those rows "
                           "again once the cause is put right.");
    return partly;
  }
  return summary(names.records + ": " + WhatWent(plan, plan.size(), false) + ".");
}

}  // namespace klas
