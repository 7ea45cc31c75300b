// Many new records stored together: a few syncs for all of them, and under a
// failure, a kill or a power cut at any operation all of them are stored or
// none, each record reading as empty or as wholly new.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <optional>

#include "assign/program.h"
#include "store/record.h"
#include "store/record_store.h"
#include "tests/assign/sheet.h"
#include "tests/support/fake_system.h"
#include "tests/support/faulty_files.h"
#include "tests/support/newest_batch.h"
#include "tests/support/power_cut.h"
#include "tests/support/same.h"

namespace klas::testing {
namespace {

// 1037 is 2 × 512 + 13, so each record starts 13 bytes further into its sector than the one
// before. Records 115 to 122 start at 458, 471, 484, 497, 510, 11, 24 and 37, which leaves 119 as
// the only one whose first four bytes lie in two sectors.
constexpr std::size_t kLength = 1037;
// Records 115 to 122 go into a file of 114: record 119's first four bytes
// cross a sector boundary ((119 - 1) × 1037 = 238 × 512 + 510), so a power
// cut may tear them.
constexpr std::int32_t kFirst = 115;
constexpr std::int32_t kLast = 122;
constexpr std::int32_t kCrossing = 119;

std::string Text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

struct Batch {
  std::vector<std::string> sheets;  // the bytes of records kFirst to kLast
  // Views into the strings of `sheets`: a copied Batch would still point into the first one's
  // sheets, so it is moved or passed by reference.
  std::vector<NewRecord> records;
};

Batch MakeBatch() {
  Batch batch;
  for (std::int32_t n = kFirst; n <= kLast; ++n) {
    batch.sheets.push_back(Sheet{"NEW " + std::to_string(n), "1A", {{"X", "A"}}}.Bytes());
  }
  // A second loop, because push_back may move the strings while `sheets` grows; the views are
  // taken once it has its final size.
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

TEST(WriteNewRecords, StoresThemAllWithAFewSyncsWhateverTheirNumber) {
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
  // The history's batch, the records, and the batch's end.
  EXPECT_EQ(syncs, 3);
  std::cout << "8 new records, one across a sector: " << syncs << " syncs\n";
}

// What one store of the batch struck by a fault did: whether the fault
// struck, what WriteNewRecords said if the program lived to say it, and
// which records it said were stored.
struct Struck {
  bool struck = false;
  std::optional<Status> result;
  std::vector<bool> stored;
};

// Stores the batch into `rig`'s file of the old records with `fault` armed.
void StoreStruck(Rig& rig, const std::string& old, const Batch& batch, const Fault& fault,
                 Struck& outcome) {
  rig.files["ASSIGN.REC"].assign(old.begin(), old.end());
  rig.files.SyncAll();
  const RecordFiles names = AssignmentProgram().record_files();
  FaultyFiles faulty(rig.files);
  auto file = OpenRecordFile(faulty, names);
  ASSERT_TRUE(file.ok());
  auto lock = LockForStoring(faulty, *file.value(), names);
  ASSERT_TRUE(lock.ok());
  faulty.Arm(fault);
  try {
    outcome.result = WriteNewRecords(faulty, *file.value(), names, batch.records, outcome.stored);
  } catch (const Crash&) {
  }
  outcome.struck = faulty.struck().has_value();
}

// The file after a struck store and, where the program stopped, the next
// opening, which finishes what was cut short: the old records as they were,
// each new one empty or whole, where `in_order`, none stored behind an empty
// one, and a failure telling the truth about each.
void CheckEmptyOrWhole(Rig& rig, const std::string& old, const Batch& batch, const Struck& outcome,
                       bool in_order) {
  if (!outcome.result) {
    auto reopened = OpenRecordFile(rig.files, AssignmentProgram().record_files());
    ASSERT_TRUE(reopened.ok()) << reopened.status().message();
  }
  const std::string now = Text(rig.files["ASSIGN.REC"]);
  ASSERT_GE(now.size(), old.size());
  EXPECT_TRUE(SameRecords(now.substr(0, old.size()), old, kLength)) << "an old record changed";
  // A lookup stops at the first empty record: no record of the batch may be
  // stored behind one it left empty.
  std::optional<std::int32_t> first_empty;
  for (std::size_t k = 0; k < batch.sheets.size(); ++k) {
    const auto number = kFirst + static_cast<std::int32_t>(k);
    const std::size_t start = old.size() + k * kLength;
    std::string record = start < now.size() ? now.substr(start, kLength) : "";
    record.resize(kLength, '\0');
    const bool empty =
        RealFromText(std::span(reinterpret_cast<const std::uint8_t*>(record.data()), 4)) == 0.0f;
    if (empty) {
      first_empty = first_empty.value_or(number);
    } else {
      EXPECT_TRUE(SameRecords(record, batch.sheets[k], kLength, number))
          << "record " << number << " torn";
      EXPECT_FALSE(in_order && first_empty) << "record " << number << " is stored behind the empty "
                                            << *first_empty << ", where no lookup finds it";
    }
    if (outcome.result) {
      EXPECT_EQ(!empty, outcome.stored[k]) << "record " << number;
    }
  }
  // The history tells what the file holds: the batch stored where its
  // records are, else undone or never written; once the file is opened
  // again, never left open.
  auto again = OpenRecordFile(rig.files, AssignmentProgram().record_files());
  ASSERT_TRUE(again.ok()) << again.status().message();
  const std::string says = NewestBatchEnd(rig.files, AssignmentProgram().record_files());
  EXPECT_EQ(says, first_empty ? (says == "none" ? "none" : "undone") : "stored");
}

// Each operation of the store in turn fails, is cut short, or is where the
// program is killed or the power is cut; a power cut leaves the files in
// every way it may, each sector written since the last sync kept or lost on
// its own.
TEST(WriteNewRecordsUnderFaults, LeaveEachRecordEmptyOrWhole) {
  const std::string old = OldFile();
  const Batch batch = MakeBatch();
  std::vector<Fault> kinds{{Fault::Kind::kFail, 0, ENOSPC, 0}, {Fault::Kind::kPowerCut, 0, EIO, 0}};
  for (std::size_t keep : {std::size_t{0}, std::size_t{2}, std::size_t{600}}) {
    kinds.push_back({Fault::Kind::kKill, 0, EIO, keep});
    kinds.push_back({Fault::Kind::kCut, 0, ENOSPC, keep});
  }
  int struck = 0, power_cuts = 0;
  for (Fault fault : kinds) {
    for (int at = 1;; ++at) {
      fault.at = at;
      SCOPED_TRACE("fault kind " + std::to_string(static_cast<int>(fault.kind)) + " keeping " +
                   std::to_string(fault.keep) + " at operation " + std::to_string(at));
      Rig rig;
      Struck outcome;
      ASSERT_NO_FATAL_FAILURE(StoreStruck(rig, old, batch, fault, outcome));
      if (!outcome.struck) {
        ASSERT_TRUE(outcome.result && outcome.result->ok());
        break;
      }
      ++struck;
      if (fault.kind != Fault::Kind::kPowerCut) {
        CheckEmptyOrWhole(rig, old, batch, outcome, true);
        continue;
      }
      ForEachPowerCut(rig.files.PowerCutChoices(), PowerCutSeed(),
                      [&](const std::vector<bool>& kept, const std::string& what) {
                        SCOPED_TRACE(what);
                        ++power_cuts;
                        Rig cut;
                        Struck again;
                        StoreStruck(cut, old, batch, fault, again);
                        cut.files.PowerCut(kept);
                        // The machine starts again: whatever the store said
                        // before the cut, the next opening finishes it.
                        auto reopened =
                            OpenRecordFile(cut.files, AssignmentProgram().record_files());
                        EXPECT_TRUE(reopened.ok()) << reopened.status().message();
                        // However the cut fell, the batch is there whole or
                        // not at all: none of it is stored behind an empty
                        // record.
                        CheckEmptyOrWhole(cut, old, batch, again, true);
                        return !::testing::Test::HasFailure();
                      });
      if (::testing::Test::HasFailure()) {
        return;
      }
    }
  }
  EXPECT_GT(struck, 40);
  EXPECT_GT(power_cuts, struck);
  std::cout << struck << " faults struck, " << power_cuts << " ways of a power cut\n";
}

}  // namespace
}  // namespace klas::testing
