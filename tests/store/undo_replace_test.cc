// A change whose undo file is cut short as it is made under its fresh name:
// the program killed before the rename, or a power cut that loses the
// rename. The next opening finds every record as it was or wholly new and
// sweeps the fresh file away, and the next store leaves none behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fresh_name.h"
#include "store/record_store.h"
#include "tests/support/case_name.h"
#include "tests/support/fake_system.h"
#include "tests/support/faulty_files.h"
#include "tests/support/power_cut.h"

namespace klas::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kLength = 20;
const RecordFiles kNames{"ASSIGN.REC", "ASSIGN.UND", kLength};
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

// The fresh files of the undo file that the folder holds, a line each.
std::string FreshUndoFiles(const FakeFiles& files) {
  std::string fresh;
  for (const auto& [name, bytes] : files.contents()) {
    fresh += FreshNameTarget(name) == kNames.undo ? name + "\n" : "";
  }
  return fresh;
}

struct Case {
  const char* what;
  Fault::Kind kind;
  FileOp op;  // the first of these in the change is struck
  std::size_t keep = 0;
};

class UndoReplaceCutShort : public ::testing::TestWithParam<Case> {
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
      const std::string struck = faulty.struck_name();
      EXPECT_TRUE(struck == kNames.undo || FreshNameTarget(struck) == kNames.undo ||
                  struck == FaultyFiles::kFolder)
          << "struck the " << NameOf(*faulty.struck()) << " of " << struck;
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
    const auto at = std::find(ops.begin(), ops.end(), c.op);
    EXPECT_NE(at, ops.end()) << "the change has no " << NameOf(c.op);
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

TEST_P(UndoReplaceCutShort, TheNextOpeningFindsEveryRecordAsItWasOrWhollyNew) {
  bool left_fresh_alone = false;  // a fresh undo file and no undo file
  ForEachCrash([&](Rig& rig) {
    left_fresh_alone =
        left_fresh_alone || (!FreshUndoFiles(rig.files).empty() && !rig.files.exists(kNames.undo));
    auto opened = OpenRecordFile(rig.files, kNames);
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    EXPECT_FALSE(rig.files.exists(kNames.undo));
    EXPECT_EQ(FreshUndoFiles(rig.files), "") << "the opening sweeps them away";
    ExpectOldOrWhollyNew(rig.files);
    EXPECT_EQ(rig.files.locks_held(), 0);
  });
  EXPECT_TRUE(left_fresh_alone) << "the crash never left the fresh undo file without its rename";
}

TEST_P(UndoReplaceCutShort, TheNextStoreLeavesNoFreshFileBehind) {
  ForEachCrash([&](Rig& rig) {
    auto storing = OpenForStoring(rig.files, kNames);
    ASSERT_TRUE(storing.ok()) << storing.status().message();
    ASSERT_TRUE(ReplaceRecord(rig.files, *storing.value().file, kNames, kChanged, kNew).ok());
    EXPECT_EQ(Slot(rig.files[kNames.records], kChanged), kNew);
    EXPECT_EQ(FreshUndoFiles(rig.files), "");
    EXPECT_FALSE(rig.files.exists(kNames.undo));
  });
}

INSTANTIATE_TEST_SUITE_P(
    Crashes, UndoReplaceCutShort,
    ::testing::Values(Case{"killed in the undo file's write", Fault::Kind::kKill, FileOp::kWrite},
                      Case{"killed as the undo file is synced", Fault::Kind::kKill, FileOp::kSync},
                      Case{"killed between the undo file's sync and its rename", Fault::Kind::kKill,
                           FileOp::kRename},
                      Case{"power cut before the undo file's rename", Fault::Kind::kPowerCut,
                           FileOp::kRename},
                      Case{"power cut losing the undo file's rename", Fault::Kind::kPowerCut,
                           FileOp::kSyncFolder}),
    CaseName<Case>);

}  // namespace
}  // namespace klas::testing
