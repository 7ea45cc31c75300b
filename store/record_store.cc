#include "store/record_store.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <utility>
#include <vector>

#include "store/history.h"
#include "store/record.h"
#include "store/record_blocks.h"
#include "store/undo_file.h"
#include "text/numbers.h"

namespace klas {

namespace {

// The bytes of the empty test: a record is empty while these read as zero.
constexpr std::size_t kMarkBytes = 4;

// Neighbouring new records stored together are written this many at a time.
constexpr std::size_t kGroupRecords = 64;

// The folder's list of names on disk, a failure named as the folder's.
Status SyncNames(Files& files) {
  Status synced = files.SyncFolder();
  return synced.ok() ? synced : synced.Of(kTheFolder);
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

// Whether `record` reads as empty: the test a search for an empty record
// makes.
bool ReadsEmpty(std::span<const std::uint8_t> record) {
  return RealFromText(record) == 0.0f;
}

// Writes `bytes` at byte `offset` of the history `log`.
Status WriteHistoryAt(RecordFile& log, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  const std::uint64_t block = offset / kHistoryBlock;
  if (block >= static_cast<std::uint64_t>(INT32_MAX)) {
    return Status::Error("the history is as long as a file can be", Cause::kTooLarge);
  }
  return log.WriteRun(static_cast<std::int32_t>(block + 1), offset % kHistoryBlock, bytes,
                      kHistoryBlock);
}

// Appends `frame` to the history, behind the file's header where it is the
// first; with Durability::kSynced it is on disk when this returns. On
// failure the history is cut back to where it ended.
enum class Durability { kWritten, kSynced };
Status AppendToHistory(Files& files, const RecordFiles& names, HistoryOnDisk& history,
                       std::span<const std::uint8_t> frame, Durability durability) {
  std::vector<std::uint8_t> bytes;
  const std::uint64_t end = history.reader.end();
  const bool first = end == 0;
  if (first) {
    bytes = HistoryHeader(names.record_length);
  }
  bytes.insert(bytes.end(), frame.begin(), frame.end());
  Status appended = WriteHistoryAt(*history.log, end, bytes);
  if (appended.ok() && durability == Durability::kSynced) {
    appended = history.log->Sync();
    if (appended.ok() && first) {
      appended = SyncNames(files);
    }
  }
  if (!appended.ok()) {
    // A frame cut short is left out anyway; a history that the store was
    // to begin goes again, so that a failed store leaves nothing behind.
    (void)history.log->Truncate(end);
    if (first) {
      (void)files.Remove(names.history);
    }
    return appended.Of(appended.file().empty() ? names.history : appended.file());
  }
  history.reader.Appended(end + bytes.size(), frame);
  return appended;
}

// Gives each of `undo` its bytes before back, cuts a file that grew past
// `old_size` for the batch back to it, and waits until that is on disk.
Status UndoBatch(RecordFile& file, std::uint64_t old_size, std::span<const ChangeView> undo) {
  for (const ChangeView& change : undo) {
    TRY(file.Write(change.number, 0, change.before));
  }
  const std::uint64_t size = TRY(file.Size());
  if (size > old_size) {
    // Only when nothing but the batch's empty records lies past the old end.
    std::vector<std::uint8_t> tail(64 * 1024);
    bool empty = true;
    for (std::uint64_t at = old_size; at < size && empty; at += tail.size()) {
      TRY(file.ReadBytes(at, tail));
      empty = std::all_of(tail.begin(), tail.end(), [](std::uint8_t b) { return b == 0; });
    }
    if (empty) {
      TRY(file.Truncate(old_size));
    }
  }
  return file.Sync();
}

// The batch without its end that `history` ends in, read from it.
Result<HistoryBatch> OpenBatchOf(HistoryOnDisk& history, const RecordFiles& names) {
  assert(history.reader.ends_open());
  auto read = history.reader.Previous();
  if (!read.ok()) {
    return read.status().Of(names.history);
  }
  assert(read.value() && read.value()->end == HistoryBatch::End::kOpen);
  return std::move(*read.value());
}

// The changes of `batch` that `verdict` gives their bytes before back.
std::vector<ChangeView> ToUndo(const HistoryBatch& batch, const OpenBatchVerdict& verdict) {
  std::vector<ChangeView> undo;
  for (std::size_t k : verdict.to_undo) {
    const HistoryChange& change = batch.changes[k];
    undo.push_back({change.number, change.before, change.after});
  }
  return undo;
}

// Whether the history ends in a batch without its end: a store under way or
// cut short. A history that cannot be read says so at the store.
Result<bool> HistoryEndsOpen(Files& files, const RecordFiles& names) {
  auto present = files.Exists(names.history);
  if (!present.ok()) {
    return present.status().Of(names.history);
  }
  if (!present.value()) {
    return false;
  }
  auto history = OpenHistory(files, names);
  return history.ok() && (history.value().reader.ends_open() || history.value().reader.torn());
}

// Finishes the batch a store cut short left open in the history: where every
// record holds what it was to hold, only the end was lost, and it is written;
// else the batch is undone. The lock is held.
Status FinishCutShortStore(Files& files, RecordFile& file, const RecordFiles& names) {
  std::optional<HistoryOnDisk> kept = TRY(OpenExistingHistory(files, names));
  if (!kept) {
    return Status::Ok();
  }
  HistoryOnDisk& history = *kept;
  if (history.reader.torn()) {
    // Cut short before it was on disk, so before any record was written.
    if (Status cut = history.log->Truncate(history.reader.end()); !cut.ok()) {
      return cut.Of(names.history);
    }
  }
  if (!history.reader.ends_open()) {
    return Status::Ok();
  }
  const HistoryBatch batch = TRY(OpenBatchOf(history, names));
  const OpenBatchVerdict verdict = TRY(JudgeOpenBatch(file, batch));
  if (verdict.stored) {
    return AppendToHistory(
        files, names, history,
        EndFrame(batch.first_id, batch.changes.size(), HistoryBatch::End::kStored),
        Durability::kWritten);
  }
  TRY(UndoBatch(file, batch.old_size, ToUndo(batch, verdict)));
  TRY(AppendToHistory(files, names, history,
                      EndFrame(batch.first_id, batch.changes.size(), HistoryBatch::End::kUndone),
                      Durability::kWritten));
  // As a change cut short always was, the store is undone without a word:
  // it never said it was done. Only records that another program changed
  // since are worth a word.
  if (!verdict.changed_since.empty()) {
    files.notices().Tell(" " + names.records + ": records " + NumberList(verdict.changed_since) +
                         " changed since a store cut short; left as they are.");
  }
  return Status::Ok();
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
  TRY(FinishCutShortStore(files, file, names));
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
  auto open_batch = HistoryEndsOpen(files, names);
  if (!open_batch.ok()) {
    return open_batch.status();
  }
  if (present.value() || !fresh.value().empty() || open_batch.value()) {
    // Another program may be in the middle of that change: the lock waits
    // for it to end, and the undo file, the fresh files a change makes and
    // the history's end are looked at again under the lock.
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

// Takes away an undo file that the opening left alone (none that a change of
// this file could have left: a link, another user's, one naming a record
// past the file): once a store goes on without it, nothing it says could
// ever be put back. Its name goes, never what it leads to.
Status ClearLeftAloneUndo(Files& files, const RecordFiles& names) {
  auto present = files.Exists(names.undo);
  if (!present.ok()) {
    return present.status().Of(names.undo);
  }
  return present.value() ? ClearUndo(files, names) : Status::Ok();
}

// The records of a store in rising order of number, each with its bytes now
// (before) and to be (after).
struct Planned {
  std::vector<ChangeView> changes;  // in rising order of number
  std::vector<std::uint8_t> befores;
  std::vector<std::uint8_t> zeros;  // the bytes before of a record past the end
};

// Reads what each of `records` holds now (where the caller does not know it
// already), neighbours in one read, and leaves out those that would not
// change.
Result<Planned> PlanStore(RecordFile& file, std::span<const RecordToStore> records,
                          std::size_t length) {
  std::vector<std::size_t> order(records.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    order[k] = k;
  }
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return records[a].number < records[b].number; });
  // A record past the file's end holds zero bytes: one copy of them serves
  // every such record.
  Planned planned;
  planned.zeros.assign(length, 0);
  const std::uint64_t size = TRY(file.Size());
  const auto past_end = [&](const RecordToStore& record) {
    return static_cast<std::uint64_t>(record.number - 1) * length >= size;
  };
  std::vector<std::size_t> unknown;  // places in `order` of those read here
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (records[order[k]].before.empty() && !past_end(records[order[k]])) {
      unknown.push_back(k);
    }
  }
  planned.befores.resize(unknown.size() * length);
  for (std::size_t run = 0; run < unknown.size();) {
    std::size_t end = run + 1;
    while (end < unknown.size() &&
           records[order[unknown[end]]].number == records[order[unknown[end - 1]]].number + 1) {
      ++end;
    }
    TRY(file.Read(records[order[unknown[run]]].number,
                  std::span(planned.befores).subspan(run * length, (end - run) * length)));
    run = end;
  }
  std::size_t read = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const RecordToStore& record = records[order[k]];
    assert(record.number >= 1 && record.bytes.size() == length);
    assert(k == 0 || records[order[k - 1]].number < record.number);  // each record once
    std::span<const std::uint8_t> before = record.before;
    if (before.empty()) {
      before = past_end(record) ? std::span<const std::uint8_t>(planned.zeros)
                                : std::span(planned.befores).subspan(read++ * length, length);
    }
    assert(before.size() == length);
    if (!std::equal(before.begin(), before.end(), record.bytes.begin())) {
      planned.changes.push_back({record.number, before, record.bytes});
    }
  }
  return planned;
}

// Writes the changes in rising order of number, neighbours together. A
// record that was empty keeps its first four bytes, those of an empty
// record, until every record's other bytes are written, so that a program
// reading meanwhile never takes a half-written record for a student's.
Status WriteChanges(RecordFile& file, std::span<const ChangeView> changes, int record_length) {
  const std::size_t length = static_cast<std::size_t>(record_length);
  const std::size_t mark = std::min(kMarkBytes, length);
  std::vector<std::uint8_t> bytes;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t run = 0; run < changes.size();) {
      std::size_t end = run + 1;
      while (end < changes.size() && end - run < kGroupRecords &&
             changes[end].number == changes[end - 1].number + 1) {
        ++end;
      }
      bool fills_empty = false;
      bytes.clear();
      for (std::size_t k = run; k < end; ++k) {
        bytes.insert(bytes.end(), changes[k].after.begin(), changes[k].after.end());
        if (ReadsEmpty(changes[k].before)) {
          fills_empty = true;
          if (pass == 0) {
            std::copy_n(changes[k].before.begin(), mark,
                        bytes.end() - static_cast<std::ptrdiff_t>(length));
          }
        }
      }
      if (pass == 0 || fills_empty) {
        TRY(file.WriteRun(changes[run].number, 0, bytes, record_length));
      }
      run = end;
    }
  }
  return Status::Ok();
}

}  // namespace

Status StoreRecords(Files& files, RecordFile& file, const RecordFiles& names,
                    std::span<const RecordToStore> records) {
  const std::size_t length = static_cast<std::size_t>(names.record_length);
  const Planned planned = TRY(PlanStore(file, records, length));
  if (planned.changes.empty()) {
    return Status::Ok();
  }
  TRY(ClearLeftAloneUndo(files, names));
  HistoryOnDisk history = TRY(OpenHistory(files, names));
  BatchHeading heading;
  heading.first_id = history.reader.next_id();
  heading.stamp = files.StampNow();
  heading.program = names.program;
  heading.old_size = TRY(file.Size());
  auto frame = BatchFrame(heading, planned.changes);
  if (!frame.ok()) {
    return frame.status().Of(names.history);
  }
  // The batch is on disk before any record is written: a store cut short
  // from here on is undone from it at the next opening.
  TRY(AppendToHistory(files, names, history, frame.value(), Durability::kSynced));
  Status written = WriteChanges(file, planned.changes, names.record_length);
  if (written.ok()) {
    written = file.Sync();
  }
  if (written.ok() && heading.old_size == 0) {
    // The file may have been made just now: its name must reach the disk too.
    written = SyncNames(files);
  }
  const std::size_t count = planned.changes.size();
  if (!written.ok()) {
    // The failure is what the teacher is told. Where even undoing fails, the
    // batch stays open in the history for the next opening to undo.
    if (UndoBatch(file, heading.old_size, planned.changes).ok()) {
      (void)AppendToHistory(files, names, history,
                            EndFrame(heading.first_id, count, HistoryBatch::End::kUndone),
                            Durability::kWritten);
    }
    return written;
  }
  // The records are stored. Should the end not reach the disk, the next
  // opening finds every record as it was to be and writes it then; a batch
  // of many is made sure of now, so that no program that keeps no history
  // can change one of its records before that and have the rest undone.
  (void)AppendToHistory(files, names, history,
                        EndFrame(heading.first_id, count, HistoryBatch::End::kStored),
                        count > 1 ? Durability::kSynced : Durability::kWritten);
  return Status::Ok();
}

Result<std::vector<UndoEntry>> CutShortStoreUndone(Files& files, RecordFile& file,
                                                   const RecordFiles& names) {
  std::vector<UndoEntry> undone;
  auto present = files.Exists(names.history);
  if (!present.ok()) {
    return present.status().Of(names.history);
  }
  if (!present.value()) {
    return undone;
  }
  // A history that cannot be read holds up no reading: the next store says
  // what is wrong with it.
  auto history = OpenHistory(files, names);
  if (!history.ok() || !history.value().reader.ends_open()) {
    return undone;
  }
  const HistoryBatch batch = TRY(OpenBatchOf(history.value(), names));
  const OpenBatchVerdict verdict = TRY(JudgeOpenBatch(file, batch));
  if (!verdict.stored) {
    for (const ChangeView& change : ToUndo(batch, verdict)) {
      undone.push_back({change.number, {change.before.begin(), change.before.end()}});
    }
  }
  return undone;
}

Status WriteNewRecord(Files& files, RecordFile& file, const RecordFiles& names, std::int32_t number,
                      std::span<const std::uint8_t> record) {
  assert(number >= 1 && record.size() == static_cast<std::size_t>(names.record_length));
  const RecordToStore one{number, record};
  return StoreRecords(files, file, names, std::span(&one, 1));
}

Status ReplaceRecord(Files& files, RecordFile& file, const RecordFiles& names, std::int32_t number,
                     std::span<const std::uint8_t> record) {
  return WriteNewRecord(files, file, names, number, record);
}

Status WriteNewRecords(Files& files, RecordFile& file, const RecordFiles& names,
                       std::span<const NewRecord> records, std::vector<bool>& stored) {
  std::vector<RecordToStore> all(records.size());
  for (std::size_t k = 0; k < records.size(); ++k) {
    all[k] = {records[k].number, records[k].bytes};
  }
  const Status written = StoreRecords(files, file, names, all);
  stored.assign(records.size(), written.ok());
  return written;
}

// The batches read so far, newest first, and the reader that reads on.
struct EarlierVersions::Kept {
  std::optional<HistoryOnDisk> history;  // none where there is none to read
  std::vector<HistoryBatch> batches;
  std::size_t bytes = 0;  // held by `batches`
  bool done = false;      // every batch was read, or the rest cannot be
};

EarlierVersions::EarlierVersions(Files& files, const RecordFiles& names)
    : files_(files), names_(names) {}

EarlierVersions::~EarlierVersions() = default;

namespace {

// The newest version of `number` in `batch` that `matches`.
std::optional<std::vector<std::uint8_t>> VersionIn(
    const HistoryBatch& batch, std::int32_t number,
    const std::function<bool(std::span<const std::uint8_t>)>& matches) {
  for (const HistoryChange& change : batch.changes) {
    if (change.number != number) {
      continue;
    }
    if (batch.end != HistoryBatch::End::kUndone && !change.after.empty() && matches(change.after)) {
      return change.after;
    }
    if (!change.before.empty() && matches(change.before)) {
      return change.before;
    }
  }
  return std::nullopt;
}

}  // namespace

Result<std::optional<std::vector<std::uint8_t>>> EarlierVersions::Find(
    std::int32_t number, const std::function<bool(std::span<const std::uint8_t>)>& matches) {
  using Found = std::optional<std::vector<std::uint8_t>>;
  assert(number >= 1 && number <= kLastRecordNumber);
  if (!kept_) {
    kept_ = std::make_unique<Kept>();
    const Result<bool> present =
        names_.history.empty() ? Result<bool>(false) : files_.Exists(names_.history);
    if (!present.ok()) {
      return present.status().Of(names_.history);
    }
    if (present.value()) {
      auto history = OpenHistory(files_, names_);
      if (history.ok()) {
        kept_->history = std::move(history.value());
      }
    }
    // A history that cannot be read holds no version to go by.
    kept_->done = !kept_->history.has_value();
  }
  for (const HistoryBatch& batch : kept_->batches) {
    if (Found found = VersionIn(batch, number, matches)) {
      return found;
    }
  }
  while (!kept_->done) {
    auto batch = kept_->history->reader.Previous();
    if (!batch.ok() || !batch.value()) {
      kept_->done = true;
      break;
    }
    Found found = VersionIn(*batch.value(), number, matches);
    const std::size_t length = static_cast<std::size_t>(names_.record_length);
    kept_->bytes += batch.value()->changes.size() * 2 * length;
    if (kept_->bytes <= kMostKept) {
      kept_->batches.push_back(std::move(*batch.value()));
    } else {
      // Past the budget nothing more is kept, and the next lookup reads the
      // history afresh.
      kept_.reset();
      return found;
    }
    if (found) {
      return found;
    }
  }
  return Found();
}

}  // namespace klas
