// Programs killed in the middle of storing: a new record or a change of a
// shown one. Whatever moment the kill comes, the record file holds the old
// record or the new one, whole, and never a mixture; every record the screen
// showed as stored is there exactly once, and the next program finds it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>

#include "store/undo_file.h"
#include "tests/e2e/durability.h"
#include "tests/e2e/run_length.h"
#include "tests/support/same.h"

namespace klas::e2e {
namespace {

using std::chrono::steady_clock;

// Every key of the save menu is followed by a pause of this length before it
// acts; the kill comes this long after the key plus a few milliseconds more,
// at random up to a limit. The limit grows after a kill that cut the store
// short and shrinks after one that came too late, so that about half the
// kills land while the store is under way, however long a store takes here.
constexpr auto kSaveMenuPause = std::chrono::milliseconds(1000);
constexpr std::chrono::microseconds kFirstSpread{5000};
constexpr std::chrono::microseconds kLeastSpread{1000};
constexpr std::chrono::microseconds kMostSpread{60000};

// One version of a record as the test typed it.
struct Version {
  std::vector<std::string> values;
  std::string bytes;
};

// A student of one working folder: the versions typed for the record, and
// which of them the record file may hold now.
struct Student {
  std::vector<Version> versions;
  std::set<std::size_t> possible;
  bool may_be_absent = true;  // its first store was cut short by the kill
};

struct Figures {
  int kills = 0;
  int new_stores_seen = 0;    // the empty form came back before the kill
  int changes_seen = 0;       // the changed record was shown before the kill
  int cut_short = 0;          // killed before the screen showed the store done
  int batches_left_open = 0;  // the kill left the store's batch open in the history
  int records_checked = 0;    // occupied records of the files at the end
  int records_torn = 0;       // none of the versions typed, or a file not whole records
  int records_lost = 0;
  int records_doubled = 0;
  int found_again = 0;  // found by a fresh program at the end
  // The latest a kill came after the pause and still cut a store short.
  std::chrono::microseconds latest_cut = {};

  void Add(const Figures& other) {
    kills += other.kills;
    new_stores_seen += other.new_stores_seen;
    changes_seen += other.changes_seen;
    cut_short += other.cut_short;
    batches_left_open += other.batches_left_open;
    records_checked += other.records_checked;
    records_torn += other.records_torn;
    records_lost += other.records_lost;
    records_doubled += other.records_doubled;
    found_again += other.found_again;
    latest_cut = std::max(latest_cut, other.latest_cut);
  }
};

// One working folder where one program at a time types records and is killed
// in the middle of storing them.
class KilledFolder {
 public:
  KilledFolder(const RecordKind& kind, std::filesystem::path folder, int number, std::uint32_t seed)
      : kind_(kind), folder_(std::move(folder)), number_(number), random_(seed) {
    PutImages(folder_, kind_.Images());
  }

  // Runs `kills` rounds, each ending in a kill, or fewer when `deadline`
  // comes first.
  void Run(int kills, steady_clock::time_point deadline) {
    for (int round = 0; round < kills && steady_clock::now() < deadline; ++round) {
      // The kill is timed by the save menu's real pause.
      PtySession session(OptionsFor(kind_, folder_, /*short_pauses=*/false));
      if (!session.started()) {
        return Fail("the program did not start");
      }
      const std::vector<std::string> present = CertainlyPresent();
      if (!present.empty() && std::bernoulli_distribution(0.5)(random_)) {
        ChangeAndKill(session, present[Pick(present.size())]);
      } else {
        StoreAndKill(session);
      }
    }
  }

  // A fresh program in the folder: its first lookup opens the record file,
  // which puts back a change a kill cut short. Then the file holds only whole
  // records the test typed, each once, and the program finds every one.
  void Verify() {
    PtySession session(OptionsFor(kind_, folder_));
    if (!session.started() || !OpenPrompt(session, kind_)) {
      return Fail("no name prompt for the check at the end:\n" + ScreenText(session));
    }
    const std::vector<std::string> present = CertainlyPresent();
    const std::string first = present.empty() ? "NOBODY AT ALL" : present.front();
    const Answer opened = LookUp(session, kind_, first, Candidates(first));
    if (opened.outcome != Answer::kShown && opened.outcome != Answer::kNoSuchName) {
      return Fail("the lookup of " + first + " answered:\n" + opened.screen);
    }
    if (opened.outcome == Answer::kNoSuchName && !AtPrompt(session)) {
      return Fail("no name prompt after NO SUCH NAME");
    }

    const std::string bytes = ReadBytes(folder_ / kind_.record_file);
    if (bytes.size() % kind_.length != 0) {
      ++figures_.records_torn;
      Fail(kind_.record_file + " is " + std::to_string(bytes.size()) +
           " bytes: not a whole number of records");
    }
    std::map<std::string, int> copies;
    std::vector<std::pair<std::string, std::size_t>> held;  // name, version
    const std::vector<std::string> records = SplitRecords(bytes, kind_.length);
    for (std::size_t n = 0; n < records.size(); ++n) {
      if (records[n].size() < kind_.length || IsEmptyRecord(records[n])) {
        continue;
      }
      ++figures_.records_checked;
      const std::string name = NameOf(records[n], kind_);
      const std::string where = "record " + std::to_string(n + 1) + " (" + name + ")";
      const auto student = students_.find(name);
      if (student == students_.end()) {
        ++figures_.records_torn;
        Fail(where + " is no record the test typed");
        continue;
      }
      const auto& versions = student->second.versions;
      const auto version = std::ranges::find(versions, records[n], &Version::bytes);
      if (version == versions.end()) {
        ++figures_.records_torn;
        Fail(where + " is a mixture: none of its " + std::to_string(versions.size()) +
             " versions byte for byte; against the last, " +
             testing::SameRecords(records[n], versions.back().bytes, static_cast<int>(kind_.length),
                                  static_cast<int>(n + 1))
                 .message());
        continue;
      }
      const auto which = static_cast<std::size_t>(version - versions.begin());
      if (!student->second.possible.contains(which)) {
        Fail(where + " holds version " + std::to_string(which) + ", which was written over");
      }
      if (++copies[name] == 1) {
        held.emplace_back(name, which);
      }
    }
    for (const auto& [name, student] : students_) {
      const int count = copies.contains(name) ? copies.at(name) : 0;
      if (count > 1) {
        ++figures_.records_doubled;
        Fail(name + " is stored " + std::to_string(count) + " times");
      }
      if (count == 0 && !student.may_be_absent) {
        ++figures_.records_lost;
        Fail(name + " was shown as stored and is not in " + kind_.record_file);
      }
    }

    // The fresh program finds each record the file holds, as the file has it.
    bool at_prompt = opened.outcome == Answer::kNoSuchName;
    for (const auto& [name, which] : held) {
      if (!at_prompt) {
        session.SendKeys("n");
        if (!AtPrompt(session)) {
          return Fail("no name prompt after N");
        }
      }
      const Answer answer = LookUp(session, kind_, name, Candidates(name));
      at_prompt = answer.outcome == Answer::kNoSuchName;
      if (answer.outcome != Answer::kShown) {
        Fail("a fresh program does not find " + name + ":\n" + answer.screen);
        if (at_prompt && !AtPrompt(session)) {
          return Fail("no name prompt after NO SUCH NAME");
        }
        continue;
      }
      if (answer.which != which) {
        Fail("a fresh program shows version " + std::to_string(answer.which) + " of " + name +
             ", the file holds version " + std::to_string(which));
      }
      ++figures_.found_again;
    }
    session.SendKeys(at_prompt ? "q\r" : "q");
    if (session.WaitForExit() != 0) {
      Fail("the program did not end at Q");
    }
  }

  const Figures& figures() const { return figures_; }
  const std::vector<std::string>& failures() const { return failures_; }

 private:
  void Fail(const std::string& what) {
    failures_.push_back(kind_.program + " in folder " + std::to_string(number_) + ": " + what);
  }

  std::size_t Pick(std::size_t count) {
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_);
  }

  // The students whose record the file holds for certain.
  std::vector<std::string> CertainlyPresent() const {
    std::vector<std::string> names;
    for (const auto& [name, student] : students_) {
      if (!student.may_be_absent) {
        names.push_back(name);
      }
    }
    return names;
  }

  // Every version typed for `name`, in order.
  std::vector<std::vector<std::string>> Candidates(const std::string& name) const {
    std::vector<std::vector<std::string>> candidates;
    if (const auto student = students_.find(name); student != students_.end()) {
      for (const Version& version : student->second.versions) {
        candidates.push_back(version.values);
      }
    }
    return candidates;
  }

  // Version `version` of `name`'s record: every field typed, each field
  // different from that of every other version.
  Version MakeVersion(const std::string& name, std::size_t version) {
    Version made;
    made.values.push_back(name);
    for (std::size_t i = 1; i < kind_.fields.size(); ++i) {
      std::string value = std::to_string(i) + "V" + std::to_string(version) + "X" +
                          std::to_string(std::uniform_int_distribution<int>(100, 999)(random_));
      value.resize(std::min(value.size(), kind_.fields[i].width));
      made.values.push_back(value);
    }
    made.bytes = kind_.bytes(made.values);
    return made;
  }

  // Presses "S" on the save menu and kills the program a little more than
  // the save menu's pause later; returns once it has ended and everything it
  // wrote to the terminal is on the screen. Gives how long after the pause.
  std::chrono::microseconds KillAfterSaveKey(PtySession& session) {
    const auto spread = std::chrono::microseconds(
        std::uniform_int_distribution<long>(0, static_cast<long>(spread_limit_.count()))(random_));
    const auto pressed = steady_clock::now();
    session.SendKeys("s");
    std::this_thread::sleep_until(pressed + kSaveMenuPause + spread);
    session.Signal(SIGKILL);
    ++figures_.kills;
    const std::optional<int> status = session.WaitForExit();
    if (status != 128 + SIGKILL) {
      Fail("the program ended with " + (status ? std::to_string(*status) : "nothing") +
           " instead of the kill");
    }
    return spread;
  }

  // Whether the killed program left the undo file beside the record file.
  // Counts the kills that left the store's batch open in the history, for
  // the next opening to finish or undo: the history's last frame is a batch
  // (its payload's first byte 1) rather than a batch's end.
  void CountBatchLeftOpen() {
    std::ifstream in(folder_ / kind_.history_file, std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (log.size() < 8) {
      return;
    }
    std::uint32_t payload = 0;
    std::memcpy(&payload, log.data() + log.size() - 4, 4);
    const std::size_t frame = static_cast<std::size_t>(payload) + 16;
    if (frame <= log.size() && log[log.size() - frame + 8] == 1) {
      ++figures_.batches_left_open;
    }
  }

  void CutShort(std::chrono::microseconds spread) {
    ++figures_.cut_short;
    figures_.latest_cut = std::max(figures_.latest_cut, spread);
    spread_limit_ = std::min(kMostSpread, spread_limit_ * 5 / 4);
  }
  void SeenDone() { spread_limit_ = std::max(kLeastSpread, spread_limit_ * 4 / 5); }

  void StoreAndKill(PtySession& session) {
    if (!OpenNewForm(session, kind_)) {
      return Fail("no empty form:\n" + ScreenText(session));
    }
    const std::string name = "W" + std::to_string(number_) + " S" + std::to_string(++stored_);
    Student& student = students_[name];
    student.versions.push_back(MakeVersion(name, 0));
    student.possible = {0};
    TypeForm(session, student.versions[0].values, false);
    if (!PackageFolder::ShowsImage(session, kind_.save_menu_image)) {
      return Fail("no save menu after the form:\n" + ScreenText(session));
    }
    const auto spread = KillAfterSaveKey(session);
    if (AtEmptyForm(session, kind_)) {
      student.may_be_absent = false;
      ++figures_.new_stores_seen;
      SeenDone();
    } else {
      // Cut short with its batch on disk whole, the store is finished at the
      // next opening; else undone: the record may be there or not.
      CountBatchLeftOpen();
      CutShort(spread);
    }
  }

  void ChangeAndKill(PtySession& session, const std::string& name) {
    Student& student = students_.at(name);
    if (!OpenPrompt(session, kind_)) {
      return Fail("no name prompt:\n" + ScreenText(session));
    }
    const Answer answer = LookUp(session, kind_, name, Candidates(name));
    if (answer.outcome != Answer::kShown) {
      return Fail("the lookup of " + name + " shows no version of it:\n" + answer.screen);
    }
    if (!student.possible.contains(answer.which)) {
      Fail("the lookup of " + name + " shows version " + std::to_string(answer.which) +
           ", which was written over");
    }
    const std::size_t old_version = answer.which;
    student.possible = {old_version};
    session.SendKeys("c");
    if (!AtFormStart(session, kind_)) {
      return Fail("no form over the shown record after C");
    }
    const std::size_t new_version = student.versions.size();
    student.versions.push_back(MakeVersion(name, new_version));
    TypeForm(session, student.versions[new_version].values, true);
    if (!PackageFolder::ShowsImage(session, kind_.save_menu_image)) {
      return Fail("no save menu after the change:\n" + ScreenText(session));
    }
    const auto spread = KillAfterSaveKey(session);
    if (ShowsValues(session, kind_, student.versions[new_version].values)) {
      student.possible = {new_version};
      ++figures_.changes_seen;
      SeenDone();
    } else {
      // The history's batch keeps the old record, and the next opening puts
      // it back unless the new one was on disk whole: either may be found.
      CountBatchLeftOpen();
      student.possible = {old_version, new_version};
      CutShort(spread);
    }
  }

  const RecordKind& kind_;
  std::filesystem::path folder_;
  int number_;
  std::mt19937 random_;
  std::map<std::string, Student> students_;
  int stored_ = 0;
  std::chrono::microseconds spread_limit_ = kFirstSpread;
  Figures figures_;
  std::vector<std::string> failures_;
};

class Crashes : public PackageFolder {};

TEST_F(Crashes, KilledInTheMiddleOfStoresLeaveWholeRecordsOfOldOrNew) {
  // Eight folders side by side, each with its own program killed 5 times
  // (times KLAS_LONG_RUNS): six of sheets and two of test records.
  constexpr int kFolders = 8;
  const int kKillsPerFolder = 5 * LongRuns();
  const auto kind_of = [](int folder) -> const RecordKind& {
    return folder < 6 ? SheetKind() : TestKind();
  };
  std::uint32_t seed = 20240611;
  if (const char* chosen = std::getenv("KLAS_CRASH_SEED")) {
    seed = static_cast<std::uint32_t>(std::strtoul(chosen, nullptr, 10));
  }
  const auto started = steady_clock::now();
  // Well inside the minute a test may take, so that a slow machine still
  // checks the folders and reports how far it got.
  const auto deadline = started + std::chrono::seconds(40) * LongRuns();

  std::vector<std::unique_ptr<KilledFolder>> folders;
  for (int n = 0; n < kFolders; ++n) {
    folders.push_back(std::make_unique<KilledFolder>(
        kind_of(n), folder_ / ("work" + std::to_string(n)), n, seed + static_cast<unsigned>(n)));
  }
  InParallel(kFolders, [&](int n) {
    folders[n]->Run(kKillsPerFolder, deadline);
    folders[n]->Verify();
  });
  const double seconds = std::chrono::duration<double>(steady_clock::now() - started).count();

  Figures total;
  for (const auto& folder : folders) {
    total.Add(folder->figures());
    for (const std::string& failure : folder->failures()) {
      ADD_FAILURE() << failure;
    }
  }
  std::ostringstream report;
  report << "crash run (seed " << seed << ", " << kFolders << " folders, " << seconds
         << " s): " << total.kills << " kills, " << total.new_stores_seen << " new records and "
         << total.changes_seen << " changes seen stored, " << total.cut_short
         << " stores cut short (the latest " << total.latest_cut.count() / 1000.0
         << " ms after the pause), " << total.batches_left_open
         << " times the kill left the store's batch open in the history, " << total.records_checked
         << " records checked, " << total.found_again << " found again; " << total.records_lost
         << " lost, " << total.records_torn << " torn, " << total.records_doubled << " doubled\n";
  std::cout << report.str();
  RecordProperty("seed", std::to_string(seed));
  RecordProperty("kills", total.kills);
  RecordProperty("new_stores_seen", total.new_stores_seen);
  RecordProperty("changes_seen", total.changes_seen);
  RecordProperty("cut_short", total.cut_short);
  RecordProperty("records_checked", total.records_checked);
  RecordProperty("records_lost", total.records_lost);
  RecordProperty("records_torn", total.records_torn);
  RecordProperty("records_doubled", total.records_doubled);

  EXPECT_EQ(total.kills, kFolders * kKillsPerFolder) << "the run ran out of time";
  EXPECT_GT(total.new_stores_seen + total.changes_seen, 0) << "no kill came after a store";
  EXPECT_GT(total.cut_short, 0) << "no kill came before a store was done";
}

// The worst moment for a kill during a change: the new record is on disk and
// the undo file still keeps the old one. A kill seldom lands just there, so
// the folder is made as such a kill leaves it, and also as a kill leaves it
// while the undo file itself was being written (cut short, so it does not
// check). The next program puts the old record back from a whole undo file
// and throws a cut-short one away, before it shows anything.
struct LeftUndo {
  std::string label;
  const RecordKind* kind;
  bool whole;  // else cut short halfway through
};

void PrintTo(const LeftUndo& test, std::ostream* out) {
  *out << test.label;
}

class LeftUndoFile : public PackageFolder, public ::testing::WithParamInterface<LeftUndo> {};

TEST_P(LeftUndoFile, NextProgramPutsTheOldRecordBackOrThrowsACutShortUndoFileAway) {
  const RecordKind& kind = *GetParam().kind;
  const auto version = [&](const std::string& name, const std::string& tag) {
    std::vector<std::string> values{name};
    for (std::size_t i = 1; i < kind.fields.size(); ++i) {
      std::string value = std::to_string(i) + tag;
      value.resize(std::min(value.size(), kind.fields[i].width));
      values.push_back(value);
    }
    return values;
  };
  const auto first = version("ANNA SMITH", "A");
  const auto old_second = version("BEN JONES", "OLD");
  const auto new_second = version("BEN JONES", "NEW");
  const auto third = version("CARL WEST", "C");
  const std::string old_bytes = kind.bytes(old_second);
  std::ofstream(folder_ / kind.record_file, std::ios::binary)
      << kind.bytes(first) << kind.bytes(new_second) << kind.bytes(third);
  const std::vector<std::uint8_t> undo = EncodeUndo(
      2, std::span(reinterpret_cast<const std::uint8_t*>(old_bytes.data()), old_bytes.size()));
  const std::size_t kept = GetParam().whole ? undo.size() : undo.size() / 2;
  std::ofstream(folder_ / kind.undo_file, std::ios::binary)
      .write(reinterpret_cast<const char*>(undo.data()), static_cast<std::streamsize>(kept));
  const std::vector<std::string>& expected = GetParam().whole ? old_second : new_second;

  PtySession session(OptionsFor(kind, folder_));
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(OpenPrompt(session, kind));
  const Answer answer = LookUp(session, kind, "BEN JONES", {old_second, new_second});
  ASSERT_EQ(answer.outcome, Answer::kShown) << answer.screen;
  EXPECT_EQ(answer.which, GetParam().whole ? 0u : 1u) << "0: the old record, 1: the new one";
  EXPECT_FALSE(std::filesystem::exists(folder_ / kind.undo_file));
  EXPECT_EQ(Difference(ReadBytes(folder_ / kind.record_file),
                       kind.bytes(first) + kind.bytes(expected) + kind.bytes(third), kind),
            "");
  session.SendKeys("q");
  EXPECT_EQ(session.WaitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, LeftUndoFile,
                         ::testing::Values(LeftUndo{"SheetsWholeUndoFile", &SheetKind(), true},
                                           LeftUndo{"SheetsCutShortUndoFile", &SheetKind(), false},
                                           LeftUndo{"TestRecordsWholeUndoFile", &TestKind(), true},
                                           LeftUndo{"TestRecordsCutShortUndoFile", &TestKind(),
                                                    false}),
                         [](const auto& test) { return test.param.label; });

}  // namespace
}  // namespace klas::e2e
