/*
 * Plays the operating system for a program under test: keys come from a queue, time is a counter
 * that waits and sleeps move on, and files are byte vectors in shared inodes. One map of names
 * holds the folder as it is now and another as the disk has it, while an open record file holds
 * its inode itself. A change to a record file alters the inode's bytes at once and is also listed
 * as unsynced; a sync empties that list, and a power cut replays it with chosen parts left out.
 * Sleeps, sounds, image reads and printed pages go into one event log that the Rig's queries
 * search.
 */
#include "tests/support/fake_system.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/fresh_name.h"
#include "text/cp437.h"

namespace klas::testing {

namespace {

// A failure as the real files report it: the system's words and their cause.
Status Refusal(int error, Target target) {
  return Status::Error(std::strerror(error), CauseOfError(error, target));
}

}  // namespace

// Logs the pause at the time it begins and only then moves the clock: a sleep of 2000 at 500 is
// logged at 500 and ends at 2500. The screen is copied, so a later Show does not change it.
// Without a watched terminal it stays null, and ScreenDuringPause needs one.
void FakeClock::Sleep(std::chrono::milliseconds duration) {
  auto screen = terminal_ ? std::make_shared<TextBuffer>(terminal_->shown()) : nullptr;
  events_.push_back({Event::Kind::kSleep, now_ms_, duration.count(), {}, std::move(screen)});
  now_ms_ += duration.count();
}

// Each byte becomes a key of its own, so the two bytes of an extended key cannot be queued this
// way; they need Press.
void FakeTerminal::Type(const std::string& text) {
  for (char c : text) {
    script_.push_back({std::string(1, c), {}});
  }
}

void FakeTerminal::TypeUnderCapsLock(const std::string& text) {
  for (char c : text) {
    script_.push_back(
        {std::string(1, static_cast<char>(OtherCase(static_cast<std::uint8_t>(c)))), {}});
  }
}

// An empty `key` makes the same step as Idle(1).
void FakeTerminal::Press(const std::string& key) {
  script_.push_back({key, {}});
}

// The step holds a name and no key. ReadKey takes it on its way to the next step, so it costs the
// program no poll.
void FakeTerminal::Snapshot(const std::string& name) {
  script_.push_back({{}, name});
}

void FakeTerminal::Idle(int polls) {
  for (int i = 0; i < polls; ++i) {
    script_.push_back({{}, {}});
  }
}

void FakeTerminal::Show(const TextBuffer& screen, const Cursor& cursor) {
  shown_ = screen;
  cursor_ = cursor;
}

void FakeTerminal::Wait(std::chrono::milliseconds wait) {
  // A wait without a limit ends only with a key: the time it took is not
  // the program's to count.
  if (wait != kForever) {
    clock_.Advance(wait);
  }
}

// Snapshots due are taken first, then the end of the script is looked at, then one step is used
// up. A key comes back without moving the clock; an empty poll uses up its whole wait.
std::string FakeTerminal::ReadKey(std::chrono::milliseconds wait) {
  if (wait != kForever) {
    ++timed_reads_;
  }
  // The screen is kept when the program asks for the next key, so it shows all that the key before
  // it led to. Snapshots queued in a row keep the same screen, and one at the very end is still
  // taken by the next read.
  while (!script_.empty() && !script_.front().snapshot.empty()) {
    snapshots_[script_.front().snapshot] = shown_;
    script_.pop_front();
  }
  if (script_.empty()) {
    // With a limit of 50, fifty reads after the script come back empty and the next one throws.
    // The count is not set back when more keys are queued later.
    if (++polls_after_script_ > kPollsAfterScript) {
      throw ScriptEnded();
    }
    ++empty_polls_;
    Wait(wait);
    return {};
  }
  Step step = script_.front();
  script_.pop_front();
  if (step.key.empty()) {
    ++empty_polls_;
    Wait(wait);
  }
  return step.key;
}

void FakeTerminal::Bell() {
  events_.push_back({Event::Kind::kBell, clock_.now_ms(), 0, {}});
}

// The pitch takes up `detail`, so the length goes into `name` as text: 440 hertz for 100 ms gives
// 440 and "100". The clock does not move.
void FakeTerminal::Sound(int hertz, std::chrono::milliseconds duration) {
  events_.push_back(
      {Event::Kind::kSound, clock_.now_ms(), hertz, std::to_string(duration.count())});
}

std::string Extended(std::uint8_t scan_code) {
  // Made from a count, as the literal "\0" would turn into an empty string and lose the NUL.
  return std::string(1, '\0') + static_cast<char>(scan_code);
}

// A record file over a FakeFiles entry. It keeps its file when the name is
// removed, as an open file does; a file that could not be made reads as
// empty. A fresh file of a Replace also fails the writes ordered for the
// name it is written for.
class FakeRecordFile : public RecordFile {
 public:
  FakeRecordFile(FakeFiles& files, std::string name, std::shared_ptr<FakeFiles::Inode> inode,
                 int record_length, int write_error, std::string written_for = {})
      : files_(files),
        name_(std::move(name)),
        written_for_(std::move(written_for)),
        inode_(std::move(inode)),
        length_(static_cast<std::size_t>(record_length)),
        write_error_(write_error) {}
  // Gives back a lock still held, so that the counts in FakeFiles and in the inode come down. The
  // FakeFiles must therefore outlive its record files.
  ~FakeRecordFile() override {
    if (locked_) {
      Unlock();
    }
  }

  Status Read(std::int32_t number, std::span<std::uint8_t> record) override {
    return ReadBytes(Start(number), record);
  }

  // Bytes past the end of the file read as zeros and are no error, so a record cut short comes
  // back whole with a zero tail.
  Status ReadBytes(std::uint64_t offset, std::span<std::uint8_t> record) override {
    // Faults go by the name the file was opened under, even when that name has since been removed
    // or renamed.
    if (FakeFiles::Take(files_.fail_read_, name_)) {
      return Refusal(EIO, Target::kReadFile);
    }
    for (const auto& [from, to] : inode_ ? inode_->unreadable : decltype(inode_->unreadable){}) {
      // Both ranges leave out their end. With bytes 10 to 20 bad, a read of 6 bytes at 5 fails, as
      // 10 < 11, and a read at 20 does not.
      if (offset < to && from < offset + record.size()) {
        return Refusal(EIO, Target::kReadFile);
      }
    }
    const std::size_t start = static_cast<std::size_t>(offset);
    const std::size_t size = inode_ ? inode_->data.size() : 0;
    // In a file of 100 bytes, a read of 64 at 64 finds 36 and fills 28 with zeros. The test of
    // `start` keeps the unsigned subtraction from wrapping.
    const std::size_t there = start < size ? std::min(record.size(), size - start) : 0;
    if (there > 0) {
      std::copy_n(inode_->data.data() + start, there, record.data());
    }
    std::fill(record.begin() + static_cast<std::ptrdiff_t>(there), record.end(), 0);
    return Status::Ok();
  }

  // The checks come before the log and the bytes, so a refused write leaves no trace but the fault
  // it used up.
  Status Write(std::int32_t number, std::size_t from,
               std::span<const std::uint8_t> bytes) override {
    if (write_error_ != 0) {
      return Refusal(write_error_, Target::kChangeFile);
    }
    // The second Take runs only when the first found nothing, so one failed write uses up one
    // fault, the one for the fresh name first.
    if (FakeFiles::Take(files_.fail_write_, name_) ||
        (!written_for_.empty() && FakeFiles::Take(files_.fail_write_, written_for_))) {
      return Refusal(ENOSPC, Target::kChangeFile);
    }
    if (from + bytes.size() > length_) {
      return Status::Error("a write across two records");
    }
    files_.Log(FakeFiles::Change::Kind::kWrite, name_);
    auto& data = inode_->data;
    const std::size_t start = Start(number) + from;
    // A write beyond the end fills the gap before it with zeros.
    if (data.size() < start + bytes.size()) {
      data.resize(start + bytes.size(), 0);
    }
    std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(start));
    // The change keeps its own copy of the bytes: a power cut may keep this write and lose a later
    // one over the same place.
    inode_->unsynced.push_back(
        {FakeFiles::Unsynced::Kind::kWrite, start, {bytes.begin(), bytes.end()}, 0});
    return Status::Ok();
  }

  // Syncs the inode, and with it changes made through other record files open on it. The name is
  // not synced with it; that takes SyncFolder.
  Status Sync() override {
    if (inode_ && write_error_ == 0) {
      inode_->synced = inode_->data;
      inode_->unsynced.clear();
    }
    return Status::Ok();
  }

  // Makes the file long enough to hold record `number`: with records of 128 bytes, record 3 needs
  // 384. A file that is longer keeps its length, but the reserve is listed all the same and counts
  // as a choice of a power cut.
  Status Reserve(std::int32_t number) override {
    if (write_error_ != 0) {
      return Refusal(write_error_, Target::kChangeFile);
    }
    files_.Log(FakeFiles::Change::Kind::kReserve, name_);
    const std::size_t end = Start(number) + length_;
    if (inode_->data.size() < end) {
      inode_->data.resize(end, 0);
    }
    inode_->unsynced.push_back({FakeFiles::Unsynced::Kind::kGrow, 0, {}, end});
    return Status::Ok();
  }

  Result<std::uint64_t> Size() override {
    return static_cast<std::uint64_t>(inode_ ? inode_->data.size() : 0);
  }

  // A page of zero bytes is told as a hole, as a sparse file keeps it.
  Result<std::uint64_t> NextData(std::uint64_t offset) override {
    constexpr std::uint64_t kPage = 4096;
    const std::uint64_t size = inode_ ? inode_->data.size() : 0;
    // Starts at the page that holds `offset`: 5000 lies in the page at 4096.
    for (std::uint64_t page = offset / kPage * kPage; page < size; page += kPage) {
      const auto* from = inode_->data.data() + page;
      // A page with bad bytes counts as data even when it is all zeros, so that a caller who skips
      // holes still meets the failing read.
      const bool unreadable = std::any_of(
          inode_->unreadable.begin(), inode_->unreadable.end(),
          [&](const auto& range) { return range.first < page + kPage && page < range.second; });
      if (unreadable || std::any_of(from, from + std::min(kPage, size - page),
                                    [](std::uint8_t b) { return b != 0; })) {
        // The answer is not before `offset`: data anywhere in the page at 4096 gives 5000 when
        // 5000 was asked for.
        return std::max(offset, page);
      }
    }
    return std::max(offset, size);
  }

  // A `length` beyond the end makes the file longer, with zeros.
  Status Truncate(std::uint64_t length) override {
    if (write_error_ != 0) {
      return Refusal(write_error_, Target::kChangeFile);
    }
    files_.Log(FakeFiles::Change::Kind::kTruncate, name_);
    inode_->data.resize(static_cast<std::size_t>(length), 0);
    inode_->unsynced.push_back({FakeFiles::Unsynced::Kind::kCut, 0, {}, length});
    return Status::Ok();
  }

  bool writable() const override { return write_error_ == 0; }

  // Compares inodes, not only names: once another file is renamed over the name, this is false. A
  // file that could not be made counts as still named for as long as the name is missing.
  Result<bool> StillNamed() override {
    auto it = files_.names_.find(name_);
    return it == files_.names_.end() ? !inode_ : it->second == inode_;
  }

  // Counts a holder and does not wait for or refuse another one. Lock and Unlock must come in
  // pairs, as each moves the counts by one and the destructor unlocks once. The count is in the
  // inode, so the lock follows the file through a rename.
  Status Lock() override {
    if (write_error_ != 0) {
      return Refusal(write_error_, Target::kChangeFile);
    }
    locked_ = true;
    ++files_.locks_held_;
    if (inode_) {
      ++inode_->locks;
    }
    return Status::Ok();
  }
  void Unlock() override {
    locked_ = false;
    --files_.locks_held_;
    if (inode_) {
      --inode_->locks;
    }
  }

 private:
  // Records count from 1: with 128 bytes each, record 1 starts at 0 and record 3 at 256. A number
  // below 1 would wrap to a huge offset.
  std::size_t Start(std::int32_t number) const {
    return static_cast<std::size_t>(number - 1) * length_;
  }

  FakeFiles& files_;
  std::string name_;
  // Empty but for the fresh file of a Replace.
  std::string written_for_;
  // Null only for a missing file opened in a read-only folder. `write_error_` is then not 0, so
  // the methods that change the file return before they reach the inode.
  std::shared_ptr<FakeFiles::Inode> inode_;
  std::size_t length_;
  // The error number that every change is refused with, or 0 for a file that may be changed. It is
  // settled at opening.
  int write_error_;
  bool locked_ = false;
};

// Uses up one ordered failure: after a count of 2, two calls give true and the third false. The
// entry stays in the map at 0.
bool FakeFiles::Take(std::map<std::string, int>& faults, const std::string& name) {
  auto it = faults.find(name);
  if (it == faults.end() || it->second == 0) {
    return false;
  }
  --it->second;
  return true;
}

// The test's own way in: it works in a read-only folder too, and what is changed through it is
// neither logged nor listed as unsynced.
std::vector<std::uint8_t>& FakeFiles::operator[](const std::string& name) {
  auto& inode = names_[name];
  if (!inode) {
    inode = std::make_shared<Inode>();
  }
  return inode->data;
}

std::map<std::string, std::vector<std::uint8_t>> FakeFiles::contents() const {
  std::map<std::string, std::vector<std::uint8_t>> all;
  for (const auto& [name, inode] : names_) {
    all[name] = inode->data;
  }
  return all;
}

void FakeFiles::MakeReadOnly(const std::string& name, bool read_only) {
  (*this)[name];
  // The line before has made the file where it was missing, so the pointer is not null here.
  names_[name]->read_only = read_only;
}

void FakeFiles::MakeUnreadable(const std::string& name, std::uint64_t from, std::uint64_t to) {
  (*this)[name];
  // Ranges add up and belong to the inode, so the new file that a Replace puts under the name has
  // none.
  names_[name]->unreadable.emplace_back(from, to);
}

// The new file starts with nothing on disk and its bytes are not listed as unsynced: if a power
// cut keeps the new name before a sync, the file is empty. Call SyncAll first where the bytes
// should last.
void FakeFiles::RenameOver(const std::string& name, std::vector<std::uint8_t> bytes) {
  auto inode = std::make_shared<Inode>();
  inode->data = std::move(bytes);
  names_[name] = std::move(inode);
}

void FakeFiles::SyncAll() {
  for (auto& [name, inode] : names_) {
    inode->synced = inode->data;
    inode->unsynced.clear();
  }
  // Copies the pointers, not the files: both maps lead to the same inodes, and each inode keeps
  // its disk bytes apart in `synced`.
  names_on_disk_ = names_;
  renamed_.clear();
}

namespace {

// The pieces of a write of `size` bytes at `offset` that a disk writes on
// their own: the parts in each sector.
std::vector<std::pair<std::uint64_t, std::uint64_t>> Sectors(std::uint64_t offset,
                                                             std::uint64_t size) {
  constexpr std::uint64_t kSector = 512;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces;
  // 600 bytes at 500 give 500 to 512, 512 to 1024 and 1024 to 1100. A size of 0 gives no piece.
  for (std::uint64_t at = offset; at < offset + size;) {
    const std::uint64_t end = std::min(offset + size, (at / kSector + 1) * kSector);
    pieces.emplace_back(at, end);
    at = end;
  }
  return pieces;
}

// What a power cut leaves of a file whose disk holds `synced` and which was
// changed by `unsynced` since, each choice taken from `survived`. The data
// of each sector written reaches the disk on its own; the file's length is
// kept apart, as a journal keeps it: its changes survive in order, up to the
// first one lost. Data past the length that survives is gone.
template <typename Survived>
std::vector<std::uint8_t> AfterPowerCut(const std::vector<std::uint8_t>& synced,
                                        const std::vector<FakeFiles::Unsynced>& unsynced,
                                        Survived survived) {
  using Kind = FakeFiles::Unsynced::Kind;
  // For an empty file and a write of 600 bytes at 0 the choices are the sector 0 to 512, the part
  // 512 to 600, and the length 600. If only the last two survive, the file has 512 zeros and then
  // 88 bytes written; if the length is lost, it is empty.
  std::vector<std::uint8_t> disk = synced;
  std::uint64_t length = synced.size();  // the length on disk
  std::uint64_t seen = synced.size();    // the length the program saw
  bool lengths_survive = true;
  auto change_length = [&](std::uint64_t to, bool cut) {
    seen = to;
    // `survived` is asked first, even when an earlier length is already lost. Otherwise the number
    // of choices would hang on the answers, and PowerCutChoices and PowerCut would number them
    // differently.
    lengths_survive = survived() && lengths_survive;
    if (lengths_survive) {
      length = to;
      // The bytes cut off must go now: if the file grows again later, that part has to read as
      // zeros, not as the old data.
      if (cut && disk.size() > to) {
        disk.resize(static_cast<std::size_t>(to));
      }
    }
  };
  for (const FakeFiles::Unsynced& change : unsynced) {
    if (change.kind == Kind::kCut) {
      change_length(change.length, true);
      continue;
    }
    if (change.kind == Kind::kGrow) {
      // Measured against the length the program saw, so that a reserve within the file does not
      // shorten it.
      change_length(std::max(seen, change.length), false);
      continue;
    }
    for (const auto& [from, to] : Sectors(change.offset, change.bytes.size())) {
      if (!survived()) {
        continue;
      }
      if (disk.size() < to) {
        disk.resize(static_cast<std::size_t>(to), 0);
      }
      std::copy(change.bytes.begin() + static_cast<std::ptrdiff_t>(from - change.offset),
                change.bytes.begin() + static_cast<std::ptrdiff_t>(to - change.offset),
                disk.begin() + static_cast<std::ptrdiff_t>(from));
    }
    const std::uint64_t end = change.offset + change.bytes.size();
    // Only a write that ends beyond the length seen so far changes the length, and so adds a
    // choice.
    if (end > seen) {
      change_length(end, false);
    }
  }
  disk.resize(static_cast<std::size_t>(length), 0);
  return disk;
}

}  // namespace

// Takes in the files on disk under names since removed, and those renamed, as a power cut can
// bring them back. The order comes from the names and not from the pointers, so a choice has the
// same number in every run.
std::vector<std::shared_ptr<FakeFiles::Inode>> FakeFiles::Inodes() const {
  std::vector<std::shared_ptr<Inode>> inodes;
  auto add = [&](const std::shared_ptr<Inode>& inode) {
    if (std::find(inodes.begin(), inodes.end(), inode) == inodes.end()) {
      inodes.push_back(inode);
    }
  };
  for (const auto* names : {&names_, &names_on_disk_}) {
    for (const auto& [name, inode] : *names) {
      add(inode);
    }
  }
  for (const Renamed& renamed : renamed_) {
    add(renamed.inode);
  }
  return inodes;
}

std::vector<std::string> FakeFiles::UncertainNames() const {
  std::set<std::string> all;
  for (const auto* names : {&names_, &names_on_disk_}) {
    for (const auto& [name, inode] : *names) {
      all.insert(name);
    }
  }
  for (const Renamed& renamed : renamed_) {
    all.erase(renamed.fresh);
  }
  std::vector<std::string> uncertain;
  for (const std::string& name : all) {
    auto now = names_.find(name);
    auto disk = names_on_disk_.find(name);
    // The first test holds when the name is in just one of the maps. Past it, a name found now is
    // on disk too, and the question is whether both lead to the same file.
    if ((now == names_.end()) != (disk == names_on_disk_.end()) ||
        (now != names_.end() && now->second != disk->second)) {
      uncertain.push_back(name);
    }
  }
  return uncertain;
}

std::size_t FakeFiles::UncertainFreshNames() const {
  return static_cast<std::size_t>(std::count_if(
      renamed_.begin(), renamed_.end(),
      [&](const Renamed& renamed) { return names_on_disk_.count(renamed.fresh) == 0; }));
}

// `names` must already have the fate of the ordinary names settled, since that tells which renames
// were lost. After an unsynced Replace, either the name leads to the new file and the fresh name
// is gone, or the name is as before and the fresh name may remain.
void FakeFiles::PutBackFreshNames(std::map<std::string, std::shared_ptr<Inode>>& names,
                                  const std::function<bool()>& survived) const {
  auto led_to = [](const std::map<std::string, std::shared_ptr<Inode>>& folder,
                   const std::string& name) {
    auto it = folder.find(name);
    return it == folder.end() ? nullptr : it->second;
  };
  for (const Renamed& renamed : renamed_) {
    // The rename is lost where the name leads where it did at the last sync.
    const bool rename_lost = led_to(names, renamed.name) == led_to(names_on_disk_, renamed.name);
    // The folder after the cut began as the one on disk, so this fresh name is in it and needs no
    // choice: it goes if the rename survived and stays if not.
    if (names_on_disk_.count(renamed.fresh) > 0) {
      if (!rename_lost) {
        names.erase(renamed.fresh);
      }
    } else if (const bool kept = survived(); kept && rename_lost) {
      // The choice was used up before `rename_lost` was looked at, so the numbers of the later
      // ones do not depend on it.
      names[renamed.fresh] = renamed.inode;
    }
  }
}

// Counts by a trial run that loses everything: how often AfterPowerCut asks does not depend on the
// answers. A Replace over a synced file, with no sync of the folder after it, gives 2: the name
// and the fresh name.
int FakeFiles::PowerCutChoices() const {
  int choices = 0;
  for (const auto& inode : Inodes()) {
    (void)AfterPowerCut(inode->synced, inode->unsynced, [&] {
      ++choices;
      return false;
    });
  }
  return choices + static_cast<int>(UncertainNames().size() + UncertainFreshNames());
}

// The choices are numbered as they are asked: first the changes of each file in the order of
// Inodes, then the uncertain names, then the fresh names. PowerCutChoices counts the same ones, so
// a change to one needs the same change in the other.
void FakeFiles::PowerCut(const std::vector<bool>& survives) {
  std::size_t choice = 0;
  auto survived = [&] {
    const bool kept = choice < survives.size() && survives[choice];
    ++choice;
    return kept;
  };
  const auto inodes = Inodes();
  const auto uncertain = UncertainNames();
  for (const auto& inode : inodes) {
    inode->synced = AfterPowerCut(inode->synced, inode->unsynced, survived);
    // Record files still open share this inode and now read what the disk kept. Their locks stay
    // counted until they are unlocked or destroyed.
    inode->data = inode->synced;
    inode->unsynced.clear();
  }
  auto names = names_on_disk_;
  for (const std::string& name : uncertain) {
    if (!survived()) {
      continue;
    }
    auto now = names_.find(name);
    if (now == names_.end()) {
      names.erase(name);
    } else {
      names[name] = now->second;
    }
  }
  PutBackFreshNames(names, survived);
  names_ = names;
  // What is left counts as synced, so a second cut straight after finds no choices.
  names_on_disk_ = std::move(names);
  renamed_.clear();
}

// Call it before the change to the names: it finds the locked files through `names_`, so a file
// already removed or replaced would no longer be listed as locked.
void FakeFiles::Log(Change::Kind kind, const std::string& name) {
  Change change{kind, name, {}};
  for (const auto& [held, inode] : names_) {
    if (inode->locks > 0) {
      change.locked.insert(held);
    }
  }
  changes_.push_back(std::move(change));
}

std::vector<std::string> FakeFiles::ChangesWithoutLock(const std::string& records,
                                                       const std::string& undo) const {
  // In the order of Change::Kind, which is the index below.
  static constexpr const char* kWhat[] = {"a write of",   "a reserve of",  "a truncate of",
                                          "a removal of", "a creation of", "a rename onto"};
  // A fresh name counts as the name it is written for, so the steps of a Replace are held to the
  // lock too.
  auto watched = [&](const std::string& file) {
    const std::string named = FreshNameTarget(file).value_or(file);
    return named == records || named == undo;
  };
  std::vector<std::string> unlocked;
  for (std::size_t n = 0; n < changes_.size(); ++n) {
    const Change& change = changes_[n];
    if (watched(change.file) && change.locked.count(records) == 0) {
      // The number is the place among all changes, counted from 1, not only among those watched.
      unlocked.push_back("change " + std::to_string(n + 1) + ", " +
                         kWhat[static_cast<int>(change.kind)] + " " + change.file);
    }
  }
  return unlocked;
}

Result<std::unique_ptr<RecordFile>> FakeFiles::Open(const std::string& name, int record_length) {
  if (Take(fail_open_, name)) {
    return Refusal(EACCES, Target::kChangeFile);
  }
  // Opens refused by an ordered failure are not counted.
  ++opens_[name];
  auto it = names_.find(name);
  std::shared_ptr<Inode> inode;
  // A read-only folder comes before the file's own flag: such files open for reading, and their
  // changes fail with EROFS.
  int write_error = folder_read_only_ ? EROFS : 0;
  if (it != names_.end()) {
    inode = it->second;
    if (write_error == 0 && inode->read_only) {
      write_error = EACCES;
    }
  } else if (!folder_read_only_) {
    inode = std::make_shared<Inode>();  // a missing file is made empty
    names_[name] = inode;
  }
  return std::unique_ptr<RecordFile>(
      new FakeRecordFile(*this, name, std::move(inode), record_length, write_error));
}

Result<bool> FakeFiles::Exists(const std::string& name) {
  return exists(name);
}

Result<std::vector<std::string>> FakeFiles::Names() {
  std::vector<std::string> names;
  for (const auto& [name, inode] : names_) {
    names.push_back(name);
  }
  return names;
}

Status FakeFiles::Remove(const std::string& name) {
  if (folder_read_only_) {
    return Refusal(EROFS, Target::kChangeFolder);
  }
  if (names_.count(name) == 0) {
    return Refusal(ENOENT, Target::kChangeFolder);
  }
  Log(Change::Kind::kRemove, name);
  // Only the name goes. Open record files and the folder on disk still hold the inode, so a power
  // cut can bring the file back.
  names_.erase(name);
  return Status::Ok();
}

// Puts the names on disk but not the bytes: a file with unsynced changes can still lose them.
Status FakeFiles::SyncFolder() {
  names_on_disk_ = names_;
  renamed_.clear();
  return Status::Ok();
}

Status FakeFiles::Replace(const std::string& name, std::span<const std::uint8_t> bytes) {
  const std::string fresh = NextFreshName(name);
  // Stands outside the steps below, so that a failure to make the file, as when the name is taken,
  // removes nothing.
  TRY(MakeFresh(fresh));
  Status replaced = [&]() -> Status {
    // The whole content is one record, which lets a single Write hold it.
    const auto file = TRY(OpenFresh(fresh, name, bytes.size()));
    if (!bytes.empty()) {
      TRY(file->Write(1, 0, bytes));
    }
    // Must come before the rename; otherwise a power cut could leave the name leading to a file
    // with part of its bytes.
    TRY(file->Sync());
    return RenameFresh(fresh, name);
  }();
  if (!replaced.ok()) {
    (void)Remove(fresh);  // as the real one takes away what it made
  }
  return replaced;
}

// Each call uses up at least one tag, so two calls give two names. Names still in the folder, such
// as one left by a power cut, are passed over.
std::string FakeFiles::NextFreshName(const std::string& name) {
  std::string fresh;
  do {
    fresh = FreshName(name, ++fresh_tags_);
  } while (names_.count(fresh) > 0);
  assert(FreshNameTarget(fresh) == name);
  return fresh;
}

Status FakeFiles::MakeFresh(const std::string& fresh) {
  if (folder_read_only_) {
    return Refusal(EROFS, Target::kChangeFolder);
  }
  if (Take(fail_open_, fresh)) {
    return Refusal(EACCES, Target::kChangeFolder);
  }
  if (names_.count(fresh) > 0) {
    return Refusal(EEXIST, Target::kChangeFolder);
  }
  Log(Change::Kind::kCreate, fresh);
  names_[fresh] = std::make_shared<Inode>();
  return Status::Ok();
}

Result<std::unique_ptr<RecordFile>> FakeFiles::OpenFresh(const std::string& fresh,
                                                         const std::string& name,
                                                         std::size_t length) {
  assert(FreshNameTarget(fresh) == name);
  assert(length <= static_cast<std::size_t>(INT_MAX));
  auto it = names_.find(fresh);
  if (it == names_.end()) {
    return Refusal(ENOENT, Target::kChangeFile);
  }
  // The file is made for writing, so its write error is 0; `name` goes along so that failures
  // ordered for it strike here.
  return std::unique_ptr<RecordFile>(
      new FakeRecordFile(*this, fresh, it->second, static_cast<int>(length), 0, name));
}

Status FakeFiles::RenameFresh(const std::string& fresh, const std::string& name) {
  assert(FreshNameTarget(fresh) == name);
  if (folder_read_only_) {
    return Refusal(EROFS, Target::kChangeFolder);
  }
  auto it = names_.find(fresh);
  if (it == names_.end()) {
    return Refusal(ENOENT, Target::kChangeFolder);
  }
  // Logged under the name replaced, while that name still leads to the old file and its lock can
  // be seen.
  Log(Change::Kind::kRename, name);
  // Held on its own, as the erase below ends the entry that `it` points to.
  const std::shared_ptr<Inode> inode = it->second;
  names_.erase(it);
  names_[name] = inode;
  renamed_.push_back({fresh, name, inode});
  return Status::Ok();
}

int FakeFiles::open_count(const std::string& name) const {
  auto it = opens_.find(name);
  return it == opens_.end() ? 0 : it->second;
}

Result<std::vector<std::uint8_t>> FakeFiles::ReadFile(const std::string& name, std::size_t limit) {
  // Logged before the checks, so an image that is missing or fails to read is in the log too. The
  // time is 0, as the files have no clock.
  events_.push_back({Event::Kind::kImageRead, 0, 0, name});
  auto it = names_.find(name);
  if (it == names_.end()) {
    return Refusal(ENOENT, Target::kReadFile);
  }
  if (Take(fail_read_, name)) {
    return Refusal(EIO, Target::kReadFile);
  }
  const auto& data = it->second->data;
  // A file longer than `limit` is cut to it without an error.
  return std::vector<std::uint8_t>(
      data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(limit, data.size())));
}

Result<std::vector<std::uint8_t>> FakeFiles::ReadOwnFile(const std::string& name,
                                                         std::size_t limit) {
  if (Take(fail_open_, name)) {
    return Refusal(EACCES, Target::kReadFile);
  }
  // Goes on as an image read does: it is logged as one and takes the failures ordered by
  // FailReads.
  return ReadFile(name, limit);
}

void FakeFiles::AddPackageImages() {
  for (const auto& entry : std::filesystem::directory_iterator(KLAS_PACKAGE_DIR)) {
    const std::string name = entry.path().filename().string();
    // Folders and names without a dot are left out.
    if (entry.is_regular_file() && name.find('.') != std::string::npos) {
      std::ifstream in(entry.path(), std::ios::binary);
      (*this)[name].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
}

Status FakePrinter::PrintPage(const std::vector<std::string>& lines, std::string_view title) {
  // A page that fails still counts as an attempt and an event, but goes into neither `pages_` nor
  // `titles_`, so those two stay in step.
  ++attempts_;
  events_.push_back(
      {Event::Kind::kPrint, clock_.now_ms(), static_cast<long long>(lines.size()), {}});
  if (!failures_.empty()) {
    Status failed = Status::Error(failures_.front());
    failures_.pop_front();
    return failed;
  }
  pages_.push_back(lines);
  titles_.emplace_back(title);
  return Status::Ok();
}

int Rig::Count(Event::Kind kind) const {
  return static_cast<int>(
      std::count_if(events.begin(), events.end(), [&](const Event& e) { return e.kind == kind; }));
}

std::vector<std::string> Rig::ImageReads() const {
  std::vector<std::string> names;
  for (const auto& e : events) {
    if (e.kind == Event::Kind::kImageRead) {
      names.push_back(e.name);
    }
  }
  return names;
}

TextBuffer Rig::ScreenDuringPause(int seconds, int nth) const {
  for (const auto& e : events) {
    // `nth` goes down only at a pause of the right length, as the tests before it come first. With
    // 1, the first such pause lowers it to 0 and the second is returned.
    if (e.kind == Event::Kind::kSleep && e.detail == seconds * 1000LL && nth-- == 0) {
      return *e.screen;
    }
  }
  throw std::runtime_error("no such pause");
}

std::vector<Event> Rig::Since(std::size_t from) const {
  // `from` is a place counted from 0, at most the size of the log; the size noted earlier gives
  // what came after.
  return std::vector<Event>(events.begin() + static_cast<std::ptrdiff_t>(from), events.end());
}

std::string TextAt(const TextBuffer& screen, int row, int column, int width) {
  std::string text;
  // Columns count up to and including `kColumns`, so the text is shorter than `width` where the
  // row ends first.
  for (int c = column; c < column + width && c <= kColumns; ++c) {
    text.push_back(static_cast<char>(screen.Char(row, c)));
  }
  return text;
}

}  // namespace klas::testing
