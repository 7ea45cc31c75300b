// The in-memory files and the fault wrapper, which the fault tables trust:
// what was synced stays, each sector of an unsynced write survives on its
// own, the length's changes survive in order, a name made or removed since
// the folder's sync may or may not be there, a rename since may be lost with
// its fresh name left behind, and each step of a Replace is struck as the
// real one's would be.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/fresh_name.h"
#include "tests/support/fake_system.h"
#include "tests/support/faulty_files.h"
#include "tests/support/power_cut.h"

namespace klas::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(PowerCut, EachSectorOfAnUnsyncedWriteSurvivesOnItsOwnAndTheLengthAsAWhole) {
  // 600 bytes on disk; one unsynced write of 1000 bytes over them, which
  // crosses the sector boundary at 512 and grows the file.
  auto write_over = [](FakeFiles& files) {
    files["F"] = Bytes(600, 'a');
    files.SyncAll();
    auto file = files.Open("F", 1000);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file.value()->Write(1, 0, Bytes(1000, 'b')).ok());
  };
  std::vector<Event> events;
  FakeFiles probe(events);
  write_over(probe);
  ASSERT_EQ(probe.PowerCutChoices(), 3) << "two sectors and the length";

  std::set<Bytes> outcomes;
  ForEachPowerCut(3, 1, [&](const std::vector<bool>& kept, const std::string& what) {
    SCOPED_TRACE(what);
    FakeFiles files(events);
    write_over(files);
    files.PowerCut(kept);
    const Bytes& now = files["F"];
    // The sector before the boundary, the one after it, the length.
    Bytes expected(kept[2] ? 1000 : 600, 0);
    for (std::size_t at = 0; at < expected.size(); ++at) {
      const bool written = at < 512 ? kept[0] : kept[1];
      expected[at] = written ? 'b' : at < 600 ? 'a' : 0;
    }
    EXPECT_EQ(now, expected);
    outcomes.insert(now);
    return true;
  });
  EXPECT_EQ(outcomes.size(), 8u);

  // Once synced, nothing is left to lose.
  FakeFiles synced(events);
  write_over(synced);
  {
    auto file = synced.Open("F", 1000);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file.value()->Sync().ok());
  }
  EXPECT_EQ(synced.PowerCutChoices(), 0);
  synced.PowerCut({true, true, true});
  EXPECT_EQ(synced["F"], Bytes(1000, 'b'));
}

TEST(PowerCut, ATruncateAfterAGrowthSurvivesOnlyWithIt) {
  std::vector<Event> events;
  auto grow_and_cut = [&](FakeFiles& files) {
    files["F"] = Bytes(100, 'a');
    files.SyncAll();
    auto file = files.Open("F", 100);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file.value()->Reserve(3).ok());
    ASSERT_TRUE(file.value()->Truncate(50).ok());
  };
  FakeFiles probe(events);
  grow_and_cut(probe);
  ASSERT_EQ(probe.PowerCutChoices(), 2);
  // Kept: neither, the growth, the truncate alone (lost: it came after a
  // lost change of length), both.
  const std::size_t lengths[] = {100, 300, 100, 50};
  for (unsigned mask = 0; mask < 4; ++mask) {
    FakeFiles files(events);
    grow_and_cut(files);
    files.PowerCut({(mask & 1) != 0, (mask & 2) != 0});
    EXPECT_EQ(files["F"].size(), lengths[mask]) << "mask " << mask;
  }
}

TEST(PowerCut, NamesMadeOrRemovedSinceTheFolderWasSyncedMayOrMayNotBeThere) {
  std::vector<Event> events;
  auto change_folder = [](FakeFiles& files) {
    files["OLD"] = Bytes(10, 'o');
    files.SyncAll();
    ASSERT_TRUE(files.Remove("OLD").ok());
    auto made = files.Open("NEW", 10);
    ASSERT_TRUE(made.ok());
    ASSERT_TRUE(made.value()->Write(1, 0, Bytes(10, 'n')).ok());
    ASSERT_TRUE(made.value()->Sync().ok());  // its bytes, not its name
  };
  FakeFiles probe(events);
  change_folder(probe);
  ASSERT_EQ(probe.PowerCutChoices(), 2);
  std::set<std::pair<bool, bool>> seen;
  for (unsigned mask = 0; mask < 4; ++mask) {
    FakeFiles files(events);
    change_folder(files);
    // The names in order: NEW, then OLD.
    files.PowerCut({(mask & 1) != 0, (mask & 2) != 0});
    EXPECT_EQ(files.exists("NEW"), (mask & 1) != 0) << "mask " << mask;
    EXPECT_EQ(files.exists("OLD"), (mask & 2) == 0) << "mask " << mask;
    if (files.exists("NEW")) {
      EXPECT_EQ(files["NEW"], Bytes(10, 'n'));
    }
    seen.insert({files.exists("NEW"), files.exists("OLD")});
  }
  EXPECT_EQ(seen.size(), 4u);

  FakeFiles synced(events);
  change_folder(synced);
  ASSERT_TRUE(synced.SyncFolder().ok());
  EXPECT_EQ(synced.PowerCutChoices(), 0);
}

// A Replace writes and syncs a fresh file, then renames it onto the name.
// Until the folder is synced, a power cut may lose the rename, and where it
// does, may keep the fresh file beside the name; never both names at once.
TEST(PowerCut, AReplaceMayLoseItsRenameAndLeaveItsFreshFileBehind) {
  const std::string fresh = FreshName("F", 1);
  struct Case {
    const char* what;
    bool there_before;  // F on disk with "o" before the Replace
  };
  for (const Case& c : {Case{"over a file", true}, Case{"where there was none", false}}) {
    SCOPED_TRACE(c.what);
    std::vector<Event> events;
    // `opened`, when given, is F opened before the Replace.
    auto replace = [&](FakeFiles& files, std::unique_ptr<RecordFile>* opened = nullptr) {
      if (c.there_before) {
        files["F"] = Bytes(10, 'o');
      }
      files.SyncAll();
      if (opened != nullptr) {
        *opened = std::move(files.Open("F", 10).value());
      }
      ASSERT_TRUE(files.Replace("F", Bytes(10, 'n')).ok());
      EXPECT_FALSE(files.exists(fresh)) << "renamed away";
    };
    {
      FakeFiles probe(events);
      std::unique_ptr<RecordFile> opened;
      replace(probe, &opened);
      ASSERT_EQ(probe.PowerCutChoices(), 2)
          << "the rename and the fresh name; the bytes are synced";
      EXPECT_EQ(probe["F"], Bytes(10, 'n'));
      // A file opened before keeps what it opened.
      Bytes read(10);
      ASSERT_TRUE(opened->Read(1, read).ok());
      EXPECT_EQ(read, c.there_before ? Bytes(10, 'o') : Bytes(10, 0));
      EXPECT_FALSE(opened->StillNamed().value());
    }
    for (unsigned mask = 0; mask < 4; ++mask) {
      SCOPED_TRACE("mask " + std::to_string(mask));
      FakeFiles files(events);
      replace(files);
      // The choices in order: the rename onto F, then the fresh name.
      const bool renamed = (mask & 1) != 0;
      const bool fresh_kept = (mask & 2) != 0;
      files.PowerCut({renamed, fresh_kept});
      EXPECT_EQ(files.exists("F"), renamed || c.there_before);
      if (files.exists("F")) {
        EXPECT_EQ(files["F"], Bytes(10, renamed ? 'n' : 'o'));
      }
      EXPECT_EQ(files.exists(fresh), !renamed && fresh_kept) << "never both names";
      if (files.exists(fresh)) {
        EXPECT_EQ(files[fresh], Bytes(10, 'n'));
      }
      EXPECT_EQ(files.PowerCutChoices(), 0);
    }
    FakeFiles synced(events);
    replace(synced);
    ASSERT_TRUE(synced.SyncFolder().ok());
    EXPECT_EQ(synced.PowerCutChoices(), 0);
    synced.PowerCut();
    EXPECT_EQ(synced["F"], Bytes(10, 'n'));
    EXPECT_FALSE(synced.exists(fresh));
  }
}

// A fresh name renamed away and its name removed again before the folder was
// synced: the power cut may keep the fresh file alone, as a disk that kept
// only its making would.
TEST(PowerCut, AFreshNameRenamedOntoANameRemovedSinceMayStayAlone) {
  std::vector<Event> events;
  auto replace_and_remove = [](FakeFiles& files) {
    files.SyncAll();
    ASSERT_TRUE(files.Replace("U", Bytes(5, 'u')).ok());
    ASSERT_TRUE(files.Remove("U").ok());
  };
  FakeFiles probe(events);
  replace_and_remove(probe);
  ASSERT_EQ(probe.PowerCutChoices(), 1) << "U was not there before nor after: only the fresh name";
  for (const bool kept : {false, true}) {
    FakeFiles files(events);
    replace_and_remove(files);
    files.PowerCut({kept});
    EXPECT_FALSE(files.exists("U"));
    EXPECT_EQ(files.Names().value(),
              kept ? std::vector<std::string>{FreshName("U", 1)} : std::vector<std::string>{});
  }
}

// A Replace fails where the real one would, and takes its fresh file away;
// a file that may not be changed is replaced all the same, as a rename does.
TEST(FakeReplace, FailsAsTheRealOneAndLeavesNoFreshFile) {
  struct Case {
    const char* what;
    std::function<void(FakeFiles&)> order;
    std::optional<Cause> cause;  // none: the Replace succeeds
  };
  const Case cases[] = {
      {"a full disk", [](FakeFiles& f) { f.FailWrites("U", 1); }, Cause::kNoSpace},
      {"a full disk, the fresh file's write",
       [](FakeFiles& f) { f.FailWrites(FreshName("U", 1), 1); }, Cause::kNoSpace},
      {"a read-only medium", [](FakeFiles& f) { f.MakeFolderReadOnly(); }, Cause::kReadOnlyDisk},
      {"a folder that refuses the fresh file",
       [](FakeFiles& f) { f.FailOpens(FreshName("U", 1), 1); }, Cause::kFolderReadOnly},
      {"a file that may not be changed", [](FakeFiles& f) { f.MakeReadOnly("U"); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Event> events;
    FakeFiles files(events);
    files["U"] = Bytes(5, 'o');
    files.SyncAll();
    c.order(files);
    const Status replaced = files.Replace("U", Bytes(5, 'n'));
    EXPECT_EQ(replaced.ok(), !c.cause);
    if (c.cause) {
      EXPECT_EQ(replaced.cause(), *c.cause) << replaced.message();
    }
    EXPECT_EQ(files.Names().value(), std::vector<std::string>{"U"}) << "a fresh file left behind";
    EXPECT_EQ(files["U"], Bytes(5, c.cause ? 'o' : 'n'));
  }
}

// Each step of a Replace is a change: one made without the record file's
// lock is found whether it was on the undo file or its fresh file.
TEST(FakeReplace, ItsChangesAreLoggedWithTheLocksHeld) {
  std::vector<Event> events;
  FakeFiles files(events);
  const std::string fresh = FreshName("ASSIGN.UND", 1);
  ASSERT_TRUE(files.Replace("ASSIGN.UND", Bytes(5, 'u')).ok());
  EXPECT_EQ(
      files.ChangesWithoutLock("ASSIGN.REC", "ASSIGN.UND"),
      (std::vector<std::string>{"change 1, a creation of " + fresh, "change 2, a write of " + fresh,
                                "change 3, a rename onto ASSIGN.UND"}));
  auto records = files.Open("ASSIGN.REC", 10);
  ASSERT_TRUE(records.ok());
  ASSERT_TRUE(records.value()->Lock().ok());
  ASSERT_TRUE(files.Replace("ASSIGN.UND", Bytes(5, 'v')).ok());
  EXPECT_EQ(files.ChangesWithoutLock("ASSIGN.REC", "ASSIGN.UND").size(), 3u)
      << "the changes under the lock are not among them";
  EXPECT_EQ(files.changes().size(), 6u);
  records.value()->Unlock();
}

// The fault wrapper strikes each step of a Replace as the real one makes
// them: a failure leaves the name as it was and no fresh file; a kill leaves
// the name as it was and the fresh file as far as it got.
TEST(FaultyReplace, EachStepStruckLeavesTheNameAsItWas) {
  const std::string fresh = FreshName("U", 1);
  struct Step {
    FileOp op;
    std::string on;      // the name the step is struck on
    Cause refused;       // the cause of an EACCES there
    Bytes left_by_kill;  // the fresh file a kill there leaves
    int choices;         // and what a power cut then may keep or lose of it
  };
  const Bytes bytes(1000, 'n');
  const Step steps[] = {
      {FileOp::kCreate, fresh, Cause::kFolderReadOnly, {}, 0},
      // Its name, the sector written and the length.
      {FileOp::kWrite, fresh, Cause::kFileReadOnly, Bytes(512, 'n'), 3},
      // Its name, two sectors and the length.
      {FileOp::kSync, fresh, Cause::kFileReadOnly, bytes, 4},
      // Its name alone: the bytes are on disk.
      {FileOp::kRename, "U", Cause::kFolderReadOnly, bytes, 1},
  };
  for (int at = 1; at <= static_cast<int>(std::size(steps)); ++at) {
    const Step& step = steps[at - 1];
    for (const Fault::Kind kind : {Fault::Kind::kFail, Fault::Kind::kKill}) {
      SCOPED_TRACE(std::string(kind == Fault::Kind::kFail ? "failed" : "killed") + " at the " +
                   NameOf(step.op));
      std::vector<Event> events;
      FakeFiles files(events);
      files["U"] = Bytes(10, 'o');
      files.SyncAll();
      // A kill in the write keeps whole sectors of the 600 bytes it put.
      FaultyFiles faulty(files, Fault{kind, at, EACCES, 600});
      std::optional<Status> replaced;
      try {
        replaced = faulty.Replace("U", bytes);
      } catch (const Crash&) {
      }
      EXPECT_EQ(faulty.struck(), step.op);
      EXPECT_EQ(faulty.struck_name(), step.on);
      EXPECT_EQ(files["U"], Bytes(10, 'o'));
      if (kind == Fault::Kind::kFail) {
        ASSERT_TRUE(replaced);
        EXPECT_EQ(replaced->cause(), step.refused) << replaced->message();
        EXPECT_FALSE(files.exists(fresh));
        continue;
      }
      EXPECT_FALSE(replaced) << "the kill stops the program";
      EXPECT_EQ(files.exists(fresh), at > 1);
      if (files.exists(fresh)) {
        EXPECT_EQ(files[fresh], step.left_by_kill);
        EXPECT_EQ(files.PowerCutChoices(), step.choices);
      }
    }
  }
  // Four steps, and nothing else.
  std::vector<Event> events;
  FakeFiles files(events);
  FaultyFiles faulty(files, Fault{Fault::Kind::kFail, 5, EIO, 0});
  EXPECT_TRUE(faulty.Replace("U", bytes).ok());
  EXPECT_EQ(faulty.operations(), 4);
  EXPECT_FALSE(faulty.struck());
  EXPECT_EQ(files.Names().value(), std::vector<std::string>{"U"});
  EXPECT_EQ(files["U"], bytes);
}

// Files that hand every call on to others, and so are no FakeFiles.
class PassedOn : public Files {
 public:
  explicit PassedOn(Files& to) : to_(to) {}
  Result<std::unique_ptr<RecordFile>> Open(const std::string& name, int length) override {
    return to_.Open(name, length);
  }
  Result<Bytes> ReadFile(const std::string& name, std::size_t limit) override {
    return to_.ReadFile(name, limit);
  }
  Result<Bytes> ReadOwnFile(const std::string& name, std::size_t limit) override {
    return to_.ReadOwnFile(name, limit);
  }
  Status Replace(const std::string& name, std::span<const std::uint8_t> bytes) override {
    return to_.Replace(name, bytes);
  }
  Result<bool> Exists(const std::string& name) override { return to_.Exists(name); }
  Result<std::vector<std::string>> Names() override { return to_.Names(); }
  Status Remove(const std::string& name) override { return to_.Remove(name); }
  Status SyncFolder() override { return to_.SyncFolder(); }
  ChangeStamp StampNow() override { return to_.StampNow(); }

 private:
  Files& to_;
};

// Over files whose Replace cannot be taken a step at a time, its four steps
// are counted all the same, and one struck is struck before it begins.
TEST(FaultyReplace, OverOtherFilesAStepStruckComesBeforeTheReplace) {
  const FileOp steps[] = {FileOp::kCreate, FileOp::kWrite, FileOp::kSync, FileOp::kRename};
  for (int at = 1; at <= 5; ++at) {
    for (const Fault::Kind kind : {Fault::Kind::kFail, Fault::Kind::kKill}) {
      SCOPED_TRACE("operation " + std::to_string(at) +
                   (kind == Fault::Kind::kFail ? " failed" : " killed"));
      std::vector<Event> events;
      FakeFiles files(events);
      files["U"] = Bytes(10, 'o');
      PassedOn other(files);
      FaultyFiles faulty(other, Fault{kind, at, ENOSPC, 0});
      std::vector<FileOp> counted;
      faulty.before = [&](FileOp op) { counted.push_back(op); };
      std::optional<Status> replaced;
      try {
        replaced = faulty.Replace("U", Bytes(10, 'n'));
      } catch (const Crash&) {
      }
      EXPECT_EQ(faulty.struck().has_value(), at <= 4);
      EXPECT_EQ(replaced.has_value(), at > 4 || kind == Fault::Kind::kFail);
      EXPECT_EQ(replaced && replaced->ok(), at > 4);
      EXPECT_EQ(files["U"], Bytes(10, at > 4 ? 'n' : 'o'));
      EXPECT_EQ(files.Names().value(), std::vector<std::string>{"U"}) << "nothing else made";
      EXPECT_EQ(counted, std::vector<FileOp>(steps, steps + std::min(at, 4)));
    }
  }
}

TEST(PowerCut, ManyChoicesAreSampledFromTheSeedBesidesLosingAllAndKeepingAll) {
  auto sample = [](std::uint64_t seed) {
    std::vector<std::vector<bool>> outcomes;
    ForEachPowerCut(30, seed, [&](const std::vector<bool>& kept, const std::string& what) {
      EXPECT_NE(what.find("(seed " + std::to_string(seed) + ")"), std::string::npos) << what;
      outcomes.push_back(kept);
      return true;
    });
    return outcomes;
  };
  const auto first = sample(1);
  ASSERT_EQ(first.size(), static_cast<std::size_t>(kSampledPowerCuts + 2));
  EXPECT_EQ(first[0], std::vector<bool>(30, false));
  EXPECT_EQ(first[1], std::vector<bool>(30, true));
  EXPECT_EQ(std::set<std::vector<bool>>(first.begin(), first.end()).size(), first.size());
  EXPECT_EQ(sample(1), first) << "the same seed, the same sample";
  EXPECT_NE(sample(2), first);
  // Few choices: every outcome once.
  std::set<std::vector<bool>> few;
  ForEachPowerCut(kEveryPowerCutUpTo, 1, [&](const std::vector<bool>& kept, const std::string&) {
    few.insert(kept);
    return true;
  });
  EXPECT_EQ(few.size(), 1u << kEveryPowerCutUpTo);
}

}  // namespace
}  // namespace klas::testing
