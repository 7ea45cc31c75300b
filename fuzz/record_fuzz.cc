// Arbitrary bytes as a record file and as the undo file a change may have
// left beside it, opened through the record store on files kept in memory.
//
// The store: opening puts back the record a sound undo file keeps and throws
// a torn or damaged one away, changing nothing else; where the record file or
// the folder may only be read, nothing changes at all. The search for an
// empty record finds the first record that reads as empty, and storing a new
// record or a change leaves exactly that record changed, on disk, with no
// undo file left. A decoded undo file encodes back to its own bytes.
//
// The record program on the same files looks up the typed name and browses:
// it ends only by its script running out or its exit, never writes the
// record file beyond what the opening put back, shows first the first
// record of the typed name (the search ending at the first empty record) and
// only ever records of that name as they stand in the file.
//
// Input: a byte of choices (the program, where the files may be written, the
// kind of undo file), the length of the typed name and the name, the number
// of keys pressed on the shown record and a byte for each, the undo file (see
// MakeUndo), a byte choosing where the new record goes, then the bytes of
// the record file.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assign/program.h"
#include "engine/run.h"
#include "exam/program.h"
#include "platform/commands.h"
#include "session/session.h"
#include "store/record.h"
#include "store/record_store.h"
#include "store/undo_file.h"
#include "tests/support/fake_system.h"

namespace klas {
namespace {

using testing::Event;
using testing::Extended;
using testing::FakeFiles;
using testing::Rig;
using Bytes = std::vector<std::uint8_t>;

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
  int Word() { return Byte() | Byte() << 8; }
  Bytes Take(std::size_t count) {
    Bytes bytes;
    while (bytes.size() < count && at_ < size_) {
      bytes.push_back(data_[at_++]);
    }
    return bytes;
  }
  Bytes Rest() { return Take(size_); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Where the files may be written.
enum class Access { kWritable, kRecordFileReadOnly, kFolderReadOnly };

// The keys pressed on a shown record: browse moves both ways, keys that do
// nothing there, printing, another name, the main menu and leaving, and an
// empty poll. Not "C", which changes the record and writes it, nor Enter or
// a digit, which would look up another name or start a new record.
const std::vector<std::string>& BrowseKeys() {
  static const std::vector<std::string> keys = {
      Extended(0x4D),
      Extended(0x4B),
      "K",
      "k",
      Extended(0x6D),
      Extended(0x6B),
      Extended(0x48),
      Extended(0x50),
      "P",
      "x",
      Extended(0x3B),
      "N",
      "M",
      "Q",
      "",
  };
  return keys;
}

// The screen images of the package, read from disk once.
const std::map<std::string, Bytes>& PackageImages() {
  static const auto images = [] {
    std::vector<Event> events;
    FakeFiles files(events);
    files.AddPackageImages();
    return files.contents();
  }();
  return images;
}

// Records well past the end of any input: a sound undo file names one of
// these, so that putting it back may grow the file by a gap of empty records.
constexpr int kUndoRecords = 32;
// New records go into one of these.
constexpr int kNewRecords = 200;

// The undo file beside the record file, by the kind the input chose:
//   0  none;
//   1  arbitrary bytes: two bytes of length (below 2,048), then the bytes;
//   2  a sound one: a byte choosing the record (1 to kUndoRecords), then the
//      record's old bytes;
//   3  the same, cut short where a torn write would leave it: two more bytes
//      choosing how many of its bytes reached the disk.
std::optional<Bytes> MakeUndo(Input& input, int kind, int record_length) {
  switch (kind) {
    case 1:
      return input.Take(static_cast<std::size_t>(input.Word() % 2048));
    case 2:
    case 3: {
      const std::int32_t number = 1 + input.Byte() % kUndoRecords;
      Bytes old = input.Take(static_cast<std::size_t>(record_length));
      old.resize(static_cast<std::size_t>(record_length), 0);
      Bytes file = EncodeUndo(number, old);
      const std::optional<UndoEntry> entry = DecodeUndo(file, record_length);
      Check(entry && entry->number == number && entry->record == old,
            "an undo file does not decode to what it was made from");
      if (kind == 3) {
        file.resize(static_cast<std::size_t>(input.Word()) % file.size());
      }
      return file;
    }
    default:
      return std::nullopt;
  }
}

// Whatever DecodeUndo accepts is what EncodeUndo makes of it: no two files
// keep the same record, and nothing is read past the file.
void CheckDecodeUndo(const Bytes& file, int record_length) {
  const Bytes copy = file;  // on the heap at its exact size: a read past its end is reported
  for (int length : {record_length, static_cast<int>(file.size()) - 24}) {
    if (const std::optional<UndoEntry> entry = DecodeUndo(copy, length)) {
      Check(entry->number >= 1, "an undo file accepted for a record below 1");
      Check(entry->record.size() == static_cast<std::size_t>(length),
            "an undo file accepted with a record of another length");
      Check(EncodeUndo(entry->number, entry->record) == file,
            "an accepted undo file does not encode back to its own bytes");
    }
  }
}

// Record `number` as a program reads it: past the end of the file, zero
// bytes.
Bytes RecordAt(const Bytes& file, int length, int number) {
  Bytes record(static_cast<std::size_t>(length), 0);
  const std::size_t start = static_cast<std::size_t>(length) * static_cast<std::size_t>(number - 1);
  for (std::size_t i = 0; i < record.size() && start + i < file.size(); ++i) {
    record[i] = file[start + i];
  }
  return record;
}

// `file` with record `number` written as `record`, grown as needed.
Bytes WithRecord(Bytes file, int number, const Bytes& record) {
  const std::size_t start = record.size() * static_cast<std::size_t>(number - 1);
  if (file.size() < start + record.size()) {
    file.resize(start + record.size(), 0);
  }
  std::copy(record.begin(), record.end(), file.begin() + static_cast<std::ptrdiff_t>(start));
  return file;
}

// Whether a record's first four bytes, as a little-endian single, are +0 or
// -0: worked out from the bits here, not with the package's own test.
bool ReadsEmpty(const Bytes& record) {
  std::uint32_t bits;
  std::memcpy(&bits, record.data(), sizeof bits);
  return (bits & 0x7FFFFFFF) == 0;
}

std::string Text(const Bytes& bytes, int offset, int width) {
  return std::string(bytes.begin() + offset, bytes.begin() + offset + width);
}

// The record helpers on one record's bytes.
void CheckRecordHelpers(const RecordLayout& layout, const Bytes& bytes, std::string_view value) {
  static_assert(std::endian::native == std::endian::little);
  RecordBuffer record(layout);
  std::copy(bytes.begin(), bytes.end(), record.bytes().begin());
  float real;
  std::memcpy(&real, bytes.data(), sizeof real);
  Check(std::bit_cast<std::uint32_t>(RealFromText(record.bytes())) ==
            std::bit_cast<std::uint32_t>(real),
        "RealFromText is not the little-endian single of the first four bytes");
  Check(record.IsEmpty() == ReadsEmpty(bytes),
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

// The files as the input lays them out: the record file, the undo file if
// any, the access chosen, all of it on disk.
void LayOut(FakeFiles& files, const RecordFiles& names, const Bytes& records,
            const std::optional<Bytes>& undo, Access access) {
  files[names.records] = records;
  if (undo) {
    files[names.undo] = *undo;
  }
  files.SyncAll();
  if (access == Access::kRecordFileReadOnly) {
    files.MakeReadOnly(names.records);
  } else if (access == Access::kFolderReadOnly) {
    files.MakeFolderReadOnly();
  }
}

// The record store on its own: opening, the search for an empty record, a
// new record and a change. `expected` is the record file once opened.
void CheckStore(const RecordFiles& names, const Bytes& records, const std::optional<Bytes>& undo,
                Access access, const Bytes& expected, const Bytes& new_record, int chosen_number) {
  std::vector<Event> events;
  FakeFiles files(events);
  LayOut(files, names, records, undo, access);
  const bool writable = access == Access::kWritable;

  auto opened = OpenRecordFile(files, names);
  Check(opened.ok(), "the record file did not open: " +
                         (opened.ok() ? std::string() : opened.status().message()));
  RecordFile& file = *opened.value();
  Check(file.writable() == writable, "the record file opened writable where it may only be read");
  Check(files[names.records] == expected, writable
                                              ? "opening did not put back the record kept"
                                              : "opening changed a file that may only be read");
  Check(files.exists(names.undo) == (undo && !writable),
        writable ? "opening left the undo file" : "opening removed an undo file it could not use");
  Check(files.locks_held() == 0, "opening kept the lock");

  const int length = names.record_length;
  const int records_in_file = static_cast<int>((expected.size() + length - 1) / length);
  int first_empty = 1;
  while (first_empty <= records_in_file && !ReadsEmpty(RecordAt(expected, length, first_empty))) {
    ++first_empty;
  }
  Bytes buffer(static_cast<std::size_t>(length));
  auto found = FindEmptyRecord(file, buffer, kLastRecord);
  Check(found.ok() && found.value() && *found.value() == first_empty,
        "the search did not find record " + std::to_string(first_empty) +
            ", the first that reads as empty");
  Check(buffer == RecordAt(expected, length, first_empty),
        "the search left other bytes than the empty record's");

  // A new record into the first empty record, or into one chosen further on
  // that reads as empty too.
  int number = first_empty;
  if (chosen_number > records_in_file ||
      (chosen_number >= 1 && ReadsEmpty(RecordAt(expected, length, chosen_number)))) {
    number = chosen_number;
  }
  Bytes now = expected;
  {
    auto lock = LockForStoring(files, file, names);
    Check(lock.ok() == writable, writable ? "the lock for storing was refused"
                                          : "a file that may only be read was locked");
    const Status stored = WriteNewRecord(files, file, names, number, new_record);
    if (writable) {
      Check(stored.ok(), "a new record was refused: " + stored.message());
      now = WithRecord(now, number, new_record);
    } else {
      Check(!stored.ok(), "a new record was stored into a file that may only be read");
      Check(!stored.message().empty(), "a refused store says nothing");
    }
    Check(files[names.records] == now,
          writable ? "the new record is not all that changed" : "a refused store changed the file");
  }
  Check(files.locks_held() == 0, "the lock outlived storing");
  if (!writable) {
    return;
  }
  Check(!files.exists(names.undo), "storing a new record left an undo file");
  files.PowerCut();
  Check(files[names.records] == now, "a stored new record is not on disk");

  // A change over record 1, which may be the one just stored.
  Bytes change = new_record;
  std::reverse(change.begin() + 4, change.end());
  {
    auto lock = LockForStoring(files, file, names);
    Check(lock.ok(), "the lock for a change was refused");
    const Status changed = ReplaceRecord(files, file, names, 1, change);
    Check(changed.ok(), "a change was refused: " + changed.message());
  }
  now = WithRecord(now, 1, change);
  Check(files[names.records] == now, "the change is not all that changed");
  Check(!files.exists(names.undo), "a change left its undo file");
  files.PowerCut();
  Check(files[names.records] == now, "a stored change is not on disk");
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

// A terminal that checks the screen each time the program waits for a key:
// what the teacher sees while deciding what to press.
class CheckingTerminal : public Terminal {
 public:
  CheckingTerminal(testing::FakeTerminal& inner, std::function<void(const TextBuffer&)> check)
      : inner_(inner), check_(std::move(check)) {}
  void Show(const TextBuffer& screen, const Cursor& cursor) override {
    inner_.Show(screen, cursor);
  }
  std::string ReadKey(std::chrono::milliseconds wait) override {
    check_(inner_.shown());
    return inner_.ReadKey(wait);
  }
  void Bell() override { inner_.Bell(); }
  void Sound(int hertz, std::chrono::milliseconds duration) override {
    inner_.Sound(hertz, duration);
  }

 private:
  testing::FakeTerminal& inner_;
  std::function<void(const TextBuffer&)> check_;
};

// The record program on the same files: a lookup of `name`, then `keys` on
// the record shown. `expected` is the record file once opened.
void CheckLookup(const RecordProgram& program, const Bytes& records,
                 const std::optional<Bytes>& undo, Access access, const Bytes& expected,
                 const std::string& name, const std::vector<std::string>& keys) {
  const int length = program.layout.length();
  const RecordFiles names = program.record_files();

  // The file's records (a part record at its end reads filled out with zero
  // bytes), and the first of the typed name that the search reaches.
  const int records_in_file = static_cast<int>((expected.size() + length - 1) / length);
  const std::string lookup_name = Padded(name, program.name_width());
  int first = 0;
  for (int number = 1; number <= kLastRecord; ++number) {
    const Bytes record = RecordAt(expected, length, number);
    if (number <= records_in_file) {
      CheckRecordHelpers(program.layout, record, name);
    }
    if (Text(record, 0, program.name_width()) == lookup_name) {
      first = number;
      break;
    }
    if (ReadsEmpty(record)) {
      break;
    }
  }
  const bool looked_up = !name.empty() && !IsCommand(name, "Q") && !IsCommand(name, "M");

  Rig rig;
  for (const auto& [image, bytes] : PackageImages()) {
    rig.files[image] = bytes;
  }
  Check(rig.files.exists(program.files.display_image), "the package's screen images are missing");
  LayOut(rig.files, names, records, undo, access);

  // Every wait for a key on a shown record shows one of the typed name as
  // it stands in the file, the first such wait the first record found.
  int displays = 0;
  const auto check = [&](const TextBuffer& screen) {
    const Bytes& now = rig.files[names.records];
    Check(now == records || now == expected, "the record file changed");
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
    Check(now == expected, "a record is shown before the record kept was put back");
    ++displays;
    for (int number = 1; number <= records_in_file; ++number) {
      const Bytes record = RecordAt(expected, length, number);
      if (Text(record, 0, program.name_width()) != lookup_name) {
        continue;
      }
      bool all_shown = true;
      for (const DisplayItem& item : program.display) {
        const int field = item.record_field;
        all_shown = all_shown &&
                    ShownText(screen, item.row, item.column, program.layout.width(field)) ==
                        Text(record, program.layout.offset(field), program.layout.width(field));
      }
      if (all_shown) {
        Check(displays > 1 || number == first, "the first record shown is record " +
                                                   std::to_string(number) + ", not record " +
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

  Check(rig.files[names.records] == (looked_up ? expected : records), "the record file changed");
  Check(rig.files.locks_held() == 0, "a lock of the record file is still held");
  Check(!looked_up || first == 0 || displays > 0, "the record of the typed name was not shown");
  if (looked_up && access == Access::kWritable) {
    const auto& scratch = rig.files[program.files.scratch_file];
    Check(std::string(scratch.begin(), scratch.end()) == lookup_name,
          "the scratch file does not hold the typed name at the name's width");
  }
}

}  // namespace
}  // namespace klas

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace klas;
  Input input(data, size);
  const std::uint8_t choices = input.Byte();
  const RecordProgram& program = (choices & 1) == 0 ? AssignmentProgram() : TestProgram();
  static constexpr Access kAccess[] = {Access::kWritable, Access::kWritable,
                                       Access::kRecordFileReadOnly, Access::kFolderReadOnly};
  const Access access = kAccess[choices >> 1 & 3];
  const int length = program.layout.length();
  const RecordFiles names = program.record_files();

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
  std::optional<Bytes> undo = MakeUndo(input, choices >> 3 & 3, length);
  const int chosen_number = 1 + input.Byte() % kNewRecords;
  const Bytes records = input.Rest();

  // The record file once opened: where it may be changed, with the record a
  // sound undo file keeps put back.
  Bytes expected = records;
  if (undo) {
    CheckDecodeUndo(*undo, length);
    const std::optional<UndoEntry> entry = DecodeUndo(*undo, length);
    const std::uint64_t records_in_file =
        (records.size() + static_cast<std::size_t>(length) - 1) / static_cast<std::size_t>(length);
    if (entry && (entry->number > kLastRecord ||
                  static_cast<std::uint64_t>(entry->number) > records_in_file + 1)) {
      // A change writes inside the file or at its end, and the programs
      // number records up to kLastRecord: a sound undo file for any other
      // record was made by other means, and opening leaves it alone (the
      // store's tests hold it to that).
      undo.reset();
    } else if (entry && access == Access::kWritable) {
      expected = WithRecord(expected, entry->number, entry->record);
    }
  }

  // A new record of the typed name, its other fields blank.
  RecordBuffer new_record(program.layout);
  new_record.SetField(1, name);
  CheckStore(names, records, undo, access, expected,
             Bytes(new_record.bytes().begin(), new_record.bytes().end()), chosen_number);
  CheckLookup(program, records, undo, access, expected, name, keys);
  return 0;
}
