// Storing into a record file so that no record is ever lost, torn or doubled:
// a failure at any step, a kill or a power cut leaves each record either as
// it was or wholly new, and a store of many records all of them or none.
//
// Every store appends a batch to the record file's history first (the time,
// the user, the program, each record's bytes before and after; see
// store/history.h) and waits until it is on disk; then it writes the records
// and waits for them; then it writes the batch's end. A program that opens
// the record file and finds a batch without its end judges it by the records:
// where each holds its bytes after, only the end was lost; else the store was
// cut short, and every record gets its bytes before back. A store that fails
// undoes itself at once the same way.
//
// A new record goes into an empty record with its first four bytes, which
// the empty test reads, written last, so that a program reading meanwhile
// never takes a half-written record for a student's.
//
// The undo file of earlier versions, which kept the old bytes of the one
// record a change was writing over, is still put back when one is found.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/status.h"
#include "platform/system.h"
#include "store/record_files.h"
#include "store/undo_file.h"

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

// A record to be stored, over whatever record `number` holds now. `before`,
// where the caller read it under the same hold of the lock, is what the
// record holds now; else the store reads it.
struct RecordToStore {
  std::int32_t number = 0;
  std::span<const std::uint8_t> bytes;
  std::span<const std::uint8_t> before = {};
};

// Stores each of `records` (each number once, in any order), all of them or
// none; the lock is held. On success every one is on disk, and so is the
// file's name when the file was empty (it may have been made for it), and
// the history holds the batch. On failure every record holds what it held
// before, and the file has its old length; where even that cannot be
// written, the history keeps the batch open for the next opening to undo.
// Records that would not change are left out of the batch; a store that
// changes nothing writes nothing.
Status StoreRecords(Files& files, RecordFile& file, const RecordFiles& names,
                    std::span<const RecordToStore> records);

// The records of a store cut short, as the next opening will leave them:
// for a command that reads the file without writing anything (a report),
// each record that gets its old bytes back, with them. None where no store
// was cut short or the one that was is done. The lock is held.
Result<std::vector<UndoEntry>> CutShortStoreUndone(Files& files, RecordFile& file,
                                                   const RecordFiles& names);

// The versions of records that the record file's history holds, looked up
// newest first, for an import that asks of many records in turn: each batch
// is read and unpacked once, and kept (up to kMostKept bytes in all) for the
// lookups after it. The lock is held while it is used.
class EarlierVersions {
 public:
  EarlierVersions(Files& files, const RecordFiles& names);
  ~EarlierVersions();
  EarlierVersions(const EarlierVersions&) = delete;
  EarlierVersions& operator=(const EarlierVersions&) = delete;

  // The newest version of record `number`, its bytes after or before a
  // store, for which `matches` is true (an export's fingerprint, say); none
  // where no version does, no history is kept, or the history cannot be read
  // as far back.
  Result<std::optional<std::vector<std::uint8_t>>> Find(
      std::int32_t number, const std::function<bool(std::span<const std::uint8_t>)>& matches);

  static constexpr std::size_t kMostKept = 32u << 20;

 private:
  struct Kept;
  Files& files_;
  const RecordFiles& names_;
  std::unique_ptr<Kept> kept_;
};

// Writes `record` into the empty record `number` with StoreRecords.
Status WriteNewRecord(Files& files, RecordFile& file, const RecordFiles& names, std::int32_t number,
                      std::span<const std::uint8_t> record);

// A record to be written into an empty record.
struct NewRecord {
  std::int32_t number;
  std::span<const std::uint8_t> bytes;
};

// Writes each of `records` into its empty record with StoreRecords, all of
// them or none; `stored` says which of `records` are on disk.
Status WriteNewRecords(Files& files, RecordFile& file, const RecordFiles& names,
                       std::span<const NewRecord> records, std::vector<bool>& stored);

// Writes `record` over record `number` with StoreRecords.
Status ReplaceRecord(Files& files, RecordFile& file, const RecordFiles& names, std::int32_t number,
                     std::span<const std::uint8_t> record);

}  // namespace klas
