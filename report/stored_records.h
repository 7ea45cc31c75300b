// The records of a record file as the reports read them, and the order in
// which the reports put names.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "platform/system.h"
#include "store/record.h"
#include "store/record_files.h"
#include "store/record_walk.h"
#include "store/undo_file.h"
#include "text/code_page.h"

namespace klas {

// A field's text without its trailing blanks; a zero byte shows as a blank
// on the screen and counts as one.
std::string Trimmed(const std::string& field);

// The key by which names go in order: capitals and small letters alike,
// accented letters with their base letter.
std::string OrderKey(std::string_view text);

// True when `a` goes before `b` in name order; the same names by their bytes.
bool NameBefore(const std::string& a, const std::string& b);

// The same key for text kept in code page `cp`: each of its letters as its
// base letter in capitals (ø as O, ð as D, þ as TH, ß as SS). In 437 it is
// OrderKey's.
std::string OrderKey(std::string_view text, const CodePage& cp);
bool NameBeforeIn(const std::string& a, const std::string& b, const CodePage& cp);

// The occupied records of a record file's bytes, each with its number.
struct StoredRecord {
  std::int32_t number;
  RecordBuffer buffer;
};

std::vector<StoredRecord> Occupied(const std::vector<std::uint8_t>& bytes,
                                   const RecordLayout& layout);

// The occupied records of a walk over the record file, and those the disk
// failed to read.
class Collected final : public RecordVisitor {
 public:
  explicit Collected(const RecordLayout& layout) : layout_(layout) {}

  Status Record(std::int32_t number, std::span<const std::uint8_t> bytes) override {
    RecordBuffer record(layout_);
    std::copy(bytes.begin(), bytes.end(), record.bytes().begin());
    if (!record.IsEmpty()) {
      records.push_back({number, std::move(record)});
    }
    return Status::Ok();
  }
  Status Hole(std::int32_t, std::int32_t) override { return Status::Ok(); }
  Status Unreadable(std::int32_t number) override {
    unreadable.push_back(number);
    return Status::Ok();
  }

  // A change cut short counts with the record as it is put back.
  void PutBack(const UndoEntry& entry) {
    const auto at = std::lower_bound(
        records.begin(), records.end(), entry.number,
        [](const StoredRecord& stored, std::int32_t number) { return stored.number < number; });
    const bool held = at != records.end() && at->number == entry.number;
    RecordBuffer record(layout_);
    std::copy(entry.record.begin(), entry.record.end(), record.bytes().begin());
    if (record.IsEmpty()) {
      if (held) {
        records.erase(at);
      }
    } else if (held) {
      at->buffer = std::move(record);
    } else {
      records.insert(at, {entry.number, std::move(record)});
    }
    std::erase(unreadable, entry.number);
  }

  std::vector<StoredRecord> records;
  std::vector<std::int32_t> unreadable;

 private:
  const RecordLayout& layout_;
};

// The occupied records of a record file, and those the disk failed to read.
struct ReadRecords {
  std::vector<StoredRecord> records;
  std::vector<std::int32_t> unreadable;
};

// Reads the existing record file `names` of `files` under its lock, without
// writing anything: a change cut short counts with the old record its undo
// file keeps, as the programs put it back; an undo file left alone is told
// through the files' notices.
Result<ReadRecords> ReadStoredRecords(Files& files, const RecordFiles& names,
                                      const RecordLayout& layout);

}  // namespace klas
