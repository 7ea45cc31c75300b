// CSV rows stored as records: every row checked first, under the record
// file's lock, then each stored through the crash-safe store.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/csv.h"
#include "platform/system.h"
#include "store/record.h"
#include "store/record_store.h"
#include "text/code_page.h"

namespace klas {

// What a value longer than its field does: refuses the import, or is cut at
// the field's width as the programs' forms cut it. A value that looks like a
// date, a number or a percentage is never cut: cut, it would mean another.
enum class LongValues { kRefuse, kCut };
// What a row with a record number does to a record holding other values:
// refuses the import, or is written over it.
enum class RecordNumbers { kKeep, kReplace };
// Whether the checked rows are stored or only checked.
enum class Writing { kStore, kDryRun };
// What a row's fingerprint does when it writes over a record: merges the
// row with a change made since the export, or refuses it, or is not looked
// at.
enum class Fingerprints { kCheck, kIgnore };

struct ImportOptions {
  LongValues long_values = LongValues::kRefuse;
  RecordNumbers numbers = RecordNumbers::kKeep;
  Writing writing = Writing::kStore;
  Fingerprints fingerprints = Fingerprints::kCheck;
  // The character between cells, one of kCsvSeparators; none: the one that
  // makes the first row name the most columns (a comma when none names
  // more).
  std::optional<char> separator = std::nullopt;
  // The character set of the CSV, as iconv names it; none: UTF-8.
  std::optional<std::string> encoding = std::nullopt;
  // The code page of the folder's records, which the CSV's UTF-8 is stored
  // in (platform/code_page_setting.h).
  const CodePage* code_page = &CodePage::Pc437();
};

struct Imported {
  enum class Outcome {
    kStored,   // every row stored (or, on a dry run, every row would be)
    kRefused,  // a row cannot be stored: nothing was written
    kFailed,   // the CSV or the record file failed: before any row, or part way
  };
  Outcome outcome;
  // What to tell the teacher, line by line: how many records went where, the
  // rows refused and why, or what failed and what was stored before it.
  // Text from the CSV in it is escaped.
  std::vector<std::string> lines;
};

// Feeds the CSV to `reader` piece by piece; a failure of its own (the file
// cannot be read) or the reader's.
using CsvSource = std::function<Status(CsvReader& reader)>;

// Stores the rows the CSV of `source` holds in the record file `names` of
// `files`, laid out as `layout`. The first row names the columns: the
// fields' names as `layout` has them (capitals and small letters alike,
// blanks around them passed over) and, in any place, "Record" for the
// record's number. A field whose column is missing is stored blank in a new
// record and keeps its value in a record written over. Rows whose cells are
// all empty are passed over, and so is a row that is already stored: one
// whose record number names a record holding its values, or, without a
// number, one equal to a stored record in every field. Each other row goes,
// in order, into the first empty record, or, with a number naming an
// occupied record, over that record when RecordNumbers::kReplace allows it
// (it is refused otherwise). A row written over a record that carries the
// fingerprint an export gave it ("Fingerprint", in any place), when the
// record changed since and unless Fingerprints::kIgnore, is passed over
// where it still holds what was exported (the record keeps its newer
// values); else it is merged field by field with the newer change, the
// record as exported being the version of it in the history that has the
// fingerprint (a field changed both ways, or a record given another name
// since, refuses it), and refused where the history holds no such version.
// A row without a fingerprint is compared field by field. Every problem of every row is told at
// once, in row order. The lock is held from the first look at the file until the last row is on
// disk, so a program storing meanwhile waits and then takes a place of its own. At most
// kLastRecordNumber rows are read; a CSV with more fails.
Imported ImportRecords(Files& files, const RecordFiles& names, const RecordLayout& layout,
                       const CsvSource& source, const ImportOptions& options);

// Hands each row of a sheet to `row`, in order; a failure of its own (the
// workbook cannot be read) or the row's.
using RowSource = std::function<Status(const std::function<Status(CsvRow&)>& row)>;

// The same for the rows of the sheet of `source`, a workbook's: its cells
// are text as the spreadsheet shows it, and a date cell is refused in a
// field that holds no date. A sheet that cannot be read whole stores
// nothing.
Imported ImportSheet(Files& files, const RecordFiles& names, const RecordLayout& layout,
                     const RowSource& source, const ImportOptions& options);

// The same for the CSV `csv`.
Imported ImportRecords(Files& files, const RecordFiles& names, const RecordLayout& layout,
                       std::string_view csv, const ImportOptions& options);

}  // namespace klas
