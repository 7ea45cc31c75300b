// The power cut of the in-memory files, which the fault tables trust: what
// was synced stays, each sector of an unsynced write survives on its own, the
// length's changes survive in order, and a name made or removed since the
// folder's sync may or may not be there.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/fake_system.h"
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
