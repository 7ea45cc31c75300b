#include "tests/support/fake_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "text/cp437.h"

namespace klas::testing {

namespace {

// A failure as the real files report it: the system's words and their cause.
Status Refusal(int error, Target target) {
  return Status::Error(std::strerror(error), CauseOfError(error, target));
}

}  // namespace

void FakeClock::Sleep(std::chrono::milliseconds duration) {
  auto screen = terminal_ ? std::make_shared<TextBuffer>(terminal_->shown()) : nullptr;
  events_.push_back({Event::Kind::kSleep, now_ms_, duration.count(), {}, std::move(screen)});
  now_ms_ += duration.count();
}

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

void FakeTerminal::Press(const std::string& key) {
  script_.push_back({key, {}});
}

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

std::string FakeTerminal::ReadKey(std::chrono::milliseconds wait) {
  if (wait != kForever) {
    ++timed_reads_;
  }
  while (!script_.empty() && !script_.front().snapshot.empty()) {
    snapshots_[script_.front().snapshot] = shown_;
    script_.pop_front();
  }
  if (script_.empty()) {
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

void FakeTerminal::Sound(int hertz, std::chrono::milliseconds duration) {
  events_.push_back(
      {Event::Kind::kSound, clock_.now_ms(), hertz, std::to_string(duration.count())});
}

std::string Extended(std::uint8_t scan_code) {
  return std::string(1, '\0') + static_cast<char>(scan_code);
}

// A record file over a FakeFiles entry. It keeps its file when the name is
// removed, as an open file does; a file that could not be made reads as
// empty.
class FakeRecordFile : public RecordFile {
 public:
  FakeRecordFile(FakeFiles& files, std::string name, std::shared_ptr<FakeFiles::Inode> inode,
                 int record_length, int write_error)
      : files_(files),
        name_(std::move(name)),
        inode_(std::move(inode)),
        length_(static_cast<std::size_t>(record_length)),
        write_error_(write_error) {}
  ~FakeRecordFile() override {
    if (locked_) {
      Unlock();
    }
  }

  Status Read(std::int32_t number, std::span<std::uint8_t> record) override {
    return ReadBytes(Start(number), record);
  }

  Status ReadBytes(std::uint64_t offset, std::span<std::uint8_t> record) override {
    if (FakeFiles::Take(files_.fail_read_, name_)) {
      return Refusal(EIO, Target::kReadFile);
    }
    const std::size_t start = static_cast<std::size_t>(offset);
    const std::size_t size = inode_ ? inode_->data.size() : 0;
    const std::size_t there = start < size ? std::min(record.size(), size - start) : 0;
    if (there > 0) {
      std::copy_n(inode_->data.data() + start, there, record.data());
    }
    std::fill(record.begin() + static_cast<std::ptrdiff_t>(there), record.end(), 0);
    return Status::Ok();
  }

  Status Write(std::int32_t number, std::size_t from,
               std::span<const std::uint8_t> bytes) override {
    if (write_error_ != 0) {
      return Refusal(write_error_, Target::kChangeFile);
    }
    if (FakeFiles::Take(files_.fail_write_, name_)) {
      return Refusal(ENOSPC, Target::kChangeFile);
    }
    if (from + bytes.size() > length_) {
      return Status::Error("a write across two records");
    }
    auto& data = inode_->data;
    const std::size_t start = Start(number) + from;
    if (data.size() < start + bytes.size()) {
      data.resize(start + bytes.size(), 0);
    }
    std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(start));
    return Status::Ok();
  }

  Status Sync() override {
    if (inode_ && write_error_ == 0) {
      inode_->synced = inode_->data;
    }
    return Status::Ok();
  }

  Status Reserve(std::int32_t number) override {
    if (write_error_ != 0) {
      return Refusal(write_error_, Target::kChangeFile);
    }
    const std::size_t end = Start(number) + length_;
    if (inode_->data.size() < end) {
      inode_->data.resize(end, 0);
    }
    return Status::Ok();
  }

  Result<std::uint64_t> Size() override {
    return static_cast<std::uint64_t>(inode_ ? inode_->data.size() : 0);
  }

  Status Truncate(std::uint64_t length) override {
    if (write_error_ != 0) {
      return Refusal(write_error_, Target::kChangeFile);
    }
    inode_->data.resize(static_cast<std::size_t>(length), 0);
    return Status::Ok();
  }

  bool writable() const override { return write_error_ == 0; }

  Status Lock() override {
    if (write_error_ != 0) {
      return Refusal(write_error_, Target::kChangeFile);
    }
    locked_ = true;
    ++files_.locks_held_;
    return Status::Ok();
  }
  void Unlock() override {
    locked_ = false;
    --files_.locks_held_;
  }

 private:
  std::size_t Start(std::int32_t number) const {
    return static_cast<std::size_t>(number - 1) * length_;
  }

  FakeFiles& files_;
  std::string name_;
  std::shared_ptr<FakeFiles::Inode> inode_;
  std::size_t length_;
  int write_error_;
  bool locked_ = false;
};

bool FakeFiles::Take(std::map<std::string, int>& faults, const std::string& name) {
  auto it = faults.find(name);
  if (it == faults.end() || it->second == 0) {
    return false;
  }
  --it->second;
  return true;
}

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
  names_[name]->read_only = read_only;
}

void FakeFiles::SyncAll() {
  for (auto& [name, inode] : names_) {
    inode->synced = inode->data;
  }
  names_on_disk_ = names_;
}

void FakeFiles::PowerCut() {
  names_ = names_on_disk_;
  for (auto& [name, inode] : names_) {
    inode->data = inode->synced;
  }
}

Result<std::unique_ptr<RecordFile>> FakeFiles::Open(const std::string& name, int record_length) {
  if (Take(fail_open_, name)) {
    return Refusal(EACCES, Target::kChangeFile);
  }
  ++opens_[name];
  auto it = names_.find(name);
  std::shared_ptr<Inode> inode;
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

Status FakeFiles::Remove(const std::string& name) {
  if (folder_read_only_) {
    return Refusal(EROFS, Target::kChangeFolder);
  }
  if (names_.erase(name) == 0) {
    return Refusal(ENOENT, Target::kChangeFolder);
  }
  return Status::Ok();
}

Status FakeFiles::SyncFolder() {
  names_on_disk_ = names_;
  return Status::Ok();
}

int FakeFiles::open_count(const std::string& name) const {
  auto it = opens_.find(name);
  return it == opens_.end() ? 0 : it->second;
}

Result<std::vector<std::uint8_t>> FakeFiles::ReadFile(const std::string& name, std::size_t limit) {
  events_.push_back({Event::Kind::kImageRead, 0, 0, name});
  auto it = names_.find(name);
  if (it == names_.end()) {
    return Refusal(ENOENT, Target::kReadFile);
  }
  if (Take(fail_read_, name)) {
    return Refusal(EIO, Target::kReadFile);
  }
  const auto& data = it->second->data;
  return std::vector<std::uint8_t>(
      data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(limit, data.size())));
}

void FakeFiles::AddPackageImages() {
  for (const auto& entry : std::filesystem::directory_iterator(KLAS_PACKAGE_DIR)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.find('.') != std::string::npos) {
      std::ifstream in(entry.path(), std::ios::binary);
      (*this)[name].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
}

Status FakePrinter::PrintPage(const std::vector<std::string>& lines) {
  ++attempts_;
  events_.push_back(
      {Event::Kind::kPrint, clock_.now_ms(), static_cast<long long>(lines.size()), {}});
  if (!failures_.empty()) {
    Status failed = Status::Error(failures_.front());
    failures_.pop_front();
    return failed;
  }
  pages_.push_back(lines);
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
    if (e.kind == Event::Kind::kSleep && e.detail == seconds * 1000LL && nth-- == 0) {
      return *e.screen;
    }
  }
  throw std::runtime_error("no such pause");
}

std::vector<Event> Rig::Since(std::size_t from) const {
  return std::vector<Event>(events.begin() + static_cast<std::ptrdiff_t>(from), events.end());
}

std::string TextAt(const TextBuffer& screen, int row, int column, int width) {
  std::string text;
  for (int c = column; c < column + width && c <= kColumns; ++c) {
    text.push_back(static_cast<char>(screen.Char(row, c)));
  }
  return text;
}

}  // namespace klas::testing
