// CSV rows stored as records: every row checked first, under the record
// file's lock, then each stored through the crash-safe store.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"
#include "store/record.h"
#include "store/record_store.h"

namespace klas {

// What a value longer than its field does: refuses the import, or is cut at
// the field's width as the programs' forms cut it.
enum class LongValues { kRefuse, kCut };
// What the record-number column does: nothing, or names the record a row is
// written over.
enum class RecordNumbers { kIgnore, kReplace };
// Whether the checked rows are stored or only checked.
enum class Writing { kStore, kDryRun };

struct ImportOptions {
  LongValues long_values = LongValues::kRefuse;
  RecordNumbers numbers = RecordNumbers::kIgnore;
  Writing writing = Writing::kStore;
};

struct Imported {
  enum class Outcome {
    kStored,   // every row stored (or, on a dry run, every row would be)
    kRefused,  // a row cannot be stored: nothing was written
    kFailed,   // the record file failed: before any row, or part way
  };
  Outcome outcome;
  // What to tell the teacher, line by line: how many records went where, the
  // rows refused and why, or what failed and what was stored before it.
  std::vector<std::string> lines;
};

// Stores the rows of `csv` in the record file `names` of `files`, laid out
// as `layout`. The first row names the columns: the fields' names as
// `layout` has them (capitals and small letters alike, blanks around them
// passed over) and, in any place, "Record" for the record's number. A field
// whose column is missing is stored blank in a new record and keeps its
// value in a record written over. Rows whose cells are all empty are passed
// over. Each other row goes, in order, into the first empty record, or with
// RecordNumbers::kReplace and a number in its record column over that
// record, which must be occupied. The lock is held from the first look at
// the file until the last row is on disk, so a program storing meanwhile
// waits and then takes a place of its own.
Imported ImportRecords(Files& files, const RecordFiles& names, const RecordLayout& layout,
                       std::string_view csv, const ImportOptions& options);

}  // namespace klas
