// Arbitrary bytes as a record file, looked up and browsed through the real
// record program on the scripted system: the program ends only by its
// script running out or its exit, never writes the record file, shows first
// the first record of the typed name (the search ending at the first empty
// record) and only ever records of that name as they stand in the file. The
// record helpers are checked on the same bytes.
//
// Input: a byte choosing the program (assignment sheets or test records), the
// length of the typed name and the name, the number of keys pressed on the
// shown record and a byte for each, then the bytes of the record file.
#include <bit>
#include <chrono>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "assign/program.h"
#include "engine/run.h"
#include "engine/session.h"
#include "exam/program.h"
#include "services/commands.h"
#include "services/record.h"
#include "tests/support/fake_system.h"

namespace klas {
namespace {

using testing::Event;
using testing::Extended;
using testing::Rig;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "record fuzz: %s\n", what.c_str());
  std::abort();
}

void Check(bool holds, const std::string& what) {
  if (!holds) {
    Fail(what);
  }
}

// Reads the input; past its end every byte is zero.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::vector<std::uint8_t> Rest() {
    std::vector<std::uint8_t> rest(data_ + std::min(at_, size_), data_ + size_);
    at_ = size_;
    return rest;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// The keys pressed on a shown record: browse moves both ways, keys that do
// nothing there, printing, another name, the main menu and leaving, and an
// empty poll. Not "C", which changes the record and writes it, nor Enter or
// a digit, which would look up another name or start a new record.
const std::vector<std::string>& BrowseKeys() {
  static const std::vector<std::string> keys = {
      Extended(0x4D), Extended(0x4B), "K", "k",  Extended(0x6D), Extended(0x6B),
      Extended(0x48), Extended(0x50), "P", "x",  Extended(0x3B), "N",
      "M",            "Q",            "",
  };
  return keys;
}

// The screen images of the package, read from disk once.
const std::map<std::string, std::vector<std::uint8_t>>& PackageImages() {
  static const auto images = [] {
    std::vector<Event> events;
    testing::FakeFiles files(events);
    files.AddPackageImages();
    return files.contents();
  }();
  return images;
}

// Record `number` as the program reads it: past the end of the file, zero
// bytes.
std::vector<std::uint8_t> RecordAt(const std::vector<std::uint8_t>& file, int length, int number) {
  std::vector<std::uint8_t> record(static_cast<std::size_t>(length), 0);
  const std::size_t start = static_cast<std::size_t>(length) * static_cast<std::size_t>(number - 1);
  for (std::size_t i = 0; i < record.size() && start + i < file.size(); ++i) {
    record[i] = file[start + i];
  }
  return record;
}

std::string Text(const std::vector<std::uint8_t>& bytes, int offset, int width) {
  return std::string(bytes.begin() + offset, bytes.begin() + offset + width);
}

// The record helpers on one record's bytes.
void CheckRecordHelpers(const RecordLayout& layout, const std::vector<std::uint8_t>& bytes,
                        std::string_view value) {
  static_assert(std::endian::native == std::endian::little);
  RecordBuffer record(layout);
  std::copy(bytes.begin(), bytes.end(), record.bytes().begin());
  float real;
  std::memcpy(&real, bytes.data(), sizeof real);
  Check(std::bit_cast<std::uint32_t>(RealFromText(record.bytes())) ==
            std::bit_cast<std::uint32_t>(real),
        "RealFromText is not the little-endian single of the first four bytes");
  std::uint32_t bits;
  std::memcpy(&bits, bytes.data(), sizeof bits);
  Check(record.IsEmpty() == ((bits & 0x7FFFFFFF) == 0),
        "IsEmpty is not \"the first field reads as +0 or -0\"");
  for (int field = 1; field <= layout.field_count(); ++field) {
    Check(record.Field(field) == Text(bytes, layout.offset(field), layout.width(field)),
          "Field is not the field's bytes");
  }
  // A value stored in a field reads back blank-filled or cut, and nothing
  // else changes.
  const int field = 1 + static_cast<int>(value.size()) % layout.field_count();
  record.SetField(field, value);
  Check(record.Field(field) == Padded(value, layout.width(field)), "SetField did not store it");
  for (int other = 1; other <= layout.field_count(); ++other) {
    if (other != field) {
      Check(record.Field(other) == Text(bytes, layout.offset(other), layout.width(other)),
            "SetField changed another field");
    }
  }
}

// The text in the `width` cells from `row` and `column`, in the order the
// console prints them.
std::string ShownText(const TextBuffer& screen, int row, int column, int width) {
  std::string text;
  int cell = (row - 1) * kColumns + (column - 1);
  for (int i = 0; i < width && cell < kCells; ++i, ++cell) {
    text.push_back(static_cast<char>(screen.Char(1 + cell / kColumns, 1 + cell % kColumns)));
  }
  return text;
}

// A terminal that checks every screen the program shows.
class CheckingTerminal : public Terminal {
 public:
  CheckingTerminal(Terminal& inner, std::function<void(const TextBuffer&)> check)
      : inner_(inner), check_(std::move(check)) {}
  void Show(const TextBuffer& screen, const Cursor& cursor) override {
    inner_.Show(screen, cursor);
    check_(screen);
  }
  std::string ReadKey(std::chrono::milliseconds wait) override { return inner_.ReadKey(wait); }
  void Bell() override { inner_.Bell(); }
  void Sound(int hertz, std::chrono::milliseconds duration) override {
    inner_.Sound(hertz, duration);
  }

 private:
  Terminal& inner_;
  std::function<void(const TextBuffer&)> check_;
};

}  // namespace
}  // namespace klas

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace klas;
  Input input(data, size);
  const bool sheets = (input.Byte() & 1) == 0;
  const RecordProgram& program = sheets ? AssignmentProgram() : TestProgram();
  const int length = program.layout.length();

  // The typed name: characters only (the line entry takes no control keys),
  // and no longer than a line.
  std::string name;
  for (int n = input.Byte() % 40; n > 0; --n) {
    const std::uint8_t c = input.Byte();
    name.push_back(static_cast<char>(c < 0x20 ? c + 0x20 : c));
  }
  std::vector<std::string> keys;
  for (int n = input.Byte() % 8; n > 0; --n) {
    keys.push_back(BrowseKeys()[input.Byte() % BrowseKeys().size()]);
  }
  const std::vector<std::uint8_t> file = input.Rest();

  // The file's records (a part record at its end reads filled out with zero
  // bytes), and the first of the typed name that the search reaches.
  const int records = static_cast<int>((file.size() + length - 1) / length);
  const std::string lookup_name = Padded(name, program.name_width());
  int first = 0;
  for (int number = 1; number <= kLastRecord; ++number) {
    const std::vector<std::uint8_t> record = RecordAt(file, length, number);
    if (number <= records) {
      CheckRecordHelpers(program.layout, record, name);
    }
    if (Text(record, 0, program.name_width()) == lookup_name) {
      first = number;
      break;
    }
    RecordBuffer buffer(program.layout);
    std::copy(record.begin(), record.end(), buffer.bytes().begin());
    if (buffer.IsEmpty()) {
      break;
    }
  }
  const bool looked_up = !name.empty() && !IsCommand(name, "Q") && !IsCommand(name, "M");

  Rig rig;
  rig.files.contents() = PackageImages();
  rig.files[program.files.record_file] = file;

  // Every screen that shows a record shows one of the typed name as it
  // stands in the file, the first such screen the first record found.
  int displays = 0;
  const auto check = [&](const TextBuffer& screen) {
    Check(rig.files[program.files.record_file] == file, "the record file changed");
    std::string last_image;
    for (const Event& event : rig.events) {
      if (event.kind == Event::Kind::kImageRead) {
        last_image = event.name;
      }
    }
    if (last_image != program.files.display_image) {
      return;
    }
    Check(looked_up, "a record is shown though no name was looked up");
    ++displays;
    for (int number = 1; number <= records; ++number) {
      const std::vector<std::uint8_t> record = RecordAt(file, length, number);
      if (Text(record, 0, program.name_width()) != lookup_name) {
        continue;
      }
      bool all_shown = true;
      for (const DisplayItem& item : program.display) {
        const int field = item.record_field;
        all_shown = all_shown && ShownText(screen, item.row, item.column,
                                           program.layout.width(field)) ==
                                     Text(record, program.layout.offset(field),
                                          program.layout.width(field));
      }
      if (all_shown) {
        Check(displays > 1 || number == first,
              "the first record shown is record " + std::to_string(number) + ", not record " +
                  std::to_string(first));
        return;
      }
    }
    Fail("the screen shows no record of the name \"" + lookup_name + "\" as it stands in the file");
  };
  CheckingTerminal terminal(rig.terminal, check);
  System system{terminal, rig.clock, rig.files, rig.printer};

  // Main menu "2", any key on the instructions, the name and Enter (under
  // Caps Lock, so that the program receives the name as it is here), then
  // the keys on the shown record.
  rig.terminal.Type("2 ");
  rig.terminal.TypeUnderCapsLock(name + "\r");
  for (const std::string& key : keys) {
    if (key.empty()) {
      rig.terminal.Idle(1);
    } else {
      rig.terminal.Press(key);
    }
  }
  try {
    RunRecordProgram(system, program);
  } catch (const testing::ScriptEnded&) {
  }

  Check(rig.files[program.files.record_file] == file, "the record file changed");
  Check(rig.files.locks_held() == 0, "a lock of the record file is still held");
  Check(!looked_up || first == 0 || displays > 0, "the record of the typed name was not shown");
  if (looked_up) {
    const auto& scratch = rig.files[program.files.scratch_file];
    Check(std::string(scratch.begin(), scratch.end()) == lookup_name,
          "the scratch file does not hold the typed name at the name's width");
  }
  return 0;
}
