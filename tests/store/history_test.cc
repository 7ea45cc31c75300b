// The change history as the stores write it: read back newest first with
// who, when, what and how each batch ended; a last entry cut short left out
// and written over; a history that is not one refused; and the judgement of
// a batch left open by the records as they read.
#include "store/history.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "store/record_store.h"
#include "tests/support/fake_system.h"

namespace klas::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kLength = 600;  // a record crosses a sector
const RecordFiles kNames{"ASSIGN.REC", "ASSIGN.UND", kLength, "ASSIGN.LOG", "KLASWORK"};

Bytes Record(const std::string& text) {
  Bytes record(kLength, ' ');
  std::copy(text.begin(), text.end(), record.begin());
  return record;
}

class History : public ::testing::Test {
 protected:
  // Stores `records` as one batch through the store.
  void Store(const std::vector<std::pair<std::int32_t, Bytes>>& records) {
    auto opened = OpenForStoring(files_, kNames);
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    std::vector<RecordToStore> stored;
    for (const auto& [number, bytes] : records) {
      stored.push_back({number, bytes});
    }
    ASSERT_TRUE(StoreRecords(files_, *opened.value().file, kNames, stored).ok());
  }

  // Every batch of the history, newest first; fails the test where it
  // cannot be read.
  std::vector<HistoryBatch> Batches(bool* torn = nullptr) {
    std::vector<HistoryBatch> batches;
    auto log = files_.Open(kNames.history, kHistoryBlock);
    EXPECT_TRUE(log.ok());
    auto reader = HistoryReader::Open(*log.value(), kLength);
    EXPECT_TRUE(reader.ok()) << reader.status().message();
    if (!reader.ok()) {
      return batches;
    }
    if (torn != nullptr) {
      *torn = reader.value().torn();
    }
    for (;;) {
      auto batch = reader.value().Previous();
      EXPECT_TRUE(batch.ok()) << batch.status().message();
      if (!batch.ok() || !batch.value()) {
        return batches;
      }
      batches.push_back(std::move(*batch.value()));
    }
  }

  std::vector<Event> events_;
  FakeFiles files_{events_};
};

TEST_F(History, KeepsEachStoreNewestFirstWithWhoWhenAndBothVersions) {
  Store({{1, Record("ANNA")}, {2, Record("BERT")}});
  files_.SetStamp({1799100000, 1001, "ann"});
  Store({{2, Record("BERT 6A")}});
  Store({{2, Record("BERT 6A")}});  // changes nothing: no batch
  files_.SetStamp({1799200000, 1002, "bob"});
  Store({{5, Record("EMIL")}, {1, Record("ANNA 1B")}});

  const std::vector<HistoryBatch> batches = Batches();
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].first_id, 4u);  // 1 and 2, then 3
  EXPECT_EQ(batches[0].stamp, (ChangeStamp{1799200000, 1002, "bob"}));
  EXPECT_EQ(batches[0].program, "KLASWORK");
  EXPECT_EQ(batches[0].end, HistoryBatch::End::kStored);
  EXPECT_EQ(batches[0].old_size, 2u * kLength);
  // In the order of their numbers, whatever the order given.
  ASSERT_EQ(batches[0].changes.size(), 2u);
  EXPECT_EQ(batches[0].changes[0].number, 1);
  EXPECT_EQ(batches[0].changes[0].before, Record("ANNA"));
  EXPECT_EQ(batches[0].changes[0].after, Record("ANNA 1B"));
  EXPECT_EQ(batches[0].changes[1].number, 5);
  EXPECT_EQ(batches[0].changes[1].before, Bytes(kLength, 0));  // past the end
  EXPECT_EQ(batches[0].changes[1].after, Record("EMIL"));

  EXPECT_EQ(batches[1].first_id, 3u);
  EXPECT_EQ(batches[1].stamp.login, "ann");
  ASSERT_EQ(batches[1].changes.size(), 1u);
  EXPECT_EQ(batches[1].changes[0].before, Record("BERT"));
  EXPECT_EQ(batches[1].changes[0].after, Record("BERT 6A"));

  EXPECT_EQ(batches[2].first_id, 1u);
  EXPECT_EQ(batches[2].stamp, (ChangeStamp{1799071380, 1000, "teacher"}));
  EXPECT_EQ(batches[2].old_size, 0u);
}

TEST_F(History, ALastEntryCutShortIsLeftOutAndWrittenOver) {
  Store({{1, Record("ANNA")}});
  const std::size_t whole = files_[kNames.history].size();
  Store({{2, Record("BERT")}, {3, Record("CARL")}});
  const Bytes full = files_[kNames.history];
  // The batch's end: its head, its kind, first entry and count, its tail.
  constexpr std::size_t kEndFrame = 8 + 1 + 8 + 4 + 8;
  // The second batch cut short at each of its bytes (and its end, whole,
  // cut off): the first is all there is.
  for (std::size_t size = whole + 1; size < full.size(); size += 7) {
    SCOPED_TRACE(size);
    files_[kNames.history].assign(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
    bool torn = false;
    const std::vector<HistoryBatch> batches = Batches(&torn);
    ASSERT_EQ(batches.size(), size < full.size() - kEndFrame ? 1u : 2u);
    EXPECT_TRUE(torn || batches.size() == 2u);
    EXPECT_EQ(batches.back().changes[0].after, Record("ANNA"));
  }
  // A store after a torn end writes over it; the entries count on.
  files_[kNames.history].assign(full.begin(),
                                full.begin() + static_cast<std::ptrdiff_t>(whole + 20));
  Store({{4, Record("DORA")}});
  bool torn = true;
  const std::vector<HistoryBatch> batches = Batches(&torn);
  EXPECT_FALSE(torn);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].first_id, 2u);
  EXPECT_EQ(batches[0].changes[0].after, Record("DORA"));
}

TEST_F(History, AHistoryOfItsHeaderAloneIsWholeAndEmpty) {
  const Bytes header = HistoryHeader(kLength);
  files_[kNames.history] = header;
  bool torn = true;
  EXPECT_TRUE(Batches(&torn).empty());
  EXPECT_FALSE(torn);
  Store({{1, Record("ANNA")}});
  const std::vector<HistoryBatch> batches = Batches(&torn);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].first_id, 1u);
}

TEST_F(History, RefusesWhatIsNotOne) {
  Store({{1, Record("ANNA")}});
  Store({{2, Record("BERT")}});
  const Bytes good = files_[kNames.history];
  const struct {
    const char* what;
    std::function<void(Bytes&)> spoil;
    bool opens;  // fails only as the damaged frame is read
  } cases[] = {
      {"another file",
       [](Bytes& b) {
         b.assign({'h', 'e', 'l', 'l', 'o', '\n'});
       },
       false},
      {"records of another length", [](Bytes& b) { b[8] = 0x01; }, false},
      {"the first batch damaged", [](Bytes& b) { b[40] ^= 0x55; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    files_[kNames.history] = good;
    c.spoil(files_[kNames.history]);
    auto log = files_.Open(kNames.history, kHistoryBlock);
    ASSERT_TRUE(log.ok());
    auto reader = HistoryReader::Open(*log.value(), kLength);
    if (!c.opens) {
      ASSERT_FALSE(reader.ok());
      EXPECT_EQ(reader.status().cause(), Cause::kDamaged);
      // And no store goes ahead without its journal.
      auto opened = OpenForStoring(files_, kNames);
      EXPECT_FALSE(opened.ok());
      continue;
    }
    ASSERT_TRUE(reader.ok()) << reader.status().message();
    auto newest = reader.value().Previous();
    ASSERT_TRUE(newest.ok());
    EXPECT_EQ(newest.value()->changes[0].after, Record("BERT"));
    auto oldest = reader.value().Previous();
    ASSERT_FALSE(oldest.ok());
    EXPECT_EQ(oldest.status().cause(), Cause::kDamaged);
  }
}

TEST(OpenBatch, IsJudgedByWhatEachRecordReadsNow) {
  std::vector<Event> events;
  FakeFiles files(events);
  HistoryBatch batch;
  const Bytes before = Record("OLD"), after = Record("NEW NEW NEW");
  Bytes torn = after;  // the first sector written, the rest not
  std::copy(before.begin() + 512, before.end(), torn.begin() + 512);
  Bytes other = Record("SOMEONE ELSE");
  const struct {
    const char* what;
    std::vector<Bytes> now;  // records 1 and 2
    bool stored;
    std::vector<std::size_t> to_undo;
    std::vector<std::int32_t> changed_since;
  } cases[] = {
      {"both written", {after, after}, true, {}, {}},
      {"neither written", {before, before}, false, {}, {}},
      {"one written", {after, before}, false, {0}, {}},
      {"one torn at a sector", {before, torn}, false, {1}, {}},
      {"one changed since", {after, other}, false, {0}, {2}},
  };
  batch.changes = {{1, before, after}, {2, before, after}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = c.now[0];
    bytes.insert(bytes.end(), c.now[1].begin(), c.now[1].end());
    files["ASSIGN.REC"] = bytes;
    auto file = files.Open("ASSIGN.REC", kLength);
    ASSERT_TRUE(file.ok());
    auto verdict = JudgeOpenBatch(*file.value(), batch);
    ASSERT_TRUE(verdict.ok());
    EXPECT_EQ(verdict.value().stored, c.stored);
    EXPECT_EQ(verdict.value().to_undo, c.to_undo);
    EXPECT_EQ(verdict.value().changed_since, c.changed_since);
  }
}

// An import's lookups of earlier versions: the newest that matches, after or
// before a store, found whether the batch holding it was read for an
// earlier lookup or not, in any order of records.
TEST_F(History, EarlierVersionsFindTheNewestThatMatches) {
  Store({{1, Record("ANNA 1")}, {2, Record("BERT 1")}});
  Store({{1, Record("ANNA 2")}});
  Store({{2, Record("BERT 2")}, {1, Record("ANNA 3")}});
  Store({{1, Record("ANNA 4")}});
  const auto starting = [](const std::string& text) {
    return [text](std::span<const std::uint8_t> version) {
      return std::string(version.begin(), version.end()).starts_with(text);
    };
  };
  EarlierVersions versions(files_, kNames);
  struct Ask {
    std::int32_t number;
    std::string starts;
    std::optional<Bytes> found;
  };
  const Ask asks[] = {
      {1, "ANNA 3", Record("ANNA 3")},  // before the newest store, after the one before
      {2, "BERT", Record("BERT 2")},    // the newest of several that match
      {1, "ANNA 1", Record("ANNA 1")},  // in the oldest batch, read for it
      {2, "BERT 1", Record("BERT 1")},  // read already
      {1, "ANNA 4", Record("ANNA 4")}, {1, "ANNA 5", std::nullopt},  // never stored
      {3, "ANNA", std::nullopt},  // a record the history never held
  };
  for (const Ask& ask : asks) {
    SCOPED_TRACE(ask.starts);
    const auto found = versions.Find(ask.number, starting(ask.starts));
    ASSERT_TRUE(found.ok()) << found.status().message();
    EXPECT_EQ(found.value(), ask.found);
  }
}

TEST_F(History, EarlierVersionsOfAFileWithoutAHistoryAreNone) {
  files_["ASSIGN.REC"] = Record("ANNA");
  EarlierVersions versions(files_, kNames);
  const auto found = versions.Find(1, [](std::span<const std::uint8_t>) { return true; });
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value(), std::nullopt);
  EXPECT_FALSE(files_.exists("ASSIGN.LOG"));
}

}  // namespace
}  // namespace klas::testing
