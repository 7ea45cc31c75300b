// The block reader gives each record exactly as a read of that record alone
// would, whichever way the walk goes and wherever the blocks end.
#include "store/record_blocks.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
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

// The page faults this thread has taken so far.
long PageFaults() {
  rusage usage{};
  EXPECT_EQ(getrusage(RUSAGE_THREAD, &usage), 0);
  return usage.ru_minflt;
}

// A walk reads into the block the walk before it left: memory new to the
// program would cost a fault at the first touch of each of its pages, more
// than the reads of a warm file cost (a lookup walks afresh at every Enter
// and every browse move). Two walks at once each have a block of their own.
TEST(RecordBlocks, AWalkReadsIntoTheBlockTheWalkBeforeItLeft) {
  const std::int32_t per_block = static_cast<std::int32_t>(RecordBlocks::kBlockBytes / kLength);
  std::vector<Event> events;
  FakeFiles files(events);
  files["ASSIGN.REC"] = Numbered(3 * per_block);
  auto file = files.Open("ASSIGN.REC", kLength);
  ASSERT_TRUE(file.ok());
  {
    RecordBlocks first(*file.value(), kLength);
    RecordBlocks beside(*file.value(), kLength);
    auto got = first.Record(1);
    auto other = beside.Record(1 + per_block);
    ASSERT_TRUE(got.ok() && other.ok());
    EXPECT_NE(got.value().data(), other.value().data());
    EXPECT_EQ(std::vector<std::uint8_t>(got.value().begin(), got.value().end()),
              ReadAlone(*file.value(), 1));
  }
  const long before = PageFaults();
  {
    RecordBlocks next(*file.value(), kLength);
    auto got = next.Record(2 * per_block);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(std::vector<std::uint8_t>(got.value().begin(), got.value().end()),
              ReadAlone(*file.value(), 2 * per_block));
  }
  const long pages = static_cast<long>(RecordBlocks::kBlockBytes / 4096);
  EXPECT_LT(PageFaults() - before, pages / 4) << "the walk read into new memory";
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
  Result<std::uint64_t> NextData(std::uint64_t offset) override { return inner_.NextData(offset); }
  Status Truncate(std::uint64_t length) override { return inner_.Truncate(length); }
  bool writable() const override { return inner_.writable(); }
  Result<bool> StillNamed() override { return inner_.StillNamed(); }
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

// A walk that passes over holes meets every record holding a byte other than
// zero, and passes over only records of zero bytes: here holes of a page or
// more between written records, records that straddle a hole's edge, and a
// hole at the end.
TEST(RecordBlocks, AWalkPassesOverHolesAndNeverOverAWrittenByte) {
  const std::int32_t per_block = static_cast<std::int32_t>(RecordBlocks::kBlockBytes / kLength);
  const int count = 8 * per_block;  // written in the first two blocks only
  std::vector<Event> events;
  FakeFiles files(events);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count) * kLength, 0);
  const auto write = [&](std::int32_t n, int from, int to) {
    std::fill(bytes.begin() + (n - 1) * kLength + from, bytes.begin() + (n - 1) * kLength + to,
              0x41);
  };
  write(1, 0, kLength);
  write(9, kLength - 1, kLength);  // only its last byte
  write(10, 0, 1);                 // only its first byte
  write(per_block + 3, 500, 501);  // one byte in the next block
  write(2 * per_block - 1, 0, 4);
  files["ASSIGN.REC"] = bytes;
  const std::vector<std::int32_t> written = {1, 9, 10, per_block + 3, 2 * per_block - 1};
  auto file = files.Open("ASSIGN.REC", kLength);
  ASSERT_TRUE(file.ok());
  NotedReads noted(*file.value());
  RecordBlocks blocks(noted, kLength);
  std::vector<std::int32_t> met;
  std::int32_t passed = 0;
  for (std::int32_t n = 1; n <= count; ++n) {
    auto next = blocks.FirstWritten(n);
    ASSERT_TRUE(next.ok());
    ASSERT_GE(next.value(), n);
    for (std::int32_t skipped = n; skipped < next.value() && skipped <= count; ++skipped) {
      ASSERT_EQ(ReadAlone(*file.value(), skipped), std::vector<std::uint8_t>(kLength, 0))
          << "record " << skipped << " was passed over";
      ++passed;
    }
    n = next.value();
    if (n > count) {
      break;
    }
    auto got = blocks.Record(n);
    ASSERT_TRUE(got.ok());
    if (std::any_of(got.value().begin(), got.value().end(), [](auto b) { return b != 0; })) {
      met.push_back(n);
    }
  }
  EXPECT_EQ(met, written);
  EXPECT_GT(passed, count / 2) << "the holes were read";
  EXPECT_LE(noted.starts.size(), 3u) << "the holes were read";
}

TEST(RecordBlocks, ABlockTheDiskFailsToReadIsReadRecordByRecord) {
  const std::int32_t per_block = static_cast<std::int32_t>(RecordBlocks::kBlockBytes / kLength);
  const int count = 2 * per_block + 5;
  // Bad places: inside record 50, across the end of record 70 and the start
  // of 71, and in the second block.
  const std::vector<std::int32_t> bad = {50, 70, 71, per_block + 9};
  struct Walk {
    const char* what;
    RecordBlocks::Walk walk;
  };
  for (const Walk& walk :
       {Walk{"forward", RecordBlocks::Walk::kForward}, Walk{"back", RecordBlocks::Walk::kBack}}) {
    SCOPED_TRACE(walk.what);
    std::vector<Event> events;
    FakeFiles files(events);
    files["ASSIGN.REC"] = Numbered(count);
    const auto at = [](std::int32_t n, int byte) {
      return static_cast<std::uint64_t>(n - 1) * kLength + static_cast<std::uint64_t>(byte);
    };
    files.MakeUnreadable("ASSIGN.REC", at(50, 500), at(50, 501));
    files.MakeUnreadable("ASSIGN.REC", at(70, kLength - 2), at(71, 2));
    files.MakeUnreadable("ASSIGN.REC", at(per_block + 9, 0), at(per_block + 9, 4));
    auto file = files.Open("ASSIGN.REC", kLength);
    ASSERT_TRUE(file.ok());
    NotedReads noted(*file.value());
    RecordBlocks blocks(noted, kLength);
    std::vector<std::int32_t> walked;
    for (std::int32_t k = 1; k <= count; ++k) {
      walked.push_back(walk.walk == RecordBlocks::Walk::kForward ? k : count + 1 - k);
    }
    for (std::int32_t n : walked) {
      auto got = blocks.Record(n, walk.walk);
      ASSERT_TRUE(got.ok()) << "record " << n << ": " << got.status().message();
      if (std::find(bad.begin(), bad.end(), n) != bad.end()) {
        EXPECT_TRUE(got.value().empty()) << "record " << n << " was read in spite of the disk";
      } else {
        ASSERT_EQ(std::vector<std::uint8_t>(got.value().begin(), got.value().end()),
                  ReadAlone(*file.value(), n))
            << "record " << n;
      }
    }
    std::vector<std::int32_t> told = blocks.unreadable();
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, bad);
    // A failed block is tried once, then record by record: a few blocks, and
    // at most one read of each record of the failed ones besides.
    EXPECT_LE(noted.starts.size(), 6u) << "a failing block read again and again";
  }
}

TEST(RecordBlocks, AReadThatFailsOnceIsReadAgainRecordByRecord) {
  std::vector<Event> events;
  FakeFiles files(events);
  files["TESTS.REC"] = Numbered(3);
  auto file = files.Open("TESTS.REC", kLength);
  ASSERT_TRUE(file.ok());
  RecordBlocks blocks(*file.value(), kLength);
  files.FailReads("TESTS.REC", 1);
  auto got = blocks.Record(2);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(std::vector<std::uint8_t>(got.value().begin(), got.value().end()),
            ReadAlone(*file.value(), 2));
  EXPECT_TRUE(blocks.unreadable().empty());
}

}  // namespace
}  // namespace klas::testing
