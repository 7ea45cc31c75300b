#include "store/record_store.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <utility>
#include <vector>

#include "store/record.h"
#include "store/record_blocks.h"
#include "store/undo_file.h"

namespace klas {

namespace {

// The bytes of the empty test: a record is empty while these read as zero.
constexpr std::size_t kMarkBytes = 4;

// Neighbouring new records stored together are written this many at a time.
constexpr std::size_t kGroupRecords = 64;

// A disk writes whole sectors of at least this many bytes, so a power cut
// can tear a write only where it crosses a sector boundary.
constexpr std::uint64_t kSectorBytes = 512;

// Whether the mark of record `number` crosses a sector boundary, so that a
// power cut could leave part of it written.
bool MarkCrossesSector(std::int32_t number, std::size_t record_length) {
  const std::uint64_t start = static_cast<std::uint64_t>(number - 1) * record_length;
  return start % kSectorBytes > kSectorBytes - kMarkBytes;
}

// Writes `bytes` into record `number` from byte `from` and waits until they
// are on disk.
Status WriteDurably(RecordFile& file, std::int32_t number, std::size_t from,
                    std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) {
    return Status::Ok();
  }
  TRY(file.Write(number, from, bytes));
  return file.Sync();
}

// Puts an empty record back as it was before a new record was written into
// it: its first four bytes first, so that it reads as empty again at once,
// then the rest, and a file that grew for it is cut back.
Status PutBackEmpty(RecordFile& file, std::int32_t number, std::span<const std::uint8_t> old,
                    std::uint64_t old_size) {
  const std::uint64_t start = static_cast<std::uint64_t>(number - 1) * old.size();
  if (TRY(file.Size()) > old_size) {
    TRY(file.Truncate(old_size));
    TRY(file.Sync());
  }
  const std::size_t inside =
      old_size > start
          ? static_cast<std::size_t>(std::min<std::uint64_t>(old.size(), old_size - start))
          : 0;
  const std::size_t mark = std::min(kMarkBytes, inside);
  TRY(WriteDurably(file, number, 0, old.first(mark)));
  return WriteDurably(file, number, mark, old.subspan(mark, inside - mark));
}

// The folder's list of names on disk, a failure named as the folder's.
Status SyncNames(Files& files) {
  Status synced = files.SyncFolder();
  return synced.ok() ? synced : synced.Of(kTheFolder);
}

// Takes the undo file away once the record it keeps is on disk as it was.
Status ClearUndo(Files& files, const RecordFiles& names) {
  if (Status removed = files.Remove(names.undo); !removed.ok()) {
    return removed.Of(names.undo);
  }
  return SyncNames(files);
}

// Puts back the change that the undo file keeps, as JudgeUndo judges it, and
// sweeps away what an earlier store left under a fresh name; the lock is
// held. An undo file left alone stays, and the record file as it is.
Status FinishCutShortChange(Files& files, RecordFile& file, const RecordFiles& names) {
  TRY(SweepFreshFiles(files, names));
  const UndoVerdict verdict = TRY(JudgeUndo(files, names, file));
  switch (verdict.kind) {
    case UndoVerdict::Kind::kNone:
      return Status::Ok();
    case UndoVerdict::Kind::kLeftAlone:
      files.notices().Tell(LeftAloneNotice(names, verdict));
      return Status::Ok();
    case UndoVerdict::Kind::kPutBack:
      TRY(WriteDurably(file, verdict.entry.number, 0, verdict.entry.record));
      return ClearUndo(files, names);
    case UndoVerdict::Kind::kTorn:
      return ClearUndo(files, names);
  }
  return Status::Ok();
}

}  // namespace

Result<RecordLock> RecordLock::Take(RecordFile& file, const std::string& name, LockWaiter* waiter) {
  if (waiter == nullptr) {
    TRY(file.Lock());
    return RecordLock(file);
  }
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    Result<bool> taken = file.TryLock();
    if (!taken.ok() || taken.value()) {
      waiter->Over(name);
      TRY(std::move(taken));
      return RecordLock(file);
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    if (!waiter->Wait(name, waited)) {
      waiter->Over(name);
      return Status::Error("Cannot lock " + name + ": another program holds it", Cause::kLocked);
    }
  }
}

Result<std::optional<RecordLock>> LockIfWritable(RecordFile& file, const std::string& name,
                                                 LockWaiter* waiter) {
  if (!file.writable()) {
    return std::optional<RecordLock>();
  }
  return std::optional<RecordLock>(TRY(RecordLock::Take(file, name, waiter)));
}

Result<std::unique_ptr<RecordFile>> OpenRecordFile(Files& files, const RecordFiles& names) {
  auto opened = files.Open(names.records, names.record_length);
  if (!opened.ok() || !opened.value()->writable()) {
    return opened;
  }
  auto present = files.Exists(names.undo);
  if (!present.ok()) {
    return present.status().Of(names.undo);
  }
  auto fresh = FreshFilesLeft(files, names);
  if (!fresh.ok()) {
    return fresh.status();
  }
  if (present.value() || !fresh.value().empty()) {
    // Another program may be in the middle of that change: the lock waits
    // for it to end, and the undo file and the fresh files a change makes
    // are looked at again under the lock.
    auto lock = LockForStoring(files, *opened.value(), names);
    // An undo file that cannot be used (the teacher may not read it, the
    // folder may not be changed) leaves the records readable as they stand;
    // every store meets the failure again and tells it.
    if (!lock.ok() && lock.status().file().empty()) {
      return lock.status();
    }
  }
  return opened;
}

namespace {

// Whether a file opened by its name takes the lock: always, or only where it
// may be changed.
enum class Locking { kAlways, kIfWritable };

// Opens the record file by its name and takes its lock; the file is the one
// the folder names once the lock is held.
Result<ReadingFile> OpenNamed(Files& files, const RecordFiles& names, Locking locking) {
  // Each time the name turns out to lead to another file by the time the
  // lock is held, that file is opened instead; a file replaced over and over
  // is given up on after a few tries.
  constexpr int kTries = 5;
  for (int tries = 1;; ++tries) {
    ReadingFile opened{TRY(files.Open(names.records, names.record_length)), std::nullopt};
    if (locking == Locking::kIfWritable && !opened.file->writable()) {
      return opened;  // read as it stands: no store can be under way in it
    }
    opened.lock.emplace(TRY(RecordLock::Take(*opened.file, names.records, files.lock_waiter())));
    if (TRY(opened.file->StillNamed())) {
      return opened;
    }
    if (tries == kTries) {
      return Status::Error("Cannot lock " + names.records + ": it is replaced again and again");
    }
  }
}

}  // namespace

Result<StoringFile> OpenForStoring(Files& files, const RecordFiles& names) {
  ReadingFile opened = TRY(OpenNamed(files, names, Locking::kAlways));
  TRY(FinishCutShortChange(files, *opened.file, names));
  return StoringFile{std::move(opened.file), std::move(*opened.lock)};
}

Result<ReadingFile> OpenForReading(Files& files, const RecordFiles& names) {
  return OpenNamed(files, names, Locking::kIfWritable);
}

Result<RecordLock> LockForStoring(Files& files, RecordFile& file, const RecordFiles& names) {
  auto lock = RecordLock::Take(file, names.records, files.lock_waiter());
  if (!lock.ok()) {
    return lock;
  }
  TRY(FinishCutShortChange(files, file, names));
  return lock;
}

Result<std::optional<std::int32_t>> FindEmptyRecord(RecordFile& file,
                                                    std::span<std::uint8_t> record,
                                                    std::int32_t last,
                                                    std::vector<std::int32_t>* unreadable) {
  RecordBlocks blocks(file, static_cast<int>(record.size()));
  for (std::int32_t number = 1; number <= last; ++number) {
    std::span<const std::uint8_t> held = blocks.Held(number);
    if (held.empty()) {
      const std::span<const std::uint8_t> read = TRY(blocks.Record(number));
      if (read.empty()) {
        if (unreadable != nullptr) {
          unreadable->push_back(number);
        }
        continue;
      }
      held = read;
    }
    if (RealFromText(held) == 0.0f) {
      std::copy(held.begin(), held.end(), record.begin());
      return std::optional<std::int32_t>(number);
    }
  }
  return std::optional<std::int32_t>();
}

namespace {

// Writes `record` over record `number`, whose bytes are `old`, keeping `old`
// in the undo file until the record is on disk.
Status WriteThroughUndo(Files& files, RecordFile& file, const RecordFiles& names,
                        std::int32_t number, std::span<const std::uint8_t> record,
                        std::span<const std::uint8_t> old) {
  // The undo file is made afresh and renamed into place: whatever stood
  // under its name is replaced, never written through.
  if (Status kept = files.Replace(names.undo, EncodeUndo(number, old)); !kept.ok()) {
    return kept.Of(names.undo);  // the record was not touched, and no undo file of ours is there
  }
  if (Status kept = SyncNames(files); !kept.ok()) {
    // The record was not touched; should the undo file's name reach the disk
    // after all, the next opening puts back what the record holds anyway.
    (void)files.Remove(names.undo);
    return kept;
  }
  Status changed = WriteDurably(file, number, 0, record);
  if (changed.ok()) {
    changed = ClearUndo(files, names);
    if (changed.ok()) {
      return changed;
    }
  }
  // The change could not be made for good: the old record goes back, so that
  // the disk and the undo file agree whichever of them survives. Where even
  // that fails, the undo file is left for the next opening.
  if (WriteDurably(file, number, 0, old).ok()) {
    (void)ClearUndo(files, names);
  }
  return changed;
}

}  // namespace

Status WriteNewRecord(Files& files, RecordFile& file, const RecordFiles& names, std::int32_t number,
                      std::span<const std::uint8_t> record) {
  assert(number >= 1 && record.size() == static_cast<std::size_t>(names.record_length));
  const std::uint64_t old_size = TRY(file.Size());
  std::vector<std::uint8_t> old(record.size());
  TRY(file.Read(number, old));
  const std::size_t mark = std::min(kMarkBytes, record.size());
  Status stored = file.Reserve(number);
  if (stored.ok() && MarkCrossesSector(number, record.size())) {
    // A power cut could write part of this mark: the empty record is kept in
    // the undo file instead, to be put back if the record is cut short.
    stored = WriteThroughUndo(files, file, names, number, record, old);
  } else if (stored.ok()) {
    // The record's mark stays that of an empty record until the rest is on
    // disk.
    stored = WriteDurably(file, number, mark, record.subspan(mark));
    if (stored.ok()) {
      stored = WriteDurably(file, number, 0, record.first(mark));
    }
  }
  if (stored.ok() && old_size == 0) {
    // The file may have been made just now: its name must reach the disk too.
    stored = SyncNames(files);
  }
  if (!stored.ok()) {
    // The failure is what the teacher is told. Putting the record back can
    // only fail where the disk itself fails; the record then still reads as
    // empty unless its mark had reached the disk.
    (void)PutBackEmpty(file, number, old, old_size);
  }
  return stored;
}

Status ReplaceRecord(Files& files, RecordFile& file, const RecordFiles& names, std::int32_t number,
                     std::span<const std::uint8_t> record) {
  assert(number >= 1 && record.size() == static_cast<std::size_t>(names.record_length));
  std::vector<std::uint8_t> old(record.size());
  TRY(file.Read(number, old));
  return WriteThroughUndo(files, file, names, number, record, old);
}

namespace {

// The records of a batch written together, in groups of neighbours written
// at once; a record whose mark crosses a sector is in none of them.
struct Batch {
  std::vector<std::size_t> members;                         // places in the records
  std::vector<std::pair<std::size_t, std::size_t>> groups;  // [first, last) of `members`
};

Batch GroupNeighbours(std::span<const NewRecord> records, std::size_t length) {
  Batch batch;
  for (std::size_t k = 0; k < records.size(); ++k) {
    if (MarkCrossesSector(records[k].number, length)) {
      continue;
    }
    const bool follows = !batch.members.empty() &&
                         records[batch.members.back()].number + 1 == records[k].number &&
                         batch.members.size() - batch.groups.back().first < kGroupRecords;
    if (!follows) {
      batch.groups.push_back({batch.members.size(), batch.members.size()});
    }
    batch.members.push_back(k);
    batch.groups.back().second = batch.members.size();
  }
  return batch;
}

// Which part of each record of a batch a pass writes.
enum class Marks { kLeftEmpty, kWritten };

// Writes each group of `batch` and syncs: with Marks::kWritten whole;
// else with the first four bytes of each record zero, as an empty record's,
// and those of its first record left as they are.
Status WriteGroups(RecordFile& file, std::span<const NewRecord> records, const Batch& batch,
                   Marks marks, int record_length) {
  const std::size_t mark = std::min(kMarkBytes, static_cast<std::size_t>(record_length));
  std::vector<std::uint8_t> bytes;
  for (const auto& [first, last] : batch.groups) {
    bytes.clear();
    for (std::size_t g = first; g < last; ++g) {
      const std::span<const std::uint8_t> record = records[batch.members[g]].bytes;
      bytes.insert(bytes.end(), record.begin(), record.end());
      if (marks == Marks::kLeftEmpty) {
        std::fill_n(bytes.end() - static_cast<std::ptrdiff_t>(record.size()), mark, 0);
      }
    }
    const std::size_t from = marks == Marks::kWritten ? 0 : mark;
    TRY(file.WriteRun(records[batch.members[first]].number, from, std::span(bytes).subspan(from),
                      record_length));
  }
  return batch.members.empty() ? Status::Ok() : file.Sync();
}

// The old bytes of each empty record of `records` that lies inside the
// file's `size` bytes, to put back on failure; past the file's end there is
// nothing to keep (none are held for it), and the record's old bytes are
// zero.
Result<std::vector<std::vector<std::uint8_t>>> OldBytes(RecordFile& file,
                                                        std::span<const NewRecord> records,
                                                        std::size_t length, std::uint64_t size) {
  std::vector<std::vector<std::uint8_t>> olds(records.size());
  for (std::size_t k = 0; k < records.size(); ++k) {
    const std::uint64_t start = static_cast<std::uint64_t>(records[k].number - 1) * length;
    if (start < size) {
      olds[k].resize(length);
      TRY(file.Read(records[k].number, olds[k]));
    }
  }
  return olds;
}

}  // namespace

namespace {

// Writes `records`, none of whose marks crosses a sector, together: every
// one of them is on disk whole when it succeeds; on failure each is put
// back empty and the file cut back to its length before them.
Status WriteTogether(Files& files, RecordFile& file, const RecordFiles& names,
                     std::span<const NewRecord> records) {
  const std::uint64_t old_size = TRY(file.Size());
  const std::size_t length = static_cast<std::size_t>(names.record_length);
  const std::vector<std::vector<std::uint8_t>> olds =
      TRY(OldBytes(file, records, length, old_size));
  const Batch batch = GroupNeighbours(records, length);
  assert(batch.members.size() == records.size());
  // Everything but the marks, then, once that is on disk, the marks: each
  // record reads as wholly new from then on. Nothing is set aside first: the
  // marks go into blocks the first writes have taken, and a write that runs
  // out of room puts every record back empty below. Rewriting a group whole
  // rewrites its other bytes as they are on disk already, so a write torn at
  // a sector leaves each record empty or whole.
  Status written = WriteGroups(file, records, batch, Marks::kLeftEmpty, names.record_length);
  if (written.ok()) {
    written = WriteGroups(file, records, batch, Marks::kWritten, names.record_length);
  }
  if (written.ok() && old_size == 0 && !records.empty()) {
    written = files.SyncFolder();
  }
  if (!written.ok()) {
    // Back to empty, the marks first, then the file cut back to its length.
    const std::vector<std::uint8_t> zeros(length, 0);
    for (std::size_t k = 0; k < records.size(); ++k) {
      (void)PutBackEmpty(file, records[k].number, olds[k].empty() ? zeros : olds[k], old_size);
    }
  }
  return written;
}

}  // namespace

Status WriteNewRecords(Files& files, RecordFile& file, const RecordFiles& names,
                       std::span<const NewRecord> records, std::vector<bool>& stored) {
  stored.assign(records.size(), false);
  const std::size_t length = static_cast<std::size_t>(names.record_length);
  // In the order of their numbers, the neighbours between two records whose
  // marks cross a sector together, each of those on its own: a store cut
  // short at any point leaves the records before that point stored and none
  // after, so that a lookup, which stops at the first empty record, finds
  // every record stored.
  for (std::size_t begin = 0; begin < records.size();) {
    std::size_t end = begin;
    while (end < records.size() && !MarkCrossesSector(records[end].number, length)) {
      assert(end == 0 || records[end - 1].number < records[end].number);
      ++end;
    }
    if (end > begin) {
      TRY(WriteTogether(files, file, names, records.subspan(begin, end - begin)));
      std::fill(stored.begin() + static_cast<std::ptrdiff_t>(begin),
                stored.begin() + static_cast<std::ptrdiff_t>(end), true);
    }
    if (end < records.size()) {
      TRY(WriteNewRecord(files, file, names, records[end].number, records[end].bytes));
      stored[end] = true;
      ++end;
    }
    begin = end;
  }
  return Status::Ok();
}

}  // namespace klas
