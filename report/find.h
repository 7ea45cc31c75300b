// Finding students: the records whose name holds a part typed in any case
// and without accents, narrowed by class, lesson, grade or score; or every
// student of a file or class once each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "exchange/record_kind.h"
#include "platform/status.h"
#include "platform/system.h"
#include "store/record_store.h"
#include "text/code_page.h"

namespace klas {

// What to find. The texts are UTF-8 as typed; each is compared without
// regard to case or accents (å as a, é as e, ø as o) in the records' code page.
struct FindRequest {
  std::optional<std::string> text;    // a part of the student's name
  std::optional<std::string> klass;   // the whole class
  std::optional<std::string> lesson;  // a part of a lesson's name (sheets) or the subject (tests)
  std::optional<double> grade_below;  // sheets: a lesson's grade, a number below this
  std::optional<double> score_below;  // tests: the score, a number below this
  // The code page of the folder's records (platform/code_page_setting.h).
  const CodePage* code_page = &CodePage::Pc437();
};

// One line of what was found, as UTF-8: a record, or a student of the list.
struct FoundRow {
  std::int32_t record = 0;  // the record; in the list, the student's first
  std::string name;
  std::string klass;
  std::string matched;  // what matched besides the name: "SUMS: 3", "PLANTS: 55"; in the list,
                        // how many records the student has
};

struct Found {
  // True for the list of students (nothing asked but perhaps a class): each
  // student of a class once.
  bool students = false;
  std::vector<FoundRow> rows;            // in name order, then class, then record
  std::vector<std::int32_t> unreadable;  // records the disk failed to read, left out
};

// Reads the existing record file `names` of `files` under its lock, as the
// report does, and finds what `request` asks for.
Result<Found> FindRecords(Files& files, const RecordFiles& names, RecordKind kind,
                          const FindRequest& request);

// The same over the bytes of a record file already read.
Found FindInBytes(const std::vector<std::uint8_t>& bytes, RecordKind kind,
                  const FindRequest& request);

// What was found as a table for a terminal: a header, then a line a row.
std::string FoundText(const Found& found);

// What was found as CSV (RFC 4180, CR LF, UTF-8 with a byte-order mark).
std::string FoundCsv(const Found& found);

}  // namespace klas
