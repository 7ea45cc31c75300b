#include "tests/support/fake_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace klas::testing {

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
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    script_.push_back({std::string(1, c), {}});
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

std::string FakeTerminal::ReadKey(std::chrono::milliseconds wait) {
  while (!script_.empty() && !script_.front().snapshot.empty()) {
    snapshots_[script_.front().snapshot] = shown_;
    script_.pop_front();
  }
  if (script_.empty()) {
    if (++polls_after_script_ > kPollsAfterScript) {
      throw ScriptEnded();
    }
    ++empty_polls_;
    clock_.Advance(wait);
    return {};
  }
  Step step = script_.front();
  script_.pop_front();
  if (step.key.empty()) {
    ++empty_polls_;
    clock_.Advance(wait);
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

// A record file over a FakeFiles entry.
class FakeRecordFile : public RecordFile {
 public:
  FakeRecordFile(FakeFiles& files, std::string name, int record_length)
      : files_(files), name_(std::move(name)), length_(record_length) {}
  ~FakeRecordFile() override {
    if (locked_) {
      Unlock();
    }
  }

  Status Read(std::int32_t number, std::span<std::uint8_t> record) override {
    if (FakeFiles::Take(files_.fail_read_, name_)) {
      return Status::Error(std::strerror(EIO));
    }
    const auto& data = files_.files_[name_];
    const std::size_t start =
        static_cast<std::size_t>(number - 1) * static_cast<std::size_t>(length_);
    for (std::size_t i = 0; i < record.size(); ++i) {
      record[i] = start + i < data.size() ? data[start + i] : 0;
    }
    return Status::Ok();
  }

  Status Write(std::int32_t number, std::span<const std::uint8_t> record) override {
    if (FakeFiles::Take(files_.fail_write_, name_)) {
      return Status::Error(std::strerror(ENOSPC));
    }
    auto& data = files_.files_[name_];
    const std::size_t start =
        static_cast<std::size_t>(number - 1) * static_cast<std::size_t>(length_);
    if (data.size() < start + record.size()) {
      data.resize(start + record.size(), 0);
    }
    std::copy(record.begin(), record.end(), data.begin() + static_cast<std::ptrdiff_t>(start));
    return Status::Ok();
  }

  Status Lock() override {
    locked_ = true;
    ++files_.locks_held_;
    return Status::Ok();
  }
  void Unlock() override {
    locked_ = false;
    --files_.locks_held_;
  }

 private:
  FakeFiles& files_;
  std::string name_;
  int length_;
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

Result<std::unique_ptr<RecordFile>> FakeFiles::Open(const std::string& name, int record_length) {
  if (Take(fail_open_, name)) {
    return Status::Error(std::strerror(EACCES));
  }
  ++opens_[name];
  files_[name];  // a missing file is created empty
  return std::unique_ptr<RecordFile>(new FakeRecordFile(*this, name, record_length));
}

int FakeFiles::open_count(const std::string& name) const {
  auto it = opens_.find(name);
  return it == opens_.end() ? 0 : it->second;
}

Result<std::vector<std::uint8_t>> FakeFiles::ReadFile(const std::string& name, std::size_t limit) {
  events_.push_back({Event::Kind::kImageRead, 0, 0, name});
  auto it = files_.find(name);
  if (it == files_.end() || Take(fail_read_, name)) {
    return Status::Error(std::strerror(ENOENT));
  }
  const auto& data = it->second;
  return std::vector<std::uint8_t>(
      data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(limit, data.size())));
}

void FakeFiles::AddPackageImages() {
  for (const auto& entry : std::filesystem::directory_iterator(KLAS_PACKAGE_DIR)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.find('.') != std::string::npos) {
      std::ifstream in(entry.path(), std::ios::binary);
      files_[name].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
}

Status FakePrinter::PrintPage(const std::vector<std::string>& lines) {
  ++attempts_;
  events_.push_back(
      {Event::Kind::kPrint, clock_.now_ms(), static_cast<long long>(lines.size()), {}});
  if (failures_ > 0) {
    --failures_;
    return Status::Error("lp: Error - scheduler not responding.");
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
