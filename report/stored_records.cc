#include "report/stored_records.h"

#include <array>
#include <cassert>

#include "store/record_store.h"

namespace klas {

std::string Trimmed(const std::string& field) {
  const std::size_t last = field.find_last_not_of(std::string_view(" \0", 2));
  return field.substr(0, last == std::string::npos ? 0 : last + 1);
}

namespace {

// The base letter of each Latin capital from U+00C0 to U+00DF, the small
// ones 20h further on: "Émile" goes with the E's, "Bjørn" with the O's. The
// sign × has none.
constexpr std::array<std::string_view, 32> kBaseLetters = {
    "A", "A", "A", "A", "A", "A", "A", "C", "E", "E", "E", "E", "I", "I", "I",  "I",
    "D", "N", "O", "O", "O", "O", "O", "",  "O", "U", "U", "U", "U", "Y", "TH", "SS"};

// The base letter of `glyph` in capitals, or none for a sign or a frame.
std::string_view BaseLetter(char32_t glyph) {
  if (glyph == 0x00FF) {  // small y with diaeresis
    return "Y";
  }
  if (glyph < 0x00C0 || glyph > 0x00FE || glyph == 0x00F7) {
    return {};
  }
  const std::size_t index = (glyph - 0x00C0) % 0x20;
  assert(index < kBaseLetters.size());
  return kBaseLetters[index];
}

}  // namespace

std::string OrderKey(std::string_view text, const CodePage& cp) {
  std::string key;
  key.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 'a' && byte <= 'z') {
      key += static_cast<char>(byte - 'a' + 'A');
    } else if (const std::string_view base = byte < 0x80 ? "" : BaseLetter(cp.GlyphOf(byte));
               !base.empty()) {
      key += base;
    } else {
      key += c;
    }
  }
  return key;
}

std::string OrderKey(std::string_view text) {
  return OrderKey(text, CodePage::Pc437());
}

bool NameBeforeIn(const std::string& a, const std::string& b, const CodePage& cp) {
  const std::string key_a = OrderKey(a, cp), key_b = OrderKey(b, cp);
  return key_a != key_b ? key_a < key_b : a < b;
}

bool NameBefore(const std::string& a, const std::string& b) {
  return NameBeforeIn(a, b, CodePage::Pc437());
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
