/*
 * Counts file operations and makes the one whose number matches the armed fault fail, stop short
 * or throw Crash, passing the others on to the wrapped files. The folder's operations and those of
 * an opened record file go through one gate, Strikes, so they share a single count and a single
 * fault. When the gate says yes, the caller skips the real call and returns Failure, which builds
 * its status from what the gate has just noted. A struck write is the exception: some of its bytes
 * may still reach the file first. Replace is split into separately counted steps, so that each can
 * be struck by itself.
 */
#include "tests/support/faulty_files.h"

#include <cstring>
#include <utility>

#include "platform/fresh_name.h"
#include "tests/support/fake_system.h"

namespace klas::testing {

const char* NameOf(FileOp op) {
  switch (op) {
    case FileOp::kOpen:
      return "open";
    case FileOp::kCreate:
      return "create";
    case FileOp::kRead:
      return "read";
    case FileOp::kWrite:
      return "write";
    case FileOp::kSync:
      return "sync";
    case FileOp::kReserve:
      return "reserve";
    case FileOp::kSize:
      return "size";
    case FileOp::kTruncate:
      return "truncate";
    case FileOp::kLock:
      return "lock";
    case FileOp::kExists:
      return "exists";
    case FileOp::kNames:
      return "names";
    case FileOp::kRemove:
      return "remove";
    case FileOp::kRename:
      return "rename";
    case FileOp::kSyncFolder:
      return "sync folder";
  }
  // Reached only by a value outside the enumerators; with no default case, a compiler can warn
  // when a new one is left out above.
  return "?";
}

// stepped_ is null when inner is not a FakeFiles, and Replace chooses its path by that. The
// wrapper keeps a reference, so inner must outlive it.
FaultyFiles::FaultyFiles(Files& inner, Fault fault)
    : inner_(inner), stepped_(dynamic_cast<FakeFiles*>(&inner)), fault_(fault) {}

bool FaultyFiles::Strikes(FileOp op, const std::string& name) {
  // Runs before the count goes up: during the first operation the callback still reads
  // operations() as 0.
  if (before) {
    before(op);
  }
  ++count_;
  // The match is exact, so a fault strikes at most once after each Arm and later operations pass.
  // With at = 3, operations 1 and 2 pass, 3 is struck and 4 passes again; at = 0 strikes nothing,
  // since the count is already 1 here.
  if (fault_.kind == Fault::Kind::kNone || count_ != fault_.at) {
    return false;
  }
  // Noted before the throw below, so a test that catches Crash can still ask what was struck.
  struck_ = op;
  struck_name_ = name;
  if (fault_.kind == Fault::Kind::kPowerCut ||
      (fault_.kind == Fault::Kind::kKill && op != FileOp::kWrite)) {
    throw Crash();
  }
  return true;
}

// Call only after Strikes has returned true, as the target is chosen from struck_. Opening,
// writing, syncing, reserving, truncating and locking keep the default target.
Status FaultyFiles::Failure() const {
  Target target = Target::kChangeFile;
  if (struck_ == FileOp::kRead || struck_ == FileOp::kSize || struck_ == FileOp::kExists ||
      struck_ == FileOp::kNames) {
    target = Target::kReadFile;
  } else if (struck_ == FileOp::kCreate || struck_ == FileOp::kRemove ||
             struck_ == FileOp::kRename || struck_ == FileOp::kSyncFolder) {
    target = Target::kChangeFolder;
  }
  return Status::Error(std::strerror(fault_.error), CauseOfError(fault_.error, target));
}

// A record file whose every operation goes through the fault first.
class FaultyRecordFile : public RecordFile {
 public:
  FaultyRecordFile(FaultyFiles& files, std::unique_ptr<RecordFile> inner, int record_length,
                   std::string name)
      : files_(files),
        inner_(std::move(inner)),
        record_length_(record_length),
        name_(std::move(name)) {}

  Status Read(std::int32_t number, std::span<std::uint8_t> record) override {
    return Do(FileOp::kRead, [&] { return inner_->Read(number, record); });
  }
  Status ReadBytes(std::uint64_t offset, std::span<std::uint8_t> bytes) override {
    return Do(FileOp::kRead, [&] { return inner_->ReadBytes(offset, bytes); });
  }
  Status Write(std::int32_t number, std::size_t from,
               std::span<const std::uint8_t> bytes) override {
    // Does not go through Do, because a struck write may still have to put part of its bytes.
    if (!files_.Strikes(FileOp::kWrite, name_)) {
      return inner_->Write(number, from, bytes);
    }
    const Fault& fault = files_.fault_;
    if (fault.kind == Fault::Kind::kFail) {
      return files_.Failure();
    }
    // What reaches the file before the write is cut short. Its own result
    // does not matter: the write as a whole fails.
    std::size_t keep = std::min(fault.keep, bytes.size());
    if (fault.kind == Fault::Kind::kKill && keep < bytes.size()) {
      // Records are numbered from 1. With 200-byte records, number 3 and from 0, the write starts
      // at byte 400. A keep of 150 would end at 550, which rounds down to 512, so 112 bytes are
      // put; a keep of 100 ends at 500, rounds down to 0, before the start, and nothing is put.
      const std::uint64_t start =
          static_cast<std::uint64_t>(number - 1) * static_cast<std::uint64_t>(record_length_) +
          from;
      const std::uint64_t sector_end = (start + keep) / kSectorBytes * kSectorBytes;
      keep = sector_end > start ? static_cast<std::size_t>(sector_end - start) : 0;
    }
    if (keep > 0) {
      (void)inner_->Write(number, from, bytes.first(keep));
    }
    if (fault.kind == Fault::Kind::kKill) {
      throw Crash();
    }
    return files_.Failure();
  }
  Status Sync() override {
    return Do(FileOp::kSync, [&] { return inner_->Sync(); });
  }
  Status Reserve(std::int32_t number) override {
    return Do(FileOp::kReserve, [&] { return inner_->Reserve(number); });
  }
  Result<std::uint64_t> Size() override {
    if (files_.Strikes(FileOp::kSize, name_)) {
      return files_.Failure();
    }
    return inner_->Size();
  }
  // Forwarded without counting, like writable, StillNamed and Unlock, so calls to these do not
  // shift the number of the operation a test strikes.
  Result<std::uint64_t> NextData(std::uint64_t offset) override { return inner_->NextData(offset); }
  Status Truncate(std::uint64_t length) override {
    return Do(FileOp::kTruncate, [&] { return inner_->Truncate(length); });
  }
  bool writable() const override { return inner_->writable(); }
  Result<bool> StillNamed() override { return inner_->StillNamed(); }
  Status Lock() override {
    return Do(FileOp::kLock, [&] { return inner_->Lock(); });
  }
  void Unlock() override { inner_->Unlock(); }

 private:
  // A cut fault acts here as a plain failure: the operation is not run at all.
  template <typename Operation>
  Status Do(FileOp op, Operation operation) {
    if (files_.Strikes(op, name_)) {
      return files_.Failure();
    }
    return operation();
  }

  // A reference, so the FaultyFiles must outlive the files it opened; a later Arm applies to those
  // already open too.
  FaultyFiles& files_;
  std::unique_ptr<RecordFile> inner_;
  int record_length_;
  std::string name_;
};

Result<std::unique_ptr<RecordFile>> FaultyFiles::Open(const std::string& name, int record_length) {
  if (Strikes(FileOp::kOpen, name)) {
    return Failure();
  }
  auto opened = inner_.Open(name, record_length);
  if (!opened.ok()) {
    return opened;
  }
  return std::unique_ptr<RecordFile>(
      new FaultyRecordFile(*this, std::move(opened.value()), record_length, name));
}

Result<std::vector<std::uint8_t>> FaultyFiles::ReadFile(const std::string& name,
                                                        std::size_t limit) {
  return inner_.ReadFile(name, limit);
}

Result<std::vector<std::uint8_t>> FaultyFiles::ReadOwnFile(const std::string& name,
                                                           std::size_t limit) {
  return inner_.ReadOwnFile(name, limit);
}

Status FaultyFiles::Replace(const std::string& name, std::span<const std::uint8_t> bytes) {
  if (stepped_ == nullptr) {
    return ReplaceAtOnce(name, bytes);
  }
  // Chosen before the first step, so that a strike on the creation can record it. The rename is
  // recorded under the final name instead.
  const std::string fresh = stepped_->NextFreshName(name);
  if (Strikes(FileOp::kCreate, fresh)) {
    return Failure();
  }
  TRY(stepped_->MakeFresh(fresh));
  Status replaced = WriteFresh(fresh, name, bytes);
  if (replaced.ok()) {
    replaced = Strikes(FileOp::kRename, name) ? Failure() : stepped_->RenameFresh(fresh, name);
  }
  // A Crash passes by this as an exception, which is how the fresh file stays behind after a kill.
  if (!replaced.ok()) {
    // As the real one takes its fresh file away. Not counted: it follows the
    // one fault a run, and no fault can strike it.
    (void)inner_.Remove(fresh);
  }
  return replaced;
}

Status FaultyFiles::WriteFresh(const std::string& fresh, const std::string& name,
                               std::span<const std::uint8_t> bytes) {
  const int length = static_cast<int>(bytes.size());
  // The whole content is record 1 of a file with records of that length, so the write starts at
  // byte 0. Of 1300 bytes killed with a keep of 1100, 1024 are put.
  FaultyRecordFile file(*this, TRY(stepped_->OpenFresh(fresh, name, bytes.size())), length, fresh);
  // Empty content has no write to count, so its Replace takes three operations, not four.
  if (!bytes.empty()) {
    TRY(file.Write(1, 0, bytes));
  }
  return file.Sync();
}

Status FaultyFiles::ReplaceAtOnce(const std::string& name, std::span<const std::uint8_t> bytes) {
  // The fresh name is theirs to choose: the steps on it are named by tag 0.
  const std::string fresh = FreshName(name, 0);
  const std::pair<FileOp, const std::string*> steps[] = {{FileOp::kCreate, &fresh},
                                                         {FileOp::kWrite, &fresh},
                                                         {FileOp::kSync, &fresh},
                                                         {FileOp::kRename, &name}};
  // All four steps are counted before the inner Replace runs, so a struck one leaves the name
  // untouched.
  for (const auto& [op, on] : steps) {
    if (Strikes(op, *on)) {
      if (fault_.kind == Fault::Kind::kKill) {
        throw Crash();  // a kill in the write: nothing of it was made
      }
      return Failure();
    }
  }
  return inner_.Replace(name, bytes);
}

Result<bool> FaultyFiles::Exists(const std::string& name) {
  if (Strikes(FileOp::kExists, name)) {
    return Failure();
  }
  return inner_.Exists(name);
}

Result<std::vector<std::string>> FaultyFiles::Names() {
  // No single file is involved, so kFolder stands as the struck name.
  if (Strikes(FileOp::kNames, kFolder)) {
    return Failure();
  }
  return inner_.Names();
}

Status FaultyFiles::Remove(const std::string& name) {
  if (Strikes(FileOp::kRemove, name)) {
    return Failure();
  }
  return inner_.Remove(name);
}

Status FaultyFiles::SyncFolder() {
  if (Strikes(FileOp::kSyncFolder, kFolder)) {
    return Failure();
  }
  return inner_.SyncFolder();
}

}  // namespace klas::testing
