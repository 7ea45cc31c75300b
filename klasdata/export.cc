/*
 * Turns a record file into CSV text held in memory, along with the numbers of the records the disk
 * could not read. ExportRecordFile opens the file, takes the lock and hands over to ExportRecords,
 * which measures the file, writes the header row and then walks the records by number.
 * ExportRecords takes no lock itself, so a caller that needs one must already hold it.
 */
#include "klasdata/export.h"

#include <optional>
#include <vector>

#include "klasdata/csv.h"
#include "text/cp437.h"

namespace klas {

namespace {

// A field's text without its trailing blanks; a zero byte shows as a blank
// on the screen and counts as one.
std::string_view Trimmed(std::string_view field) {
  // The explicit length 2 keeps the zero byte in the set; a plain literal would end before it.
  const std::size_t last = field.find_last_not_of(std::string_view(" \0", 2));
  return field.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

}  // namespace

Result<Exported> ExportRecords(RecordFile& file, const RecordLayout& layout) {
  auto size = file.Size();
  if (!size.ok()) {
    return size.status();
  }
  const std::uint64_t length = static_cast<std::uint64_t>(layout.length());
  // A last record cut short is read with zero bytes for its missing end.
  const std::uint64_t records = (size.value() + length - 1) / length;
  Exported exported;
  exported.csv = kRecordColumn;
  for (int field = 1; field <= layout.field_count(); ++field) {
    exported.csv += ',';
    exported.csv += CsvCell(layout.name(field));
  }
  exported.csv += kCsvLineEnd;
  RecordBuffer record(layout);
  for (std::uint64_t number = 1; number <= records; ++number) {
    if (Status read = file.Read(static_cast<std::int32_t>(number), record.bytes()); !read.ok()) {
      // A disk error costs one record; a failure of another cause ends the export without a CSV.
      if (read.cause() != Cause::kDiskError) {
        return read;
      }
      exported.unreadable.push_back(static_cast<std::int32_t>(number));
      continue;
    }
    if (record.IsEmpty()) {
      continue;
    }
    // The number is the record's place in the file, so gaps show where records were passed over.
    exported.csv += std::to_string(number);
    for (int field = 1; field <= layout.field_count(); ++field) {
      exported.csv += ',';
      exported.csv += CsvCell(ToUtf8(Trimmed(record.Field(field))));
    }
    exported.csv += kCsvLineEnd;
    ++exported.records;
  }
  return exported;
}

Result<Exported> ExportRecordFile(Files& files, const RecordFiles& names,
                                  const RecordLayout& layout) {
  auto opened = OpenRecordFile(files, names);
  if (!opened.ok()) {
    return opened.status();
  }
  RecordFile& file = *opened.value();
  auto lock = LockIfWritable(file);
  if (!lock.ok()) {
    return lock.status();
  }
  return ExportRecords(file, layout);
}

}  // namespace klas
