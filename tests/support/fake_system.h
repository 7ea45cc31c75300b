// A scripted operating system for driving the programs in tests: keys go in;
// the text buffer, bells, tones, pauses, files and printed pages come out.
// Time is virtual, so a 2-second pause costs nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/system.h"
#include "tests/support/cause_name.h"

namespace klas::testing {

// Thrown by a read of the keyboard once the script has no key left and the
// program has polled long enough: the test's way to stop a program that
// would otherwise wait for ever.
struct ScriptEnded : std::runtime_error {
  ScriptEnded() : std::runtime_error("the key script ran out") {}
};

// What the program did, in order, with the virtual time it happened at.
struct Event {
  enum class Kind { kBell, kSound, kSleep, kImageRead, kPrint };
  Kind kind;
  long long at_ms;
  long long detail;                         // hertz of a sound, milliseconds of a sleep
  std::string name;                         // the image read
  std::shared_ptr<TextBuffer> screen = {};  // what a sleep was shown over
};

class FakeTerminal;

class FakeClock : public Clock {
 public:
  explicit FakeClock(std::vector<Event>& events) : events_(events) {}
  void Sleep(std::chrono::milliseconds duration) override;
  // Sleeps then keep what this terminal showed while they lasted.
  void Watch(const FakeTerminal& terminal) { terminal_ = &terminal; }
  long long now_ms() const { return now_ms_; }
  void Advance(std::chrono::milliseconds duration) { now_ms_ += duration.count(); }

 private:
  std::vector<Event>& events_;
  const FakeTerminal* terminal_ = nullptr;
  long long now_ms_ = 0;
};

class FakeTerminal : public Terminal {
 public:
  FakeTerminal(FakeClock& clock, std::vector<Event>& events) : clock_(clock), events_(events) {}

  // Queues each byte of `text` as one ordinary key.
  void Type(const std::string& text);
  // Queues the keys that, with Caps Lock on, make the program receive
  // `text`: the teacher types small letters to get capitals, of every
  // letter with both cases in the code page (tests/text/cp437_test.cc holds
  // which those are).
  void TypeUnderCapsLock(const std::string& text);
  // Queues one key text (use Extended for an extended key).
  void Press(const std::string& key);
  // Queues `polls` empty polls before the next key.
  void Idle(int polls);
  // Keeps what the terminal shows when the program reads the key queued
  // after this point, under `name`.
  void Snapshot(const std::string& name);
  const TextBuffer& snapshot(const std::string& name) const { return snapshots_.at(name); }
  bool has_snapshot(const std::string& name) const { return snapshots_.count(name) > 0; }

  void Show(const TextBuffer& screen, const Cursor& cursor) override;
  std::string ReadKey(std::chrono::milliseconds wait) override;
  void Bell() override;
  void Sound(int hertz, std::chrono::milliseconds duration) override;

  const TextBuffer& shown() const { return shown_; }
  const Cursor& cursor() const { return cursor_; }
  int empty_polls() const { return empty_polls_; }
  // Key reads with a time limit: each one is a wake-up of a waiting program.
  int timed_reads() const { return timed_reads_; }
  bool script_done() const { return script_.empty(); }

  // Polls the program may make after the script is used up before the
  // script counts as ended.
  static constexpr int kPollsAfterScript = 50;

 private:
  struct Step {
    std::string key;       // empty: one empty poll
    std::string snapshot;  // not empty: keep the screen under this name
  };
  void Wait(std::chrono::milliseconds wait);

  FakeClock& clock_;
  std::vector<Event>& events_;
  std::deque<Step> script_;
  TextBuffer shown_;
  Cursor cursor_;
  std::map<std::string, TextBuffer> snapshots_;
  int empty_polls_ = 0;
  int polls_after_script_ = 0;
  int timed_reads_ = 0;
};

// The key text of an extended key: a NUL and the scan code.
std::string Extended(std::uint8_t scan_code);

// Files kept in memory, with failures to order, folders and files that may
// only be read, and what a power cut would leave. Each file keeps what its
// last sync put on disk and the changes made since; the folder keeps the
// names its last sync put there. A power cut leaves, as a disk does, any
// part of what was not synced: each change since a file's last sync, each
// 512-byte sector of a write on its own, may or may not have reached the
// disk, and each name made or removed since the folder's last sync may or
// may not be there.
//
// Replace works as the real one does: the bytes go into a file of their own
// under a fresh name (FreshName with a counter for its tag, so that every run
// makes the same names), are synced, and that file is renamed onto the name.
// Until the folder is synced, a power cut may lose the rename (the name then
// leads to what it led to at the folder's last sync, or is missing) and may
// keep the fresh name as a file of its own.
//
// Every change (the making of a fresh file, a write, a reserve, a truncate,
// a removal, a rename) is logged with the files whose lock was held at that
// moment, so that a test can hold a store to its lock without racing two
// programs.
class FakeFiles : public Files {
 public:
  explicit FakeFiles(std::vector<Event>& events) : events_(events) {}

  // The bytes `name` holds now; a missing file is made. Bytes changed through
  // it count as on disk only after SyncAll.
  std::vector<std::uint8_t>& operator[](const std::string& name);
  bool exists(const std::string& name) const { return names_.count(name) > 0; }
  // Every file's name and bytes.
  std::map<std::string, std::vector<std::uint8_t>> contents() const;

  // Reads every screen image of the package folder into memory.
  void AddPackageImages();

  // Failures to order: the next `count` opens, reads or writes of `name`
  // fail as the operating system would report it. The bytes of a Replace
  // are written under the fresh name: FailWrites of either name fails that
  // write, FailOpens of the fresh name the making of its file.
  void FailOpens(const std::string& name, int count) { fail_open_[name] = count; }
  void FailReads(const std::string& name, int count) { fail_read_[name] = count; }
  void FailWrites(const std::string& name, int count) { fail_write_[name] = count; }

  // `name` may be read but not changed, as a file without write permission;
  // or, with false, may be changed again. Files opened before keep what they
  // were opened as.
  void MakeReadOnly(const std::string& name, bool read_only = true);
  // Nothing may be made, changed or removed: a read-only medium.
  void MakeFolderReadOnly() { folder_read_only_ = true; }

  // Every read of `name` that touches its bytes `from` to `to` (not
  // included) fails with a disk error, as a bad place on a failing disk.
  void MakeUnreadable(const std::string& name, std::uint64_t from, std::uint64_t to);
  // Another file with `bytes` renamed over `name`: files opened before keep
  // the one they opened.
  void RenameOver(const std::string& name, std::vector<std::uint8_t> bytes);

  // Everything as it is now counts as on disk.
  void SyncAll();

  // How many things a power cut now may keep or lose, each on its own: the
  // sectors of the writes and the reserves and truncates since each file's
  // last sync, the names made or removed since the folder's, and the fresh
  // names made and renamed away since then.
  int PowerCutChoices() const;
  // What a power cut leaves when the `i`th of those choices reaches the disk
  // where `survives[i]` holds (choices past its end are lost): the files
  // have what their last sync and the surviving changes since put there, in
  // the order they were made.
  void PowerCut(const std::vector<bool>& survives);
  // The power cut that loses all that was not synced.
  void PowerCut() { PowerCut(std::vector<bool>{}); }

  Result<std::unique_ptr<RecordFile>> Open(const std::string& name, int record_length) override;
  Result<std::vector<std::uint8_t>> ReadFile(const std::string& name, std::size_t limit) override;
  // An own file is opened as a file to change is: FailOpens refuses it.
  Result<std::vector<std::uint8_t>> ReadOwnFile(const std::string& name,
                                                std::size_t limit) override;
  Status Replace(const std::string& name, std::span<const std::uint8_t> bytes) override;
  Result<bool> Exists(const std::string& name) override;
  Result<std::vector<std::string>> Names() override;
  Status Remove(const std::string& name) override;
  Status SyncFolder() override;
  // The teacher "teacher" (number 1000), at 2027-01-04 14:03 UTC and a
  // minute later at each store; a test may set another.
  ChangeStamp StampNow() override {
    ChangeStamp now = stamp_;
    stamp_.seconds += 60;
    return now;
  }
  void SetStamp(ChangeStamp stamp) { stamp_ = std::move(stamp); }

  // The steps of Replace one at a time, for a wrapper that strikes between
  // them (FaultyFiles): the fresh name the next Replace of `name` uses; its
  // file made, empty, failing where it is there already; that file opened
  // to write and sync `length` bytes into it as one record; and the rename
  // onto `name`. A step that fails leaves the fresh file to the caller.
  std::string NextFreshName(const std::string& name);
  Status MakeFresh(const std::string& fresh);
  Result<std::unique_ptr<RecordFile>> OpenFresh(const std::string& fresh, const std::string& name,
                                                std::size_t length);
  Status RenameFresh(const std::string& fresh, const std::string& name);

  int locks_held() const { return locks_held_; }
  int open_count(const std::string& name) const;

  // One change to a file, and the files whose lock was held as it was made.
  struct Change {
    enum class Kind { kWrite, kReserve, kTruncate, kRemove, kCreate, kRename };
    Kind kind;
    std::string file;
    std::set<std::string> locked;
  };
  const std::vector<Change>& changes() const { return changes_; }
  // The changes to the record file `records` and its undo file `undo`, and
  // to the fresh files written for either, made while the record file's lock
  // was not held, each as a line that says what it was ("change 3, a write
  // of ASSIGN.UND"); empty when there were none.
  std::vector<std::string> ChangesWithoutLock(const std::string& records,
                                              const std::string& undo) const;

  // A change to a file since its last sync: `bytes` written at `offset`, or
  // the file grown to at least (a reserve) or cut to (a truncate) `length`.
  struct Unsynced {
    enum class Kind { kWrite, kGrow, kCut };
    Kind kind;
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;
    std::uint64_t length = 0;
  };
  struct Inode {
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> synced;  // what is on disk
    std::vector<Unsynced> unsynced;    // the changes since, in order
    bool read_only = false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> unreadable;  // bad bytes, from and to
    int locks = 0;
  };

 private:
  friend class FakeRecordFile;
  static bool Take(std::map<std::string, int>& faults, const std::string& name);
  void Log(Change::Kind kind, const std::string& name);
  // A fresh name renamed onto `name` since the folder's last sync, and the
  // file it led to.
  struct Renamed {
    std::string fresh;
    std::string name;
    std::shared_ptr<Inode> inode;
  };
  // The files a power cut may touch, each once, in a fixed order.
  std::vector<std::shared_ptr<Inode>> Inodes() const;
  // The names made, removed or made anew since the folder's last sync, but
  // for the fresh names renamed away since: their fate goes with the rename.
  std::vector<std::string> UncertainNames() const;
  // How many fresh names were renamed away since the folder's last sync
  // that were not on disk at that sync: a power cut that loses the rename
  // may keep each.
  std::size_t UncertainFreshNames() const;
  // What the power cut leaves of the fresh names renamed away: each stays
  // where `names`, the folder after the cut, has its rename lost, as it was
  // at the folder's last sync, or as a file of its own where it was made
  // since and `survived` keeps it.
  void PutBackFreshNames(std::map<std::string, std::shared_ptr<Inode>>& names,
                         const std::function<bool()>& survived) const;

  std::vector<Event>& events_;
  std::map<std::string, std::shared_ptr<Inode>> names_;
  std::map<std::string, std::shared_ptr<Inode>> names_on_disk_;
  std::vector<Renamed> renamed_;  // since the folder's last sync, in order
  std::uint32_t fresh_tags_ = 0;  // the tag of the last fresh name made
  std::map<std::string, int> fail_open_, fail_read_, fail_write_, opens_;
  std::vector<Change> changes_;
  bool folder_read_only_ = false;
  int locks_held_ = 0;
  ChangeStamp stamp_{1799071380, 1000, "teacher"};
};

// A printer that keeps every page and its title, and fails the next pages
// when told to, giving `reason` as the real printer gives its reason.
class FakePrinter : public Printer {
 public:
  static constexpr char kNotResponding[] = "lp: Error - scheduler not responding.";

  explicit FakePrinter(FakeClock& clock, std::vector<Event>& events)
      : clock_(clock), events_(events) {}
  // The next `count` pages fail, after those already told to fail.
  void FailNext(int count, const std::string& reason = kNotResponding) {
    failures_.insert(failures_.end(), static_cast<std::size_t>(count), reason);
  }
  Status PrintPage(const std::vector<std::string>& lines, std::string_view title) override;

  const std::vector<std::vector<std::string>>& pages() const { return pages_; }
  // The title of each page printed, in order.
  const std::vector<std::string>& titles() const { return titles_; }
  int attempts() const { return attempts_; }

 private:
  FakeClock& clock_;
  std::vector<Event>& events_;
  std::vector<std::vector<std::string>> pages_;
  std::vector<std::string> titles_;
  std::deque<std::string> failures_;  // the reasons of the pages to fail
  int attempts_ = 0;
};

// One scripted machine.
struct Rig {
  Rig() { clock.Watch(terminal); }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  std::vector<Event> events;
  FakeClock clock{events};
  FakeTerminal terminal{clock, events};
  FakeFiles files{events};
  FakePrinter printer{clock, events};
  System system{terminal, clock, files, printer};

  int bells() const { return Count(Event::Kind::kBell); }
  int Count(Event::Kind kind) const;
  // The names of the images read, in order.
  std::vector<std::string> ImageReads() const;
  // The screen shown during the `nth` pause (from 0) of `seconds` seconds.
  TextBuffer ScreenDuringPause(int seconds, int nth = 0) const;
  // Events after position `from` in the log.
  std::vector<Event> Since(std::size_t from) const;
};

// The text on `row` of `screen` from `column`, `width` characters long.
std::string TextAt(const TextBuffer& screen, int row, int column, int width);

}  // namespace klas::testing
