// One walk over every record of a record file, for the commands that look at
// all of them (the check, an export, an import's plan, a report), so that
// each meets holes, unreadable records and a length cut short alike.
#pragma once

#include <cstdint>
#include <span>

#include "platform/status.h"
#include "platform/system.h"
#include "store/record_files.h"

namespace klas {

// What the walk found the file to be.
struct WalkedFile {
  std::uint64_t size = 0;    // in bytes
  std::int32_t records = 0;  // whole or cut short
};

// What a walk meets, record by record in rising order of number.
class RecordVisitor {
 public:
  virtual ~RecordVisitor() = default;

  // The file measured, before its first record.
  [[nodiscard]] virtual Status Begin(const WalkedFile&) { return Status::Ok(); }

  // Record `number` holds `bytes`, a whole record's length of them: the last
  // record of a file whose length is not a whole number of records reads
  // with zero bytes for its missing end.
  [[nodiscard]] virtual Status Record(std::int32_t number, std::span<const std::uint8_t> bytes) = 0;

  // Records `first` to `last` lie in a hole of a sparse file: each reads as
  // zero bytes, empty and sound. They are passed over unread.
  [[nodiscard]] virtual Status Hole(std::int32_t first, std::int32_t last) = 0;

  // The disk failed to read record `number`. The walk goes on: a bad place
  // costs only the records in it.
  [[nodiscard]] virtual Status Unreadable(std::int32_t number) = 0;
};

// Walks the records of `file`, named by `names`, from the first to the last
// it holds or to `last`, whichever comes first. Fails when the file fails
// other than by a record the disk cannot read, when the visitor fails, or
// when the file holds more records than a record number counts.
Result<WalkedFile> WalkRecords(RecordFile& file, const RecordFiles& names, RecordVisitor& visitor,
                               std::int32_t last = INT32_MAX);

}  // namespace klas
