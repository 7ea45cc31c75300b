// Storing into a record file so that no record is ever lost, torn or doubled:
// a failure at any step, a kill or a power cut leaves each record either as
// it was or wholly new.
//
// A new record goes into an empty record in two steps: everything but its
// first four bytes, which stay those of an empty record, then, once that is
// on disk, the first four bytes. Until the second step is on disk the record
// reads as empty (the empty test reads the first four bytes), so a search
// never takes a half-written record for a student's. A record whose first
// four bytes cross a sector boundary, where a power cut could write part of
// them, is written as a change of the empty record instead.
//
// A change writes over an occupied record; its old bytes go first into the
// undo file beside the record file, and the undo file goes once the change is
// on disk. A program that opens the record file and finds an undo file puts
// the old record back: the change was cut short.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/status.h"
#include "platform/system.h"
#include "store/record_files.h"

namespace klas {

// Holds a record file's exclusive lock and lets go of it when it ends.
class [[nodiscard]] RecordLock {
 public:
  // Takes the lock of `file`, named `name`. While another program holds it,
  // `waiter` (when given) is asked in turn, and may give up: the lock then
  // fails with Cause::kLocked. Without one the lock is simply waited for.
  static Result<RecordLock> Take(RecordFile& file, const std::string& name,
                                 LockWaiter* waiter = nullptr);
  RecordLock(RecordLock&& other) noexcept : file_(other.file_) { other.file_ = nullptr; }
  RecordLock& operator=(RecordLock&&) = delete;
  ~RecordLock() {
    if (file_ != nullptr) {
      file_->Unlock();
    }
  }

 private:
  explicit RecordLock(RecordFile& file) : file_(&file) {}
  RecordFile* file_;
};

// Opens the record file for reading and, where it may be changed, for
// storing. A change cut short is put back first; an undo file that is not
// one a change of this file could have left is left alone, the record file
// is not touched, and the files' notices say why. Where the file may only be
// read, nothing can be put back; it is read as it stands. So it is where the
// undo file cannot be used (one left by another user the teacher may not
// read): storing then fails with the reason until it can.
Result<std::unique_ptr<RecordFile>> OpenRecordFile(Files& files, const RecordFiles& names);

// A record file opened by its name for a store, its lock held.
struct StoringFile {
  std::unique_ptr<RecordFile> file;
  RecordLock lock;  // on `file`, let go of before it closes
};

// Opens the record file by its name and takes the lock that storing holds
// from its search until the record is on disk. The file is the one the
// folder names once the lock is held: a file renamed over it meanwhile is
// opened afresh. A change cut short is put back first.
Result<StoringFile> OpenForStoring(Files& files, const RecordFiles& names);

// A record file opened by its name to be read whole (a check, a report, a
// dry run), with its lock held where it may be changed, so that no store is
// half done while it is read. The file is the one the folder names once the
// lock is held. Nothing is put back or written: a change cut short is for
// JudgeUndo (store/undo_file.h) to tell of.
struct ReadingFile {
  std::unique_ptr<RecordFile> file;
  std::optional<RecordLock> lock;  // on `file`, let go of before it closes
};
Result<ReadingFile> OpenForReading(Files& files, const RecordFiles& names);

// The lock, where the file may be changed, so that no store is half done
// while the file is read; a file that may only be read is read without it.
Result<std::optional<RecordLock>> LockIfWritable(RecordFile& file, const std::string& name,
                                                 LockWaiter* waiter = nullptr);

// Takes the lock that storing holds from its search until the record is on
// disk, and puts back a change that was cut short.
Result<RecordLock> LockForStoring(Files& files, RecordFile& file, const RecordFiles& names);

// The number of the first empty record among 1 to `last`, whose bytes are
// left in `record`; none when every one of them is occupied. A record the
// disk fails to read is passed over as an occupied one, and its number added
// to `unreadable` when given.
Result<std::optional<std::int32_t>> FindEmptyRecord(
    RecordFile& file, std::span<std::uint8_t> record, std::int32_t last,
    std::vector<std::int32_t>* unreadable = nullptr);

// Writes `record` into the empty record `number`; the lock is held. On
// success it is on disk, and so is the file's name when the file was empty
// (it may have been made for it). On failure the file is as it was: a grown
// file is cut back, the record gets its old bytes again. At any moment of a
// crash record `number` reads as empty or as `record`, and no other record
// changes.
Status WriteNewRecord(Files& files, RecordFile& file, const RecordFiles& names, std::int32_t number,
                      std::span<const std::uint8_t> record);

// A record to be written into an empty record.
struct NewRecord {
  std::int32_t number;
  std::span<const std::uint8_t> bytes;
};

// Writes each of `records` (in rising order of number, each into an empty
// record) as WriteNewRecord writes one, with the same guarantees for each,
// but together: everything but the records' first four bytes, one sync, then
// the first four bytes of all of them, one more sync. A record whose first
// four bytes cross a sector boundary is written on its own, in its place in
// the order, so that however the store is cut short the records it leaves
// stored come before every one it leaves empty. On failure each record not on
// disk whole is put back empty, and `stored` says which of `records` are on
// disk; the lock is held throughout.
Status WriteNewRecords(Files& files, RecordFile& file, const RecordFiles& names,
                       std::span<const NewRecord> records, std::vector<bool>& stored);

// Writes `record` over record `number`; the lock is held. On success it is on
// disk. On failure the old record is on disk again, or the undo file still
// keeps it for the next program that opens the file. After a crash the next
// opening finds the old record or the new one, never a mixture.
Status ReplaceRecord(Files& files, RecordFile& file, const RecordFiles& names, std::int32_t number,
                     std::span<const std::uint8_t> record);

}  // namespace klas
