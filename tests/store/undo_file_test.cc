// The undo file's own format: what it keeps comes back whole, and a file cut
// short or damaged anywhere is never taken for a record to put back.
#include "store/undo_file.h"

#include <gtest/gtest.h>

namespace klas {
namespace {

std::vector<std::uint8_t> Record(int length) {
  std::vector<std::uint8_t> record(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i) {
    record[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7 + 1);
  }
  return record;
}

TEST(UndoFile, KeepsTheRecordAndItsNumber) {
  for (int length : {20, 275, 1037}) {
    for (std::int32_t number : {1, 2, 9999, 0x7FFFFFFF}) {
      const auto file = EncodeUndo(number, Record(length));
      EXPECT_EQ(file.size(), UndoFileLength(length));
      const auto entry = DecodeUndo(file, length);
      ASSERT_TRUE(entry) << length << " " << number;
      EXPECT_EQ(entry->number, number);
      EXPECT_EQ(entry->record, Record(length));
    }
  }
}

TEST(UndoFile, AFileCutShortOrDamagedIsRefused) {
  const auto whole = EncodeUndo(2, Record(275));
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    EXPECT_FALSE(DecodeUndo(std::span(whole).first(cut), 275)) << "cut after " << cut;
  }
  for (std::size_t at = 0; at < whole.size(); ++at) {
    auto damaged = whole;
    damaged[at] ^= 0x20;
    EXPECT_FALSE(DecodeUndo(damaged, 275)) << "byte " << at << " changed";
  }
  auto longer = whole;
  longer.push_back(0);
  EXPECT_FALSE(DecodeUndo(longer, 275));
  EXPECT_FALSE(DecodeUndo(whole, 1037)) << "made for other records";
  EXPECT_FALSE(DecodeUndo(EncodeUndo(0, Record(275)), 275)) << "records are numbered from 1";
}

}  // namespace
}  // namespace klas
