/*
 * Measures the file once, turns its size into a count of records for the visitor's Begin, then
 * goes up through the numbers and hands over bytes, holes or unreadable numbers. RecordBlocks does
 * the reading and finds the holes, and the first failure TRY meets, from the file or the visitor,
 * ends the walk.
 */
#include "store/record_walk.h"

#include <algorithm>
#include <cassert>
#include <string>

#include "store/record_blocks.h"
#include "text/escape.h"

namespace klas {

Result<WalkedFile> WalkRecords(RecordFile& file, const RecordFiles& names, RecordVisitor& visitor,
                               std::int32_t last) {
  assert(names.record_length > 0);
  const std::uint64_t size = TRY(file.Size());
  const auto length = static_cast<std::uint64_t>(names.record_length);
  // Rounded up, so that a last record cut short counts: 250 bytes at length 100 make 3 records.
  const std::uint64_t records = (size + length - 1) / length;
  if (records > static_cast<std::uint64_t>(INT32_MAX)) {
    return Status::Error(Escaped(names.records) +
                             " is too long to be a record file: " + std::to_string(size) + " bytes",
                         Cause::kDamaged);
  }
  const WalkedFile walked{size, static_cast<std::int32_t>(records)};
  TRY(visitor.Begin(walked));
  const std::int32_t end = std::min(walked.records, last);
  RecordBlocks blocks(file, names.record_length);
  // Counted wider than a record number, so that a file of INT32_MAX records
  // ends the walk rather than the count.
  for (std::int64_t n = 1; n <= end; ++n) {
    auto number = static_cast<std::int32_t>(n);
    const std::int32_t written = TRY(blocks.FirstWritten(number));
    // With `number` 3 and `end` 10, a `written` of 8 reports the hole 3 to 7 and goes on to read
    // record 8 in this same turn; a `written` of 11 reports 3 to 10 and stops.
    if (written > number) {
      TRY(visitor.Hole(number, std::min(written - 1, end)));
      if (written > end) {
        break;
      }
      number = written;
      n = written;
    }
    const std::span<const std::uint8_t> bytes = TRY(blocks.Record(number));
    if (bytes.empty()) {
      TRY(visitor.Unreadable(number));
      continue;
    }
    assert(bytes.size() == length);
    TRY(visitor.Record(number, bytes));
  }
  return walked;
}

}  // namespace klas
