#include "report/stored_records.h"

#include "store/record_store.h"

namespace klas {

std::string Trimmed(const std::string& field) {
  const std::size_t last = field.find_last_not_of(std::string_view(" \0", 2));
  return field.substr(0, last == std::string::npos ? 0 : last + 1);
}

namespace {

// The base letter of each code-page letter from 80h to A5h, for putting
// names in order: "Émile" goes with the E's.
constexpr std::string_view kBaseLetters =
    "CUEAAAACEEEIIIAAEAAOOOUUYOU\x9B\x9C\x9D\x9E\x9F"
    "AIOUNN";

}  // namespace

std::string OrderKey(std::string_view text) {
  std::string key;
  key.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 'a' && byte <= 'z') {
      key += static_cast<char>(byte - 'a' + 'A');
    } else if (byte >= 0x80 && byte < 0x80 + kBaseLetters.size()) {
      key += kBaseLetters[byte - 0x80];
    } else if (byte == 0xE1) {  // sharp s
      key += "SS";
    } else {
      key += c;
    }
  }
  return key;
}

bool NameBefore(const std::string& a, const std::string& b) {
  const std::string key_a = OrderKey(a), key_b = OrderKey(b);
  return key_a != key_b ? key_a < key_b : a < b;
}

std::vector<StoredRecord> Occupied(const std::vector<std::uint8_t>& bytes,
                                   const RecordLayout& layout) {
  std::vector<StoredRecord> records;
  const std::size_t length = static_cast<std::size_t>(layout.length());
  for (std::size_t start = 0, number = 1; start < bytes.size(); start += length, ++number) {
    RecordBuffer record(layout);
    const std::size_t got = std::min(length, bytes.size() - start);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(start), got, record.bytes().begin());
    if (!record.IsEmpty()) {
      records.push_back({static_cast<std::int32_t>(number), std::move(record)});
    }
  }
  return records;
}

Result<ReadRecords> ReadStoredRecords(Files& files, const RecordFiles& names,
                                      const RecordLayout& layout) {
  // Nothing is written, not even the undo of a change or a store cut short,
  // which is read instead; a store under way is waited for, so each record
  // is read whole.
  const ReadingFile reading = TRY(OpenForReading(files, names));
  Collected collected(layout);
  TRY(WalkRecords(*reading.file, names, collected));
  const UndoVerdict undo = TRY(JudgeUndo(files, names, *reading.file));
  if (undo.kind == UndoVerdict::Kind::kPutBack) {
    collected.PutBack(undo.entry);
  } else if (undo.kind == UndoVerdict::Kind::kLeftAlone) {
    files.notices().Tell(LeftAloneNotice(names, undo));
  }
  for (const UndoEntry& entry : TRY(CutShortStoreUndone(files, *reading.file, names))) {
    collected.PutBack(entry);
  }
  return ReadRecords{std::move(collected.records), std::move(collected.unreadable)};
}

}  // namespace klas
