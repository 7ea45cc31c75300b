// The block reader gives each record exactly as a read of that record alone
// would, whichever way the walk goes and wherever the blocks end.
#include "store/record_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/fake_system.h"

namespace klas::testing {
namespace {

// Records of an odd length, so that no block ends on a record by chance.
constexpr int kLength = 1037;

// A file of `count` records, each byte telling its record and place.
std::vector<std::uint8_t> Numbered(int count) {
  std::vector<std::uint8_t> bytes;
  for (int n = 1; n <= count; ++n) {
    for (int i = 0; i < kLength; ++i) {
      bytes.push_back(static_cast<std::uint8_t>(n * 31 + i));
    }
  }
  return bytes;
}

std::vector<std::uint8_t> ReadAlone(RecordFile& file, std::int32_t number) {
  std::vector<std::uint8_t> record(kLength);
  EXPECT_TRUE(file.Read(number, record).ok());
  return record;
}

TEST(RecordBlocks, EveryRecordAsReadAloneWalkingForwardAndBack) {
  const std::int32_t per_block = static_cast<std::int32_t>(RecordBlocks::kBlockBytes / kLength);
  const int count = 2 * per_block + 5;  // the last block holds part of the file only
  std::vector<Event> events;
  FakeFiles files(events);
  files["ASSIGN.REC"] = Numbered(count);
  auto file = files.Open("ASSIGN.REC", kLength);
  ASSERT_TRUE(file.ok());
  RecordFile& records = *file.value();

  RecordBlocks forward(records, kLength);
  for (std::int32_t n = 1; n <= count + 3; ++n) {  // past the end: zero bytes
    auto got = forward.Record(n);
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(std::vector<std::uint8_t>(got.value().begin(), got.value().end()),
              ReadAlone(records, n))
        << "record " << n;
  }
  RecordBlocks back(records, kLength);
  for (std::int32_t n = count; n >= 1; --n) {
    auto got = back.Record(n, RecordBlocks::Walk::kBack);
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(std::vector<std::uint8_t>(got.value().begin(), got.value().end()),
              ReadAlone(records, n))
        << "record " << n;
  }
  // A jump away from the block held, and back into it.
  RecordBlocks jumping(records, kLength);
  for (std::int32_t n : {per_block + 7, 2, per_block + 8, count, 1}) {
    auto got = jumping.Record(n);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(std::vector<std::uint8_t>(got.value().begin(), got.value().end()),
              ReadAlone(records, n))
        << "record " << n;
  }
}

// An empty file, or one that ends inside the first record, has no bytes to
// copy from beyond its end: every record there reads as zero bytes, by block
// and alone.
TEST(RecordBlocks, RecordsPastTheEndOfAnEmptyOrShortFileReadAsZeroBytes) {
  for (std::size_t size : {std::size_t{0}, std::size_t{10}}) {
    std::vector<Event> events;
    FakeFiles files(events);
    files["ASSIGN.REC"] = std::vector<std::uint8_t>(size, 0x41);
    auto file = files.Open("ASSIGN.REC", kLength);
    ASSERT_TRUE(file.ok());
    RecordBlocks blocks(*file.value(), kLength);
    for (std::int32_t n : {9, 2, 300}) {
      auto got = blocks.Record(n);
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(std::vector<std::uint8_t>(got.value().begin(), got.value().end()),
                std::vector<std::uint8_t>(kLength, 0))
          << "record " << n << " of a file of " << size << " bytes";
      EXPECT_EQ(ReadAlone(*file.value(), n), std::vector<std::uint8_t>(kLength, 0))
          << "record " << n << " of a file of " << size << " bytes";
    }
  }
}

// A record file that notes where each read of the blocks began.
class NotedReads : public RecordFile {
 public:
  explicit NotedReads(RecordFile& inner) : inner_(inner) {}
  Status Read(std::int32_t number, std::span<std::uint8_t> record) override {
    return inner_.Read(number, record);
  }
  Status ReadBytes(std::uint64_t offset, std::span<std::uint8_t> bytes) override {
    starts.push_back(offset);
    return inner_.ReadBytes(offset, bytes);
  }
  Status Write(std::int32_t number, std::size_t from,
               std::span<const std::uint8_t> bytes) override {
    return inner_.Write(number, from, bytes);
  }
  Status Sync() override { return inner_.Sync(); }
  Status Reserve(std::int32_t number) override { return inner_.Reserve(number); }
  Result<std::uint64_t> Size() override { return inner_.Size(); }
  Status Truncate(std::uint64_t length) override { return inner_.Truncate(length); }
  bool writable() const override { return inner_.writable(); }
  Status Lock() override { return inner_.Lock(); }
  void Unlock() override { inner_.Unlock(); }

  std::vector<std::uint64_t> starts;

 private:
  RecordFile& inner_;
};

TEST(RecordBlocks, BlocksStartOnAPageAndAWalkReadsTheFileAboutOnce) {
  const int count = 1000;  // about 1 MB: four blocks
  std::vector<Event> events;
  FakeFiles files(events);
  files["ASSIGN.REC"] = Numbered(count);
  auto file = files.Open("ASSIGN.REC", kLength);
  ASSERT_TRUE(file.ok());
  for (const auto walk : {RecordBlocks::Walk::kForward, RecordBlocks::Walk::kBack}) {
    NotedReads noted(*file.value());
    RecordBlocks blocks(noted, kLength);
    for (int i = 0; i < count; ++i) {
      const std::int32_t n = walk == RecordBlocks::Walk::kForward ? 1 + i : count - i;
      ASSERT_TRUE(blocks.Record(n, walk).ok());
    }
    for (std::uint64_t start : noted.starts) {
      EXPECT_EQ(start % 4096, 0u);
    }
    const std::size_t file_bytes = static_cast<std::size_t>(count) * kLength;
    EXPECT_LE(noted.starts.size(), file_bytes / RecordBlocks::kBlockBytes + 2)
        << "a block read again and again";
  }
}

TEST(RecordBlocks, AFailedReadIsToldAndTheNextCallReadsAgain) {
  std::vector<Event> events;
  FakeFiles files(events);
  files["TESTS.REC"] = Numbered(3);
  auto file = files.Open("TESTS.REC", kLength);
  ASSERT_TRUE(file.ok());
  RecordBlocks blocks(*file.value(), kLength);
  files.FailReads("TESTS.REC", 1);
  EXPECT_FALSE(blocks.Record(2).ok());
  auto again = blocks.Record(2);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(std::vector<std::uint8_t>(again.value().begin(), again.value().end()),
            ReadAlone(*file.value(), 2));
}

}  // namespace
}  // namespace klas::testing
