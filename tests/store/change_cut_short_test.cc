// A change cut short at each step of its store: the program killed, or the
// power cut. The next opening finds every record as it was or wholly new,
// the history saying which, and the next store goes ahead.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "store/record_store.h"
#include "tests/support/case_name.h"
#include "tests/support/fake_system.h"
#include "tests/support/faulty_files.h"
#include "tests/support/newest_batch.h"
#include "tests/support/power_cut.h"

namespace klas::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kLength = 20;
const RecordFiles kNames{"ASSIGN.REC", "ASSIGN.UND", kLength, "ASSIGN.LOG", "KLASWORK"};
constexpr std::int32_t kChanged = 2;

Bytes Filled(char fill) {
  return Bytes(static_cast<std::size_t>(kLength), static_cast<std::uint8_t>(fill));
}

// Records 1 to 3 before the change, and record 2 after it.
const Bytes kOld[] = {Filled('A'), Filled('B'), Filled('C')};
const Bytes kNew = Filled('N');

Bytes Slot(const Bytes& file, std::int32_t number) {
  Bytes slot(static_cast<std::size_t>(kLength), 0);
  const std::size_t start = static_cast<std::size_t>(number - 1) * kLength;
  if (start < file.size()) {
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(start),
                std::min(slot.size(), file.size() - start), slot.begin());
  }
  return slot;
}

struct Case {
  const char* what;
  Fault::Kind kind;
  FileOp op;  // the `nth` of these in the change is struck
  int nth = 1;
  std::size_t keep = 0;
};

class ChangeCutShort : public ::testing::TestWithParam<Case> {
 protected:
  // The files before the change, all of them on disk.
  static void Prepare(Rig& rig) {
    Bytes file;
    for (const Bytes& record : kOld) {
      file.insert(file.end(), record.begin(), record.end());
    }
    rig.files[kNames.records] = file;
    rig.files.SyncAll();
  }

  // Changes record 2 with `fault` armed; returns the operations the change
  // made, in order, and whether it crashed.
  static std::vector<FileOp> Change(Rig& rig, const Fault& fault, bool& crashed) {
    std::vector<FileOp> ops;
    FaultyFiles faulty(rig.files);
    auto opened = OpenForStoring(faulty, kNames);
    if (!opened.ok()) {
      ADD_FAILURE() << opened.status().message();
      return ops;
    }
    faulty.Arm(fault);
    faulty.before = [&](FileOp op) { ops.push_back(op); };
    crashed = false;
    try {
      EXPECT_TRUE(ReplaceRecord(faulty, *opened.value().file, kNames, kChanged, kNew).ok());
    } catch (const Crash&) {
      crashed = true;
    }
    return ops;
  }

  // The fault of this case, at the first of its operations in the change.
  static Fault FaultOfCase() {
    const Case& c = GetParam();
    Rig rig;
    Prepare(rig);
    bool crashed = false;
    const std::vector<FileOp> ops = Change(rig, Fault{}, crashed);
    auto at = ops.begin();
    for (int k = 0; k < c.nth && at != ops.end(); ++k) {
      at = std::find(k == 0 ? at : at + 1, ops.end(), c.op);
    }
    EXPECT_NE(at, ops.end()) << "the change has no " << NameOf(c.op) << " number " << c.nth;
    return Fault{c.kind, static_cast<int>(at - ops.begin()) + 1, EIO, c.keep};
  }

  // Runs `check` on the files as the crash of this case left them: the
  // kill's, or each way the power cut may leave them.
  template <typename Check>
  static void ForEachCrash(Check check) {
    const Fault fault = FaultOfCase();
    bool crashed = false;
    Rig rig;
    Prepare(rig);
    Change(rig, fault, crashed);
    ASSERT_TRUE(crashed);
    if (fault.kind != Fault::Kind::kPowerCut) {
      check(rig);
      return;
    }
    ForEachPowerCut(rig.files.PowerCutChoices(), PowerCutSeed(),
                    [&](const std::vector<bool>& survives, const std::string& what) {
                      SCOPED_TRACE(what);
                      Rig cut;
                      Prepare(cut);
                      Change(cut, fault, crashed);
                      cut.files.PowerCut(survives);
                      check(cut);
                      return !::testing::Test::HasFailure();
                    });
  }

  // Every record as it was, but record 2, which is as it was or wholly new.
  static void ExpectOldOrWhollyNew(const FakeFiles& files) {
    const Bytes now = files.contents().at(kNames.records);
    EXPECT_EQ(now.size(), std::size(kOld) * kLength);
    for (std::int32_t n = 1; n <= static_cast<std::int32_t>(std::size(kOld)); ++n) {
      const Bytes slot = Slot(now, n);
      if (n == kChanged) {
        EXPECT_TRUE(slot == kOld[n - 1] || slot == kNew) << "record " << n << " torn";
      } else {
        EXPECT_EQ(slot, kOld[n - 1]) << "record " << n << " was touched";
      }
    }
  }
};

TEST_P(ChangeCutShort, TheNextOpeningFindsEveryRecordAsItWasOrWhollyNewAsTheHistorySays) {
  ForEachCrash([&](Rig& rig) {
    auto opened = OpenRecordFile(rig.files, kNames);
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    ExpectOldOrWhollyNew(rig.files);
    const bool changed = Slot(rig.files[kNames.records], kChanged) == kNew;
    const std::string says = NewestBatchEnd(rig.files, kNames);
    EXPECT_TRUE(changed ? says == "stored" : says == "undone" || says == "none") << says;
    EXPECT_EQ(rig.files.locks_held(), 0);
  });
}

TEST_P(ChangeCutShort, TheNextStoreGoesAhead) {
  ForEachCrash([&](Rig& rig) {
    auto storing = OpenForStoring(rig.files, kNames);
    ASSERT_TRUE(storing.ok()) << storing.status().message();
    ASSERT_TRUE(ReplaceRecord(rig.files, *storing.value().file, kNames, kChanged, kNew).ok());
    EXPECT_EQ(Slot(rig.files[kNames.records], kChanged), kNew);
    EXPECT_EQ(NewestBatchEnd(rig.files, kNames), "stored");
  });
}

INSTANTIATE_TEST_SUITE_P(
    Crashes, ChangeCutShort,
    ::testing::Values(
        Case{"killed in the history's write", Fault::Kind::kKill, FileOp::kWrite},
        Case{"killed as the history is synced", Fault::Kind::kKill, FileOp::kSync},
        Case{"power cut as the history is synced", Fault::Kind::kPowerCut, FileOp::kSync},
        Case{"power cut as the history's name is synced", Fault::Kind::kPowerCut,
             FileOp::kSyncFolder},
        Case{"killed in the record's write", Fault::Kind::kKill, FileOp::kWrite, 2},
        Case{"power cut as the record is synced", Fault::Kind::kPowerCut, FileOp::kSync, 2},
        Case{"killed as the batch's end is written", Fault::Kind::kKill, FileOp::kWrite, 3},
        Case{"power cut as the batch's end is written", Fault::Kind::kPowerCut, FileOp::kWrite, 3}),
    CaseName<Case>);

}  // namespace
}  // namespace klas::testing
