// Many new records stored together: two syncs for all of them, and under a
// failure, a kill or a power cut at any operation each record reads as
// empty or as wholly new.
#include <gtest/gtest.h>

#include <iostream>

#include "assign/program.h"
#include "store/record.h"
#include "store/record_store.h"
#include "tests/assign/sheet.h"
#include "tests/support/fake_system.h"
#include "tests/support/faulty_files.h"

namespace klas::testing {
namespace {

constexpr std::size_t kLength = 1037;
// Records 115 to 122 go into a file of 114: record 119's first four bytes
// cross a sector boundary ((119 - 1) × 1037 = 238 × 512 + 510), so it takes
// the undo file's way.
constexpr std::int32_t kFirst = 115;
constexpr std::int32_t kLast = 122;
constexpr std::int32_t kCrossing = 119;

std::string Text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

struct Batch {
  std::vector<std::string> sheets;  // the bytes of records kFirst to kLast
  std::vector<NewRecord> records;
};

Batch MakeBatch() {
  Batch batch;
  for (std::int32_t n = kFirst; n <= kLast; ++n) {
    batch.sheets.push_back(Sheet{"NEW " + std::to_string(n), "1A", {{"X", "A"}}}.Bytes());
  }
  for (std::size_t k = 0; k < batch.sheets.size(); ++k) {
    batch.records.push_back(
        {kFirst + static_cast<std::int32_t>(k),
         std::span(reinterpret_cast<const std::uint8_t*>(batch.sheets[k].data()), kLength)});
  }
  return batch;
}

std::string OldFile() {
  std::string file;
  for (std::int32_t n = 1; n < kFirst; ++n) {
    file += Sheet{"OLD " + std::to_string(n), "4B", {}}.Bytes();
  }
  return file;
}

TEST(WriteNewRecords, StoresThemAllWithTwoSyncsBesideTheOneThatCrossesASector) {
  ASSERT_GT(((kCrossing - 1) * kLength) % 512, 508u);
  Rig rig;
  const std::string old = OldFile();
  rig.files["ASSIGN.REC"].assign(old.begin(), old.end());
  const Batch batch = MakeBatch();
  FaultyFiles counted(rig.files);
  int syncs = 0;
  counted.before = [&](FileOp op) { syncs += op == FileOp::kSync ? 1 : 0; };
  auto file = OpenRecordFile(counted, AssignmentProgram().record_files());
  ASSERT_TRUE(file.ok());
  auto lock = LockForStoring(counted, *file.value(), AssignmentProgram().record_files());
  ASSERT_TRUE(lock.ok());
  std::vector<bool> stored;
  ASSERT_TRUE(WriteNewRecords(counted, *file.value(), AssignmentProgram().record_files(),
                              batch.records, stored)
                  .ok());
  EXPECT_EQ(stored, std::vector<bool>(batch.records.size(), true));
  std::string expected = old;
  for (const std::string& sheet : batch.sheets) {
    expected += sheet;
  }
  EXPECT_EQ(Text(rig.files["ASSIGN.REC"]), expected);
  EXPECT_FALSE(rig.files.exists("ASSIGN.UND"));
  // Two for the four before record 119, what the undo file's way takes for
  // it, and two for the three after it: they are stored in order.
  EXPECT_LE(syncs, 2 + 3 + 2);
  std::cout << "8 new records, one across a sector: " << syncs << " syncs\n";
}

TEST(WriteNewRecordsUnderFaults, LeaveEachRecordEmptyOrWhole) {
  const std::string old = OldFile();
  const Batch batch = MakeBatch();
  std::vector<Fault> kinds{{Fault::Kind::kFail, 0, ENOSPC, 0}, {Fault::Kind::kPowerCut, 0, EIO, 0}};
  for (std::size_t keep : {std::size_t{0}, std::size_t{2}, std::size_t{600}}) {
    kinds.push_back({Fault::Kind::kKill, 0, EIO, keep});
    kinds.push_back({Fault::Kind::kCut, 0, ENOSPC, keep});
  }
  int struck = 0;
  for (Fault fault : kinds) {
    for (int at = 1;; ++at) {
      fault.at = at;
      SCOPED_TRACE("fault kind " + std::to_string(static_cast<int>(fault.kind)) + " keeping " +
                   std::to_string(fault.keep) + " at operation " + std::to_string(at));
      Rig rig;
      rig.files["ASSIGN.REC"].assign(old.begin(), old.end());
      rig.files.SyncAll();
      const RecordFiles names = AssignmentProgram().record_files();
      std::vector<bool> stored;
      std::optional<Status> result;
      {
        FaultyFiles faulty(rig.files);
        auto file = OpenRecordFile(faulty, names);
        ASSERT_TRUE(file.ok());
        auto lock = LockForStoring(faulty, *file.value(), names);
        ASSERT_TRUE(lock.ok());
        faulty.Arm(fault);
        try {
          result = WriteNewRecords(faulty, *file.value(), names, batch.records, stored);
        } catch (const Crash&) {
        }
        if (!faulty.struck()) {
          ASSERT_TRUE(result && result->ok());
          break;
        }
      }
      ++struck;
      if (!result) {
        if (fault.kind == Fault::Kind::kPowerCut) {
          rig.files.PowerCut();
        }
        // The next program to open the file finishes what was cut short.
        auto reopened = OpenRecordFile(rig.files, names);
        ASSERT_TRUE(reopened.ok()) << reopened.status().message();
      }
      const std::string now = Text(rig.files["ASSIGN.REC"]);
      ASSERT_GE(now.size(), old.size());
      EXPECT_EQ(now.substr(0, old.size()), old) << "an old record changed";
      // A lookup stops at the first empty record: no record of the batch may
      // be stored behind one it left empty.
      std::optional<std::int32_t> first_empty;
      for (std::size_t k = 0; k < batch.sheets.size(); ++k) {
        const std::size_t start = old.size() + k * kLength;
        std::string record = start < now.size() ? now.substr(start, kLength) : "";
        record.resize(kLength, '\0');
        const bool empty = RealFromText(std::span(
                               reinterpret_cast<const std::uint8_t*>(record.data()), 4)) == 0.0f;
        EXPECT_TRUE(empty || record == batch.sheets[k]) << "record " << kFirst + k << " torn";
        if (empty) {
          first_empty = first_empty.value_or(kFirst + static_cast<std::int32_t>(k));
        } else {
          EXPECT_FALSE(first_empty) << "record " << kFirst + k << " is stored behind the empty "
                                    << *first_empty << ", where no lookup finds it";
        }
        if (result) {
          // A failure tells the truth about each record.
          EXPECT_EQ(!empty, stored[k]) << "record " << kFirst + k;
        }
      }
    }
  }
  EXPECT_GT(struck, 40);
}

}  // namespace
}  // namespace klas::testing
