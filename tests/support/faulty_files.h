// A wrapper around a files layer that strikes one chosen operation with a
// fault: a failure with an error number, a write cut short after some bytes,
// or a crash (the program killed, or the power cut) at that moment. Every
// operation but the reading of screen images is counted, so a test can strike
// the first, the second, ... operation of a store in turn.
//
// A Replace counts the steps the real one makes: the making of its fresh
// file, the write and the sync of that file, and its rename onto the name.
// A crash before the rename leaves the fresh file behind and the name as it
// was; a failure at any step takes the fresh file away and is returned.
#pragma once

#include <cerrno>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/system.h"

namespace klas::testing {

enum class FileOp {
  kOpen,
  kCreate,  // a Replace's fresh file made
  kRead,
  kWrite,
  kSync,
  kReserve,
  kSize,
  kTruncate,
  kLock,
  kExists,
  kNames,
  kRemove,
  kRename,  // a Replace's fresh file renamed onto the name
  kSyncFolder,
};

const char* NameOf(FileOp op);

struct Fault {
  enum class Kind {
    kNone,
    kFail,      // the operation fails with `error` and does nothing
    kCut,       // a write puts its first `keep` bytes and fails with `error`
    kKill,      // the program stops there; a write puts its first `keep` bytes,
                // up to the last sector boundary among them
    kPowerCut,  // the program stops there; the test then drops what was not synced
  };
  Kind kind = Kind::kNone;
  int at = 0;  // the operation struck, counted from 1
  int error = EIO;
  std::size_t keep = 0;
};

// Thrown where a kill or a power cut strikes: the program goes no further.
struct Crash {};

// The unit a disk writes whole: a write stopped in the middle keeps whole
// sectors only.
inline constexpr std::uint64_t kSectorBytes = 512;

class FakeFiles;

class FaultyFiles : public Files {
 public:
  // Over FakeFiles a Replace is taken a step at a time. Over other files its
  // steps happen within theirs: they are counted all the same, but a fault
  // that strikes one strikes before the Replace begins, and nothing is made.
  explicit FaultyFiles(Files& inner, Fault fault = {});

  // Called before every counted operation: a test's way to slow one down.
  std::function<void(FileOp)> before;

  // Strikes with `fault` from now on, counting operations afresh.
  void Arm(const Fault& fault) {
    fault_ = fault;
    count_ = 0;
    struck_.reset();
    struck_name_.clear();
  }

  int operations() const { return count_; }
  // The operation the fault struck, once it has, and the file it was on
  // (kFolder for the folder's own).
  std::optional<FileOp> struck() const { return struck_; }
  const std::string& struck_name() const { return struck_name_; }
  static constexpr char kFolder[] = "the folder";

  Result<std::unique_ptr<RecordFile>> Open(const std::string& name, int record_length) override;
  Result<std::vector<std::uint8_t>> ReadFile(const std::string& name, std::size_t limit) override;
  Result<std::vector<std::uint8_t>> ReadOwnFile(const std::string& name,
                                                std::size_t limit) override;
  Status Replace(const std::string& name, std::span<const std::uint8_t> bytes) override;
  Result<bool> Exists(const std::string& name) override;
  Result<std::vector<std::string>> Names() override;
  Status Remove(const std::string& name) override;
  Status SyncFolder() override;
  ChangeStamp StampNow() override { return inner_.StampNow(); }

 private:
  friend class FaultyRecordFile;
  // Counts one operation and tells whether the fault strikes it. A crash
  // throws at once, except a kill during a write, which puts its bytes first.
  bool Strikes(FileOp op, const std::string& name);
  Status Failure() const;
  // The write and the sync of a Replace's fresh file.
  Status WriteFresh(const std::string& fresh, const std::string& name,
                    std::span<const std::uint8_t> bytes);
  // A Replace over files that cannot be taken a step at a time.
  Status ReplaceAtOnce(const std::string& name, std::span<const std::uint8_t> bytes);

  Files& inner_;
  FakeFiles* stepped_;  // the inner files, where they are FakeFiles
  Fault fault_;
  int count_ = 0;
  std::optional<FileOp> struck_;
  std::string struck_name_;
};

}  // namespace klas::testing
