#include "report/find.h"

#include <algorithm>
#include <cassert>
#include <map>
#include <tuple>

#include "assign/program.h"
#include "exam/program.h"
#include "report/report.h"
#include "report/stored_records.h"
#include "text/utf8.h"

namespace klas {
namespace {

// A text typed in UTF-8 as names are compared: each character as the code
// page `cp` holds it, then without case or accents. A character the code
// page lacks stays as it is typed, and so matches no name.
std::string Folded(const std::string& typed, const CodePage& cp) {
  std::string stored;
  for (std::string_view rest = typed; !rest.empty();) {
    const Utf8Char c = FirstUtf8(rest);
    const std::size_t length = std::max<std::size_t>(1, c.length);
    const std::optional<std::uint8_t> byte =
        c.kind == Utf8Char::Kind::kChar ? cp.ByteOf(c.code) : std::nullopt;
    if (byte) {
      stored += static_cast<char>(*byte);
    } else {
      stored += rest.substr(0, length);
    }
    rest.remove_prefix(std::min(length, rest.size()));
  }
  return OrderKey(stored, cp);
}

// The request with its texts folded once, and the code page the records'
// texts are read in.
struct Wanted {
  std::optional<std::string> text, klass, lesson;
  std::optional<double> grade_below, score_below;
  const CodePage& cp;

  bool Filters() const { return lesson || grade_below || score_below; }
  bool Holds(const std::string& stored, const std::optional<std::string>& folded_part) const {
    return !folded_part || OrderKey(Trimmed(stored), cp).find(*folded_part) != std::string::npos;
  }
};

Wanted WantedOf(const FindRequest& request) {
  assert(request.code_page != nullptr);
  const CodePage& cp = *request.code_page;
  const auto fold = [&cp](const std::optional<std::string>& text) {
    return text ? std::optional<std::string>(Folded(*text, cp)) : std::nullopt;
  };
  return {fold(request.text),  fold(request.klass), fold(request.lesson),
          request.grade_below, request.score_below, cp};
}

// The lessons of a sheet that the filters ask for, "SUMS: 3; MAPS: 2"; none
// when no lesson matches.
std::optional<std::string> SheetMatch(const RecordBuffer& sheet, const Wanted& wanted) {
  namespace f = sheet_fields;
  std::string matched;
  for (int lesson = 1; lesson <= f::kLessons; ++lesson) {
    const std::string name = Trimmed(sheet.Field(f::Lesson(lesson)));
    const std::string grade = Trimmed(sheet.Field(f::Grade(lesson)));
    if ((name.empty() && grade.empty()) || !wanted.Holds(name, wanted.lesson)) {
      continue;
    }
    if (wanted.grade_below) {
      const std::optional<double> number = NumberOf(grade);
      if (!number || *number >= *wanted.grade_below) {
        continue;
      }
    }
    matched += (matched.empty() ? "" : "; ") + wanted.cp.ToUtf8(name) + ":" +
               (grade.empty() ? "" : " " + wanted.cp.ToUtf8(grade));
  }
  return matched.empty() ? std::nullopt : std::optional<std::string>(matched);
}

// A test that the filters ask for, "PLANTS: 55"; none when it is not one.
std::optional<std::string> TestMatch(const RecordBuffer& test, const Wanted& wanted) {
  namespace f = test_fields;
  const std::string subject = Trimmed(test.Field(f::kSubject));
  const std::string score = Trimmed(test.Field(f::kScore));
  if (!wanted.Holds(subject, wanted.lesson)) {
    return std::nullopt;
  }
  if (wanted.score_below) {
    const std::optional<double> number = NumberOf(score);
    if (!number || *number >= *wanted.score_below) {
      return std::nullopt;
    }
  }
  return wanted.cp.ToUtf8(subject) + ":" + (score.empty() ? "" : " " + wanted.cp.ToUtf8(score));
}

struct Fields {
  int name, klass;
};

Fields FieldsOf(RecordKind kind) {
  return kind == RecordKind::kSheets ? Fields{sheet_fields::kName, sheet_fields::kClass}
                                     : Fields{test_fields::kName, test_fields::kClass};
}

// Rows in name order (capitals and small letters, accented letters and
// their base letter alike), then class, then record. `keyed` holds each
// row's name key and class, read in code page `cp`.
void Order(std::vector<std::tuple<std::string, std::string, FoundRow>>& keyed,
           std::vector<FoundRow>& rows, const CodePage& cp) {
  std::stable_sort(keyed.begin(), keyed.end(), [&cp](const auto& a, const auto& b) {
    if (std::get<0>(a) != std::get<0>(b)) {
      return std::get<0>(a) < std::get<0>(b);
    }
    if (std::get<1>(a) != std::get<1>(b)) {
      return NameBeforeIn(std::get<1>(a), std::get<1>(b), cp);
    }
    return std::get<2>(a).record < std::get<2>(b).record;
  });
  for (auto& entry : keyed) {
    rows.push_back(std::move(std::get<2>(entry)));
  }
}

Found FindIn(const std::vector<StoredRecord>& records, RecordKind kind,
             const FindRequest& request) {
  const Wanted wanted = WantedOf(request);
  const Fields fields = FieldsOf(kind);
  Found found;
  found.students = !wanted.text && !wanted.Filters();
  std::vector<std::tuple<std::string, std::string, FoundRow>> keyed;
  // The list's rows by student and class, and how many records each has.
  std::map<std::pair<std::string, std::string>, std::size_t> listed;
  std::vector<std::size_t> counts;
  for (const StoredRecord& record : records) {
    assert(record.number >= 1);
    const std::string name = Trimmed(record.buffer.Field(fields.name));
    const std::string klass = Trimmed(record.buffer.Field(fields.klass));
    if ((wanted.klass && OrderKey(klass, wanted.cp) != *wanted.klass) ||
        !wanted.Holds(name, wanted.text)) {
      continue;
    }
    std::optional<std::string> matched = std::string();
    if (wanted.Filters()) {
      matched = kind == RecordKind::kSheets ? SheetMatch(record.buffer, wanted)
                                            : TestMatch(record.buffer, wanted);
    }
    if (!matched) {
      continue;
    }
    if (found.students) {
      const auto [at, added] = listed.emplace(std::pair(name, klass), keyed.size());
      if (!added) {
        ++counts[at->second];
        continue;
      }
      counts.push_back(1);
    }
    keyed.emplace_back(OrderKey(name, wanted.cp), klass,
                       FoundRow{record.number, wanted.cp.ToUtf8(name), wanted.cp.ToUtf8(klass),
                                std::move(*matched)});
  }
  if (found.students) {
    const char* const noun = kind == RecordKind::kSheets ? "sheet" : "test record";
    assert(counts.size() == keyed.size());
    for (std::size_t k = 0; k < keyed.size(); ++k) {
      std::get<2>(keyed[k]).matched =
          std::to_string(counts[k]) + " " + noun + (counts[k] == 1 ? "" : "s");
    }
  }
  Order(keyed, found.rows, wanted.cp);
  return found;
}

// The cells of each row as they are shown, the header first.
std::vector<std::vector<std::string>> Cells(const Found& found) {
  std::vector<std::vector<std::string>> cells = {
      {"Record", "Student", "Class", found.students ? "Records" : "Matched"}};
  for (const FoundRow& row : found.rows) {
    cells.push_back({std::to_string(row.record), row.name.empty() ? "(no name)" : row.name,
                     row.klass.empty() ? "(no class)" : row.klass, row.matched});
  }
  return cells;
}

// The characters of a UTF-8 text, each a place on a terminal.
std::size_t Places(std::string_view text) {
  std::size_t places = 0;
  for (const char c : text) {
    places += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }
  return places;
}

// A CSV cell: quoted where it must be, and a leading =, +, - or @ that a
// spreadsheet would take for a formula written with a ' before it.
std::string CsvCell(const std::string& text) {
  std::string cell = text;
  if (!cell.empty() && std::string_view("=+-@").find(cell.front()) != std::string_view::npos) {
    cell.insert(0, 1, '\'');
  }
  if (cell.find_first_of(",\"\r\n") == std::string::npos) {
    return cell;
  }
  std::string quoted = "\"";
  for (const char c : cell) {
    quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  }
  return quoted + "\"";
}

}  // namespace

Found FindInBytes(const std::vector<std::uint8_t>& bytes, RecordKind kind,
                  const FindRequest& request) {
  return FindIn(Occupied(bytes, ProgramOf(kind).layout), kind, request);
}

Result<Found> FindRecords(Files& files, const RecordFiles& names, RecordKind kind,
                          const FindRequest& request) {
  ReadRecords read = TRY(ReadStoredRecords(files, names, ProgramOf(kind).layout));
  Found found = FindIn(read.records, kind, request);
  found.unreadable = std::move(read.unreadable);
  return found;
}

std::string FoundText(const Found& found) {
  const std::vector<std::vector<std::string>> cells = Cells(found);
  std::vector<std::size_t> widths(cells[0].size(), 0);
  for (const auto& row : cells) {
    assert(row.size() == widths.size());
    for (std::size_t c = 0; c < row.size(); ++c) {
      widths[c] = std::max(widths[c], Places(row[c]));
    }
  }
  std::string text;
  for (const auto& row : cells) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      // The record number stands at the right of its column.
      const std::string pad(widths[c] - Places(row[c]), ' ');
      line += (c == 0 ? "" : "  ") + (c == 0 ? pad + row[c] : row[c] + pad);
    }
    line.erase(line.find_last_not_of(' ') + 1);
    text += line + "\n";
  }
  return text;
}

std::string FoundCsv(const Found& found) {
  std::string csv = "\xEF\xBB\xBF";
  for (const auto& row : Cells(found)) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      csv += (c == 0 ? "" : ",") + CsvCell(row[c]);
    }
    csv += "\r\n";
  }
  return csv;
}

}  // namespace klas
