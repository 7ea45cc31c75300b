#include "klasdata/check.h"

#include <algorithm>
#include <climits>
#include <optional>

#include "session/session.h"
#include "store/record_blocks.h"
#include "store/undo_file.h"
#include "text/cp437.h"
#include "text/escape.h"
#include "text/numbers.h"

namespace klas {
namespace {

// More records than this with a finding of one kind are counted rather than
// named one by one.
constexpr std::size_t kMostNamesTold = 10;

// More records than this with a finding told by number are counted rather
// than listed, so that a file of millions of records is checked in little
// memory.
constexpr std::size_t kMostNumbersKept = 10000;

// The records of one finding: the first ones kept, the rest counted.
struct Listed {
  std::vector<std::int32_t> numbers;
  std::size_t more = 0;

  void Add(std::int32_t number) {
    if (numbers.size() < kMostNumbersKept) {
      numbers.push_back(number);
    } else {
      ++more;
    }
  }
  bool empty() const { return numbers.empty(); }
  std::size_t size() const { return numbers.size() + more; }
  // "4 and 7", "10000 to 19999 and 5 more".
  std::string Text() const {
    return NumberList(numbers) + (more > 0 ? " and " + std::to_string(more) + " more" : "");
  }
};

// Texts of one finding: the first kMostNamesTold kept, the rest counted.
struct Named {
  std::vector<std::string> texts;
  std::size_t count = 0;

  void Add(std::string text) {
    if (++count <= kMostNamesTold) {
      texts.push_back(std::move(text));
    }
  }
  bool empty() const { return count == 0; }
  // "record 2 (\"BERT\"), record 3 (...) and 4 more".
  std::string Text() const {
    std::string named;
    for (std::size_t k = 0; k < texts.size(); ++k) {
      named += (k == 0 ? "" : ", ") + texts[k];
    }
    if (count > texts.size()) {
      named += " and " + std::to_string(count - texts.size()) + " more";
    }
    return named;
  }
};

// "Record 4 is" or "Records 4 and 7 are".
std::string RecordsAre(const Listed& listed) {
  return listed.size() == 1 ? "Record " + listed.Text() + " is"
                            : "Records " + listed.Text() + " are";
}

std::string RecordsLie(const Listed& listed) {
  return listed.size() == 1 ? "Record " + listed.Text() + " lies"
                            : "Records " + listed.Text() + " lie";
}

// What the undo file beside the record file says; none when there is none.
Result<std::optional<std::string>> CutShortChange(Files& files, const RecordFiles& names) {
  auto present = files.Exists(names.undo);
  if (!present.ok()) {
    return present.status();
  }
  if (!present.value()) {
    return std::optional<std::string>();
  }
  const std::size_t length = UndoFileLength(names.record_length);
  auto bytes = files.ReadFile(names.undo, length + 1);
  if (!bytes.ok()) {
    return bytes.status();
  }
  const auto entry = bytes.value().size() == length ? DecodeUndo(bytes.value(), names.record_length)
                                                    : std::nullopt;
  if (!entry) {
    return std::optional<std::string>(
        Escaped(names.undo) +
        " is there, cut short while it was written: the change it was made for "
        "never began. The next program to open " +
        Escaped(names.records) + " throws it away.");
  }
  return std::optional<std::string>("A change of record " + std::to_string(entry->number) +
                                    " was cut short: " + Escaped(names.undo) +
                                    " keeps its old bytes, and the next program to open " +
                                    Escaped(names.records) + " puts them back.");
}

}  // namespace

Result<Checked> CheckRecords(Files& files, const RecordFiles& names, const RecordLayout& layout) {
  auto opened = files.Open(names.records, names.record_length);
  if (!opened.ok()) {
    return opened.status();
  }
  RecordFile& file = *opened.value();
  // A store holds the lock until its record is on disk: waiting for it keeps
  // a record that is being written from looking torn.
  auto lock = LockIfWritable(file);
  if (!lock.ok()) {
    return lock.status();
  }
  auto size = file.Size();
  if (!size.ok()) {
    return size.status();
  }
  const std::uint64_t length = static_cast<std::uint64_t>(layout.length());
  const std::uint64_t records = (size.value() + length - 1) / length;

  if (records > static_cast<std::uint64_t>(INT32_MAX)) {
    return Status::Error(Escaped(names.records) + " is too long to be a record file: " +
                         std::to_string(size.value()) + " bytes");
  }
  std::uint64_t occupied = 0;
  Listed torn, unfinished, after_gap, out_of_reach, unreadable;
  Named blank_names, small_names;
  Named zeros;  // "record 4 from byte 517"
  std::optional<std::int32_t> first_empty;
  RecordBuffer record(layout);
  RecordBlocks blocks(file, layout.length());
  for (std::uint64_t n = 1; n <= records; ++n) {
    // A hole in the file holds only records of zero bytes, empty and sound:
    // passed over unread.
    auto written = blocks.FirstWritten(static_cast<std::int32_t>(n));
    if (!written.ok()) {
      return written.status();
    }
    if (static_cast<std::uint64_t>(written.value()) > n) {
      first_empty = first_empty.value_or(static_cast<std::int32_t>(n));
      n = static_cast<std::uint64_t>(written.value());
      if (n > records) {
        break;
      }
    }
    const auto number = static_cast<std::int32_t>(n);
    auto read = blocks.Record(number);
    if (!read.ok()) {
      return read.status();
    }
    if (read.value().empty()) {
      unreadable.Add(number);  // the disk failed to read it
      continue;
    }
    std::copy(read.value().begin(), read.value().end(), record.bytes().begin());
    if (record.IsEmpty()) {
      const auto bytes = record.bytes();
      const auto zero = [](std::uint8_t b) { return b == 0; };
      // A new record is written all but its first four bytes, which stay
      // zero until the rest is on disk: every byte of the rest is written,
      // and none of a record the programs store is zero.
      if (std::all_of(bytes.begin(), bytes.begin() + 4, zero) &&
          std::none_of(bytes.begin() + 4, bytes.end(), zero)) {
        unfinished.Add(number);
      } else if (!std::all_of(bytes.begin() + 4, bytes.end(), zero)) {
        torn.Add(number);
      }
      first_empty = first_empty.value_or(number);
      continue;
    }
    ++occupied;
    // The code page the programs write has no character at byte 00h: a zero
    // byte in an occupied record is where a store stopped writing it.
    const auto bytes = record.bytes();
    if (const auto zero = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
        zero != bytes.end()) {
      zeros.Add("record " + std::to_string(number) + " from byte " +
                std::to_string(zero - bytes.begin()));
    }
    if (number > kLastRecord) {
      out_of_reach.Add(number);
    } else if (first_empty) {
      after_gap.Add(number);
    }
    const std::string name = record.Field(1);
    if (std::any_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
      small_names.Add("record " + std::to_string(number) + " (\"" +
                      ToUtf8(name.substr(0, name.find_last_not_of(' ') + 1)) + "\")");
    }
    if (name.front() == ' ') {
      const bool blank = name.find_first_not_of(' ') == std::string::npos;
      blank_names.Add(
          "record " + std::to_string(number) +
          (blank ? " (no name at all)"
                 : " (\"" + ToUtf8(name.substr(0, name.find_last_not_of(' ') + 1)) + "\")"));
    }
  }

  Checked checked;
  checked.summary = Escaped(names.records) + ": " + std::to_string(size.value()) + " bytes, " +
                    std::to_string(records) + (records == 1 ? " record" : " records") + " of " +
                    std::to_string(length) + " bytes, " + std::to_string(occupied) + " occupied.";
  auto& findings = checked.findings;
  if (const std::uint64_t rest = size.value() % length; rest != 0) {
    findings.push_back("The file's length is not a whole number of records: the last " +
                       std::to_string(rest) + (rest == 1 ? " byte is" : " bytes are") +
                       " the start of record " + std::to_string(records) +
                       ", whose missing end reads as zero bytes.");
  }
  if (!unreadable.empty()) {
    findings.push_back(RecordsAre(unreadable) + " not readable: the disk failed to read " +
                       (unreadable.size() == 1 ? "it" : "them") +
                       ". A lookup passes over such a record and an export leaves it out; copy "
                       "the file elsewhere while the disk still reads the rest.");
  }
  if (!after_gap.empty()) {
    findings.push_back(RecordsLie(after_gap) + " after the empty record " +
                       std::to_string(*first_empty) +
                       ": a lookup stops at the first empty record, so it never finds " +
                       (after_gap.size() == 1 ? "it." : "them."));
  }
  if (!torn.empty()) {
    findings.push_back(RecordsAre(torn) +
                       " torn: the first four bytes are those of an empty record while the rest "
                       "holds data, as a store cut short could leave in older versions. The "
                       "programs take such a record for empty and store the next new record "
                       "over it.");
  }
  if (!unfinished.empty()) {
    checked.notes.push_back(
        RecordsAre(unfinished) + " an unfinished new record: its store was cut short before " +
        (unfinished.size() == 1 ? "its" : "their") +
        " first four bytes, so it was never reported as stored and reads as empty. This is "
        "harmless: the next new record takes its place.");
  }
  if (!zeros.empty()) {
    findings.push_back(std::string(zeros.count == 1 ? "A record is" : "Records are") +
                       " torn: zero bytes where the programs always write a character, as a "
                       "store cut short could leave in older versions (bytes counted from 0): " +
                       zeros.Text() + ".");
  }
  if (!out_of_reach.empty()) {
    findings.push_back(RecordsLie(out_of_reach) + " past record " + std::to_string(kLastRecord) +
                       ", the last one a search looks at: no lookup finds " +
                       (out_of_reach.size() == 1 ? "it." : "them."));
  }
  if (!blank_names.empty()) {
    findings.push_back("Names stored with leading blanks, found only when typed with them: " +
                       blank_names.Text() + ".");
  }
  if (!small_names.empty()) {
    findings.push_back(
        "Names with small letters, found only when those letters are typed with Shift (Caps "
        "Lock is on at the name prompt): " +
        small_names.Text() + ".");
  }
  auto undo = CutShortChange(files, names);
  if (!undo.ok()) {
    return undo.status();
  }
  if (undo.value()) {
    findings.push_back(*undo.value());
  }
  return checked;
}

}  // namespace klas
