// A record file as CSV: every occupied record, one row each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/status.h"
#include "platform/system.h"
#include "store/record.h"
#include "store/record_store.h"

namespace klas {

// What an export made: the CSV text and how many records it holds.
struct Exported {
  std::string csv;
  int records = 0;
  std::vector<std::int32_t> unreadable;  // the records the disk failed to read, left out
};

// The CSV of `file`: a header row ("Record", then the fields' names in
// record order), then one row per occupied record in record order, its
// number first and each field as UTF-8 without its trailing blanks. Empty
// records are left out, those past the first empty one included, and so are
// records the disk fails to read.
Result<Exported> ExportRecords(RecordFile& file, const RecordLayout& layout);

// The same for the existing record file `names` of `files`, opened as a
// lookup opens it (a change cut short is put back first) and read under its
// lock, so that a record being stored meanwhile is read whole or not at all.
Result<Exported> ExportRecordFile(Files& files, const RecordFiles& names,
                                  const RecordLayout& layout);

// The name of the first column, the record's number.
inline constexpr char kRecordColumn[] = "Record";

}  // namespace klas
