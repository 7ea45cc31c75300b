// The operating system as the programs see it: one small set of interfaces
// (terminal and its speaker, clock, files, printer). The real implementations
// live in posix/; the tests drive the programs through scripted fakes.
#pragma once

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/status.h"
#include "text/code_page.h"
#include "text/text_buffer.h"

namespace klas {

// Where the terminal shows its cursor, and whether at all.
struct Cursor {
  int row = 1;
  int column = 1;
  bool visible = false;
  bool operator==(const Cursor&) const = default;
};

// The keyboard, the screen and the speaker of a terminal.
class Terminal {
 public:
  virtual ~Terminal() = default;

  // Makes the terminal show `screen` and `cursor`. Writes only what differs
  // from what it showed last; showing the same screen again sends nothing.
  virtual void Show(const TextBuffer& screen, const Cursor& cursor) = 0;

  // Returns the next key text typed: one byte of the folder's code page for
  // an ordinary key, a NUL and the PC scan code for an extended key. Waits at most `wait`
  // (kForever: until a key comes) and returns an empty text when no key came.
  // Keys typed ahead are kept and returned in order.
  static constexpr std::chrono::milliseconds kForever = std::chrono::milliseconds::max();
  virtual std::string ReadKey(std::chrono::milliseconds wait) = 0;

  // Sounds the beep once and returns at once: through the sound device where
  // the terminal has one that plays (the PC's beep, kBeepHertz for
  // kBeepLength), else as the terminal's bell.
  virtual void Bell() = 0;

  // Starts a tone of `hertz` for `duration` and returns at once; a terminal
  // without a sound device does nothing.
  virtual void Sound(int hertz, std::chrono::milliseconds duration) = 0;
};

// The PC's beep.
inline constexpr int kBeepHertz = 800;
inline constexpr std::chrono::milliseconds kBeepLength{250};

// A sound device, which plays tones while the program goes on.
class Speaker {
 public:
  virtual ~Speaker() = default;

  // Queues a tone of `hertz` for `duration`, to sound once the tones queued
  // before it have, and returns at once. Fails when the device no longer
  // plays; the caller then stops using it.
  [[nodiscard]] virtual Status Play(int hertz, std::chrono::milliseconds duration) = 0;
};

// Time, so that tests can let a pause pass without waiting for it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

// A file of fixed-length records, numbered from 1. Writes reach the disk only
// with Sync; until then a power cut may lose any of them.
class RecordFile {
 public:
  virtual ~RecordFile() = default;

  // Fills `record` with record `number`, or with as many records from
  // `number` on as it holds whole; the part past the end of the file reads as
  // zero bytes.
  [[nodiscard]] virtual Status Read(std::int32_t number, std::span<std::uint8_t> record) = 0;
  // Fills `bytes` with the file's bytes from byte `offset` (counted from 0)
  // on, whatever records they belong to; the part past the end of the file
  // reads as zero bytes.
  [[nodiscard]] virtual Status ReadBytes(std::uint64_t offset, std::span<std::uint8_t> bytes) = 0;

  // Writes `bytes` into record `number` from its byte `from` (counted from 0),
  // growing the file as needed (a gap reads as zero bytes). A failed write may
  // have written part of `bytes`.
  [[nodiscard]] virtual Status Write(std::int32_t number, std::size_t from,
                                     std::span<const std::uint8_t> bytes) = 0;
  // The same for `bytes` that run on from record `number` into the records
  // after it, written with as few writes as the file allows; this one writes
  // each record's part with Write.
  [[nodiscard]] virtual Status WriteRun(std::int32_t number, std::size_t from,
                                        std::span<const std::uint8_t> bytes, int record_length) {
    assert(record_length > 0 && from < static_cast<std::size_t>(record_length));
    while (!bytes.empty()) {
      const std::size_t part =
          std::min(bytes.size(), static_cast<std::size_t>(record_length) - from);
      TRY(Write(number, from, bytes.first(part)));
      bytes = bytes.subspan(part);
      ++number;
      from = 0;
    }
    return Status::Ok();
  }

  // Returns once every write so far is on disk.
  [[nodiscard]] virtual Status Sync() = 0;

  // Sets aside the disk space of record `number`, so that writing it cannot
  // run out of room. What every record reads stays as it was, except that a
  // file ending before the record grows to the record's end with zero bytes.
  [[nodiscard]] virtual Status Reserve(std::int32_t number) = 0;

  // The file's length in bytes.
  [[nodiscard]] virtual Result<std::uint64_t> Size() = 0;

  // The offset of the first byte from `offset` on that may be other than
  // zero: a walk may pass over a hole of a sparse file, which reads as zero
  // bytes, without reading it. The file's length where nothing but a hole
  // follows; `offset` itself where the file system keeps no holes or does not
  // tell of them.
  [[nodiscard]] virtual Result<std::uint64_t> NextData(std::uint64_t offset) { return offset; }

  // Cuts the file to `length` bytes: a grown file back to where it was.
  [[nodiscard]] virtual Status Truncate(std::uint64_t length) = 0;

  // Whether the name the file was opened by still leads to this file: false
  // once another file was renamed over it, or it was removed.
  [[nodiscard]] virtual Result<bool> StillNamed() = 0;

  // False for a file opened for reading only: every change to it fails,
  // with the reason it cannot be changed.
  virtual bool writable() const = 0;

  // Takes the file's exclusive lock, waiting for another program to let go of
  // it; Unlock lets go. Hold it through a RecordLock (store/record_store.h).
  [[nodiscard]] virtual Status Lock() = 0;
  virtual void Unlock() = 0;

  // Takes the lock if no other program holds it (true), else returns false
  // at once. Files that never wait for a lock take it through Lock.
  [[nodiscard]] virtual Result<bool> TryLock() {
    TRY(Lock());
    return true;
  }
};

// What a program does while another program holds the lock of a record
// file it needs: it is told how long it has waited, and waits a little more
// (the teacher told once the wait passes about a second), or gives up.
class LockWaiter {
 public:
  virtual ~LockWaiter() = default;

  // The lock of `name` is held elsewhere, `waited` so far: waits a moment
  // (about a tenth of a second) and returns true to try again, false to give
  // up.
  virtual bool Wait(const std::string& name, std::chrono::milliseconds waited) = 0;

  // The wait for `name`'s lock is over, taken or given up: whatever told of
  // it goes.
  virtual void Over(const std::string& name) = 0;
};

// Who changes the records and when, as a change history keeps it.
struct ChangeStamp {
  std::int64_t seconds = 0;  // since 1970 began, in UTC
  std::uint32_t uid = 0;     // the user's number
  std::string login;         // the user's login name; empty where none is known
  bool operator==(const ChangeStamp&) const = default;
};

// What the teacher should be told of the files without anything failing (a
// file's access narrowed, an undo file left alone): each text once a run.
class FileNotices {
 public:
  // Keeps `notice` to be told, unless it was told already.
  void Tell(const std::string& notice) {
    if (std::find(told_.begin(), told_.end(), notice) == told_.end()) {
      told_.push_back(notice);
      pending_.push_back(notice);
    }
  }
  // The notices not yet taken, oldest first.
  std::vector<std::string> Take() { return std::exchange(pending_, {}); }

 private:
  std::vector<std::string> told_;
  std::vector<std::string> pending_;
};

// The files of the current folder. Only regular files are opened: a folder,
// a FIFO or a device in a file's place is refused at once, and so is a
// symbolic link: nothing is ever read or written through one.
//
// A folder with the set-group-ID bit is shared by the members of its group,
// when the user is one of them (one of another group is the user's alone,
// and the notices say so once):
// every file made there is readable and writable by the group (and has the
// folder's group); anywhere else a file is made readable and writable by its
// owner only, since the files hold students' personal data. A file opened to
// be changed must have one name only (no hard link to it) and belong to the
// user, or, in a shared folder, to the folder's group with the group allowed
// to write; on a medium without owners and permissions (a memory stick's
// FAT) nothing of this is asked.
class Files {
 public:
  virtual ~Files() = default;

  // Opens `name` for records of `record_length` bytes, creating it empty when
  // it is missing. Where the file or the folder may only be read, the file
  // opens for reading, a missing one as empty; every change to it then fails
  // with the reason. A file of the user's own that others outside the folder's
  // group may use has that access taken away, and the notices say so.
  [[nodiscard]] virtual Result<std::unique_ptr<RecordFile>> Open(const std::string& name,
                                                                 int record_length) = 0;

  // Reads at most `limit` bytes from the start of `name`.
  [[nodiscard]] virtual Result<std::vector<std::uint8_t>> ReadFile(const std::string& name,
                                                                   std::size_t limit) = 0;

  // Reads at most `limit` bytes of `name` as ReadFile does, only when it is a
  // file that someone who may change the records made: the rules of a file
  // opened to be changed hold for it, and in a shared folder its owner is a
  // member of the folder's group. Anything else is refused with the reason.
  [[nodiscard]] virtual Result<std::vector<std::uint8_t>> ReadOwnFile(const std::string& name,
                                                                      std::size_t limit) = 0;

  // Makes `bytes` the whole of `name`: written under a fresh name of its own
  // and on disk, then renamed onto `name`, so that whatever stood there (a
  // link too) is replaced and never written through. The new name reaches the
  // disk with the next SyncFolder.
  [[nodiscard]] virtual Status Replace(const std::string& name,
                                       std::span<const std::uint8_t> bytes) = 0;

  // Whether the folder holds `name`.
  [[nodiscard]] virtual Result<bool> Exists(const std::string& name) = 0;

  // The names the folder holds, in no particular order.
  [[nodiscard]] virtual Result<std::vector<std::string>> Names() = 0;

  // Takes `name` out of the folder.
  [[nodiscard]] virtual Status Remove(const std::string& name) = 0;

  // Returns once the folder's list of names (files made and removed) is on
  // disk.
  [[nodiscard]] virtual Status SyncFolder() = 0;

  // The time now and the user whose changes these are.
  virtual ChangeStamp StampNow() = 0;

  FileNotices& notices() { return notices_; }

  // Who waits for a lock another program holds; none (the default): the
  // lock is simply waited for.
  LockWaiter* lock_waiter() const { return lock_waiter_; }
  void SetLockWaiter(LockWaiter* waiter) { lock_waiter_ = waiter; }

 private:
  FileNotices notices_;
  LockWaiter* lock_waiter_ = nullptr;
};

// Makes `waiter` the lock waiter of `files` for as long as this lives.
class LockWaiterFor {
 public:
  LockWaiterFor(Files& files, LockWaiter& waiter) : files_(files) { files_.SetLockWaiter(&waiter); }
  ~LockWaiterFor() { files_.SetLockWaiter(nullptr); }
  LockWaiterFor(const LockWaiterFor&) = delete;
  LockWaiterFor& operator=(const LockWaiterFor&) = delete;

 private:
  Files& files_;
};

// The line printer.
class Printer {
 public:
  virtual ~Printer() = default;

  // Prints one page, given as lines of text of the folder's code page
  // without their line ends, as one job, and returns within a time limit.
  // `title` (text of the code page too) says in the print queue what the page is, such as the name
  // of the student whose record it is; the printer may add its program's name. The page counts as
  // printed only when the print program took all of it and reported success. On failure the message
  // gives the reason in words for the screen: one line of text of the code page.
  [[nodiscard]] virtual Status PrintPage(const std::vector<std::string>& lines,
                                         std::string_view title) = 0;
};

// Everything of the operating system that a program uses, and the code page
// the folder's records are kept in (platform/code_page_setting.h), chosen
// once at the start; the terminal and the printer were made for it.
struct System {
  Terminal& terminal;
  Clock& clock;
  Files& files;
  Printer& printer;
  const CodePage* code_page = &CodePage::Pc437();
};

}  // namespace klas
