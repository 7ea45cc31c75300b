// Which undo files an opening puts back: only one that names a record a
// change of this file could have been writing, inside the file or the one
// after its end, up to the programs' last record number. Any other is left
// where it is, the record file is not touched, and the teacher is told once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cassert>
#include <memory>
#include <string>
#include <vector>

#include "store/record_store.h"
#include "store/undo_file.h"
#include "tests/support/case_name.h"
#include "tests/support/fake_system.h"
#include "tests/support/same.h"

namespace klas {
namespace {

constexpr int kLength = 20;
const RecordFiles kNames{"ASSIGN.REC", "ASSIGN.UND", kLength, "ASSIGN.LOG", "KLASWORK"};

std::vector<std::uint8_t> Filled(char fill, int records = 1) {
  return std::vector<std::uint8_t>(static_cast<std::size_t>(kLength * records),
                                   static_cast<std::uint8_t>(fill));
}

struct Case {
  const char* what;
  std::int32_t number;
  bool put_back;
  int records = 2;  // in the file the undo file belongs to
};

class UndoPutBack : public ::testing::TestWithParam<Case> {};

TEST_P(UndoPutBack, OnlyARecordTheChangeCouldHaveWritten) {
  const Case& c = GetParam();
  std::vector<testing::Event> events;
  testing::FakeFiles files(events);
  assert(c.records >= 1);
  std::vector<std::uint8_t> records = Filled('A', c.records - 1);
  const std::vector<std::uint8_t> more = Filled('B');
  records.insert(records.end(), more.begin(), more.end());
  files[kNames.records] = records;
  files[kNames.undo] = EncodeUndo(c.number, Filled('F'));
  files.SyncAll();

  for (int opening = 0; opening < 2; ++opening) {
    auto opened = OpenRecordFile(files, kNames);
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    const std::vector<std::string> told = files.notices().Take();
    if (c.put_back) {
      std::vector<std::uint8_t> expected = records;
      expected.resize(std::max(expected.size(), static_cast<std::size_t>(c.number * kLength)));
      std::fill_n(expected.begin() + (c.number - 1) * kLength, kLength, 'F');
      EXPECT_TRUE(testing::SameRecords(files[kNames.records], expected, kLength));
      EXPECT_FALSE(files.exists(kNames.undo));
      EXPECT_TRUE(told.empty());
      break;
    }
    EXPECT_TRUE(testing::SameRecords(files[kNames.records], records, kLength));
    EXPECT_TRUE(files.exists(kNames.undo)) << "an undo file not put back is left where it is";
    if (opening == 0) {
      ASSERT_EQ(told.size(), 1u);
      EXPECT_EQ(told[0], " ASSIGN.UND left alone, not put back: it names record " +
                             std::to_string(c.number) + ".");
    } else {
      EXPECT_TRUE(told.empty()) << "told once a run";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, UndoPutBack,
    ::testing::Values(Case{"first record", 1, true}, Case{"last record", 2, true},
                      Case{"one past the end", 3, true}, Case{"two past the end", 4, false},
                      Case{"past the last number", 10000, false},
                      Case{"largest number", 2147483647, false},
                      // Files so long that one past their end
                      // reaches the last number, or passes it.
                      Case{"last number one past the end", 9999, true, 9998},
                      Case{"last number in the file", 9999, true, 9999},
                      Case{"past the last number one past the end", 10000, false, 9999},
                      Case{"past the last number in the file", 10000, false, 10000}),
    ::klas::testing::CaseName<Case>);

// A change after an undo file that was left alone writes its own, and the
// file it left is then gone with it: nothing of it was put back.
TEST(UndoPutBack, AChangeReplacesAnUndoFileLeftAlone) {
  std::vector<testing::Event> events;
  testing::FakeFiles files(events);
  files[kNames.records] = Filled('A', 2);
  files[kNames.undo] = EncodeUndo(10000, Filled('F'));
  files.SyncAll();
  auto opened = OpenRecordFile(files, kNames);
  ASSERT_TRUE(opened.ok());
  {
    auto lock = LockForStoring(files, *opened.value(), kNames);
    ASSERT_TRUE(lock.ok());
    ASSERT_TRUE(ReplaceRecord(files, *opened.value(), kNames, 2, Filled('C')).ok());
  }
  std::vector<std::uint8_t> expected = Filled('A');
  const std::vector<std::uint8_t> changed = Filled('C');
  expected.insert(expected.end(), changed.begin(), changed.end());
  EXPECT_EQ(files[kNames.records], expected);
  EXPECT_FALSE(files.exists(kNames.undo));
}

// A store cut short between making its undo file under a fresh name and
// renaming it leaves that fresh file behind; the next program to open the
// file, or to store, sweeps it away under the lock, and with it those older
// versions left, but nothing of another file's.
TEST(UndoPutBack, FreshUndoFilesLeftBehindAreSweptUnderTheLock) {
  const std::vector<std::string> stale = {".ASSIGN.UND.0000abcd.part", ".ASSIGN.UND.ffffffff.part",
                                          "ASSIGN.UND.a1b2c3"};
  const std::vector<std::string> others = {".TESTS.UND.0000abcd.part", ".sheets.csv.00000001.part",
                                           "ASSIGN.UND.notes", ".ASSIGN.UND.0000abcd.part.txt"};
  for (const bool storing : {false, true}) {
    SCOPED_TRACE(storing ? "a store" : "an opening");
    std::vector<testing::Event> events;
    testing::FakeFiles files(events);
    files[kNames.records] = Filled('A', 2);
    std::unique_ptr<RecordFile> opened;
    if (storing) {
      auto first = OpenRecordFile(files, kNames);
      ASSERT_TRUE(first.ok());
      opened = std::move(first.value());
    }
    for (const auto& name : stale) {
      files[name] = EncodeUndo(1, Filled('F'));
    }
    for (const auto& name : others) {
      files[name] = Filled('O');
    }
    files.SyncAll();
    const int locks_before = static_cast<int>(files.changes().size());
    if (storing) {
      auto store = OpenForStoring(files, kNames);
      ASSERT_TRUE(store.ok()) << store.status().message();
      ASSERT_TRUE(ReplaceRecord(files, *store.value().file, kNames, 2, Filled('C')).ok());
    } else {
      auto again = OpenRecordFile(files, kNames);
      ASSERT_TRUE(again.ok()) << again.status().message();
    }
    for (const auto& name : stale) {
      EXPECT_FALSE(files.exists(name)) << name;
    }
    for (const auto& name : others) {
      EXPECT_TRUE(files.exists(name)) << name;
    }
    for (std::size_t k = static_cast<std::size_t>(locks_before); k < files.changes().size(); ++k) {
      const auto& change = files.changes()[k];
      if (change.kind == testing::FakeFiles::Change::Kind::kRemove) {
        EXPECT_EQ(change.locked.count(kNames.records), 1u)
            << change.file << " swept without the lock";
      }
    }
    EXPECT_EQ(files[kNames.records][0], 'A') << "a fresh file is never put back";
    EXPECT_TRUE(files.notices().Take().empty());
  }
}

}  // namespace
}  // namespace klas
