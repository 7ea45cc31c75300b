// Several programs at work in one folder at the same moment, storing new
// records, changing their own and looking up their own and each other's:
// no record is lost, written over or stored twice, a change is never undone
// by another program, and a lookup always shows the student whose name was
// typed as last stored, also when two programs press Enter at the name prompt
// together.
#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>

#include "tests/e2e/durability.h"
#include "tests/e2e/run_length.h"

namespace klas::e2e {
namespace {

using std::chrono::steady_clock;

// A version of a record that one of the programs typed.
struct Entry {
  int owner;    // the program that typed it
  int version;  // 0 for the new record, then one more for each change
  std::vector<std::string> values;
  std::string bytes;
};

// The records of one kind, shared by the programs of the run: every version
// typed, and for each name the version last shown as stored.
class Register {
 public:
  void Typed(const Entry& entry) {
    const std::lock_guard<std::mutex> lock(mutex_);
    typed_.push_back(entry);
  }
  void Stored(const Entry& entry) {
    const std::lock_guard<std::mutex> lock(mutex_);
    latest_.insert_or_assign(entry.values[0], entry);
  }
  std::vector<Entry> Typed() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return typed_;
  }
  std::map<std::string, Entry> Latest() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return latest_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> typed_;
  std::map<std::string, Entry> latest_;
};

struct Figures {
  int stores = 0;
  int changes = 0;
  int lookups = 0;
  int lookups_of_others = 0;  // of a name another program stored
  int wrong_student = 0;      // another student shown than the one typed
  int stale = 0;              // a version older than the one last stored
  int not_found = 0;          // NO SUCH NAME for a stored name

  void Add(const Figures& other) {
    stores += other.stores;
    changes += other.changes;
    lookups += other.lookups;
    lookups_of_others += other.lookups_of_others;
    wrong_student += other.wrong_student;
    stale += other.stale;
    not_found += other.not_found;
  }
};

// The moment the programs of the run press "S" on their save menus: each
// waits until all that are still at work have their record typed, and all
// press it together.
using TogetherPoint = std::barrier<std::function<void()>>;

// One program of the run: stores a record or two, looks up a few names,
// now and then changes one of its own records, and again, until the run's
// time is up.
class Clerk {
 public:
  Clerk(const RecordKind& kind, std::filesystem::path folder, int number, Register& records,
        TogetherPoint& together)
      : kind_(kind),
        folder_(std::move(folder)),
        number_(number),
        records_(records),
        together_(together),
        random_(static_cast<std::uint32_t>(7919 * (number + 1))) {}

  void Run(steady_clock::time_point deadline) {
    // However the program's work ends, the others no longer wait for it.
    struct Leave {
      TogetherPoint& together;
      ~Leave() { together.arrive_and_drop(); }
    } leave{together_};
    PtySession session(OptionsFor(kind_, folder_));
    if (!session.started() || !OpenNewForm(session, kind_)) {
      return Fail("no empty form at the start:\n" + ScreenText(session));
    }
    Place place = kForm;
    while (steady_clock::now() < deadline) {
      if (place != kForm) {
        session.SendKeys(place == kShown ? "m" : "m\r");
        if (!OpenNewForm(session, kind_)) {
          return Fail("no empty form:\n" + ScreenText(session));
        }
      }
      for (int n = std::uniform_int_distribution<int>(1, 2)(random_); n > 0; --n) {
        if (!Store(session)) {
          return;
        }
      }
      session.SendKeys("m\r");
      if (!OpenPrompt(session, kind_)) {
        return Fail("no name prompt:\n" + ScreenText(session));
      }
      place = kPrompt;
      for (int n = std::uniform_int_distribution<int>(3, 5)(random_); n > 0; --n) {
        if (!ToPrompt(session, place)) {
          return;
        }
        const std::optional<Place> after = LookUpOne(session);
        if (!after) {
          return;
        }
        place = *after;
      }
      if (steady_clock::now() < deadline && std::bernoulli_distribution(0.5)(random_)) {
        if (!ToPrompt(session, place) || !Change(session)) {
          return;
        }
        place = kShown;
      }
    }
    session.SendKeys(place == kShown ? "q" : "q\r");
    if (session.WaitForExit() != 0) {
      Fail("the program did not end at Q");
    }
  }

  const Figures& figures() const { return figures_; }
  const std::vector<std::string>& failures() const { return failures_; }

 private:
  enum Place { kForm, kPrompt, kShown };

  void Fail(const std::string& what) {
    failures_.push_back(kind_.program + " number " + std::to_string(number_) + ": " + what);
  }

  // From a shown record or the prompt to the name prompt.
  bool ToPrompt(PtySession& session, Place place) {
    if (place == kShown) {
      session.SendKeys("n");
      if (!AtPrompt(session)) {
        Fail("no name prompt after N");
        return false;
      }
    }
    return true;
  }

  // Version `version` of the record named `name`: each field tells the
  // version first, so that no two versions have a field alike.
  Entry Version(const std::string& name, int version) const {
    const std::string tag = "V" + std::to_string(version) + name;
    Entry entry{number_, version, {name}, ""};
    for (std::size_t i = 1; i < kind_.fields.size(); ++i) {
      std::string value = std::to_string(i) + tag;
      value.erase(std::remove(value.begin(), value.end(), ' '), value.end());
      value.resize(std::min(value.size(), kind_.fields[i].width));
      entry.values.push_back(value);
    }
    entry.bytes = kind_.bytes(entry.values);
    return entry;
  }

  // Presses "S" on the save menu at the moment the other programs do.
  bool StoreTogether(PtySession& session, const std::string& what) {
    if (!PackageFolder::ShowsImage(session, kind_.save_menu_image)) {
      Fail("no save menu for " + what + ":\n" + ScreenText(session));
      return false;
    }
    together_.arrive_and_wait();
    session.SendKeys("s");
    return true;
  }

  // Types a new record on the empty form and stores it; the empty form
  // follows.
  bool Store(PtySession& session) {
    const Entry entry = Version("P" + std::to_string(number_) + " N" + std::to_string(++typed_), 0);
    records_.Typed(entry);
    TypeForm(session, entry.values, false);
    if (!StoreTogether(session, entry.values[0])) {
      return false;
    }
    if (!AtEmptyForm(session, kind_)) {
      Fail("no empty form after storing " + entry.values[0] + ":\n" + ScreenText(session));
      return false;
    }
    mine_.push_back(entry.values[0]);
    records_.Stored(entry);
    ++figures_.stores;
    return true;
  }

  // At the name prompt: looks up one of the program's own records as last
  // stored, changes every field but the name and stores it; the changed
  // record is shown.
  bool Change(PtySession& session) {
    const std::string& name =
        mine_[std::uniform_int_distribution<std::size_t>(0, mine_.size() - 1)(random_)];
    const Entry current = records_.Latest().at(name);
    const Answer answer = LookUp(session, kind_, name, {current.values});
    if (answer.outcome != Answer::kShown) {
      Fail("the lookup of " + name + " for a change does not show it as last stored:\n" +
           answer.screen);
      return false;
    }
    session.SendKeys("c");
    if (!AtFormStart(session, kind_)) {
      Fail("no form over " + name + " after C");
      return false;
    }
    const Entry changed = Version(name, current.version + 1);
    records_.Typed(changed);
    TypeForm(session, changed.values, true);
    if (!StoreTogether(session, "the change of " + name)) {
      return false;
    }
    if (!session.WaitUntil([&] { return ShowsValues(session, kind_, changed.values); })) {
      Fail("the changed " + name + " is not shown after S:\n" + ScreenText(session));
      return false;
    }
    records_.Stored(changed);
    ++figures_.changes;
    return true;
  }

  // At the name prompt: looks up a stored name, half the time one another
  // program stored, and names where the program is then. The record shown
  // is that name's as last stored, or a later change of it.
  std::optional<Place> LookUpOne(PtySession& session) {
    const std::map<std::string, Entry> latest = records_.Latest();
    std::vector<std::string> mine, others;
    for (const auto& [name, entry] : latest) {
      (entry.owner == number_ ? mine : others).push_back(name);
    }
    const bool other = !others.empty() && std::bernoulli_distribution(0.5)(random_);
    const std::vector<std::string>& from = other ? others : mine;
    const std::string name =
        from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random_)];
    const std::vector<Entry> typed = records_.Typed();
    std::vector<std::vector<std::string>> candidates;
    for (const Entry& entry : typed) {
      candidates.push_back(entry.values);
    }
    const Answer answer = LookUp(session, kind_, name, candidates);
    ++figures_.lookups;
    figures_.lookups_of_others += other ? 1 : 0;
    switch (answer.outcome) {
      case Answer::kShown: {
        const Entry& shown = typed[answer.which];
        if (shown.values[0] != name) {
          ++figures_.wrong_student;
          Fail("typed " + name + ", shown " + shown.values[0]);
        } else if (shown.version < latest.at(name).version) {
          ++figures_.stale;
          Fail("typed " + name + ", shown version " + std::to_string(shown.version) +
               " though version " + std::to_string(latest.at(name).version) + " was stored");
        }
        return kShown;
      }
      case Answer::kNoSuchName:
        ++figures_.not_found;
        Fail("typed " + name + ", which is stored, and got NO SUCH NAME");
        if (!AtPrompt(session)) {
          Fail("no name prompt after NO SUCH NAME");
          return std::nullopt;
        }
        return kPrompt;
      case Answer::kFileFailure:
      case Answer::kNoAnswer:
        break;
    }
    Fail("the lookup of " + name + " answered:\n" + answer.screen);
    return std::nullopt;
  }

  const RecordKind& kind_;
  std::filesystem::path folder_;
  int number_;
  Register& records_;
  TogetherPoint& together_;
  std::mt19937 random_;
  int typed_ = 0;
  std::vector<std::string> mine_;  // the names this program stored
  Figures figures_;
  std::vector<std::string> failures_;
};

// Each name stored is in the file once, as it was last stored, byte for
// byte; the file holds nothing else.
struct FileCheck {
  int records = 0;
  int lost = 0;
  int doubled = 0;
  int older = 0;    // a version older than the one last stored: a change undone
  int foreign = 0;  // a record none of the programs typed: written over or torn
};

FileCheck CheckRecordFile(const std::filesystem::path& folder, const RecordKind& kind,
                          const Register& records) {
  FileCheck check;
  const std::vector<Entry> typed = records.Typed();
  const std::map<std::string, Entry> latest = records.Latest();
  const std::string bytes = ReadBytes(folder / kind.record_file);
  EXPECT_EQ(bytes.size() % kind.length, 0u) << kind.record_file << " is not whole records";
  std::map<std::string, std::vector<const Entry*>> held;  // by name
  const std::vector<std::string> records_read = SplitRecords(bytes, kind.length);
  for (std::size_t n = 0; n < records_read.size(); ++n) {
    if (IsEmptyRecord(records_read[n])) {
      continue;
    }
    ++check.records;
    const auto entry = std::ranges::find(typed, records_read[n], &Entry::bytes);
    if (entry == typed.end()) {
      ++check.foreign;
      ADD_FAILURE() << kind.record_file << " record " << n + 1 << " ("
                    << NameOf(records_read[n], kind) << ") is none of the records typed";
      continue;
    }
    held[entry->values[0]].push_back(&*entry);
  }
  for (const auto& [name, entry] : latest) {
    const std::vector<const Entry*>& copies = held[name];
    check.lost += copies.empty() ? 1 : 0;
    check.doubled += copies.size() > 1 ? 1 : 0;
    EXPECT_EQ(copies.size(), 1u) << name << " is in " << kind.record_file << " " << copies.size()
                                 << " times";
    if (copies.size() == 1 && copies[0]->version != entry.version) {
      ++check.older;
      ADD_FAILURE() << name << " is in " << kind.record_file << " as version " << copies[0]->version
                    << ", stored last as version " << entry.version;
    }
  }
  return check;
}

class Stress : public PackageFolder {};

// How long the programs work side by side (times KLAS_LONG_RUNS).
constexpr int kStressSeconds = 4;

TEST_F(Stress, SixProgramsStoringChangingAndLookingUpInOneFolder) {
  // Four KLASWORK and two KLASEXAM, each pair of kinds on its own record file
  // and scratch file.
  const std::vector<const RecordKind*> programs = {&SheetKind(), &SheetKind(), &SheetKind(),
                                                   &SheetKind(), &TestKind(),  &TestKind()};
  std::map<const RecordKind*, Register> records;
  int together = 0;  // times the programs pressed "S" together
  TogetherPoint point(static_cast<std::ptrdiff_t>(programs.size()), [&] { ++together; });
  std::vector<std::unique_ptr<Clerk>> clerks;
  for (std::size_t n = 0; n < programs.size(); ++n) {
    clerks.push_back(std::make_unique<Clerk>(*programs[n], folder_, static_cast<int>(n),
                                             records[programs[n]], point));
  }
  const auto started = steady_clock::now();
  const auto length = std::chrono::seconds(kStressSeconds * LongRuns());
  InParallel(static_cast<int>(clerks.size()), [&](int n) { clerks[n]->Run(started + length); });
  const double seconds = std::chrono::duration<double>(steady_clock::now() - started).count();

  Figures total;
  for (const auto& clerk : clerks) {
    total.Add(clerk->figures());
    for (const std::string& failure : clerk->failures()) {
      ADD_FAILURE() << failure;
    }
  }
  FileCheck files;
  for (const RecordKind* kind : {&SheetKind(), &TestKind()}) {
    const FileCheck check = CheckRecordFile(folder_, *kind, records[kind]);
    files.records += check.records;
    files.lost += check.lost;
    files.doubled += check.doubled;
    files.older += check.older;
    files.foreign += check.foreign;
  }
  std::ostringstream report;
  report << "stress run (" << programs.size() << " programs in one folder, " << seconds
         << " s): " << total.stores << " new records and " << total.changes << " changes stored, "
         << together << " times pressed together, " << total.lookups << " lookups ("
         << total.lookups_of_others << " of another program's names), " << total.wrong_student
         << " showed another student, " << total.stale << " an older version, " << total.not_found
         << " found nothing; " << files.records << " records in the files, " << files.lost
         << " lost, " << files.doubled << " doubled, " << files.older << " changes undone, "
         << files.foreign << " written over or torn\n";
  std::cout << report.str();
  RecordProperty("programs", static_cast<int>(programs.size()));
  RecordProperty("stores", total.stores);
  RecordProperty("changes", total.changes);
  RecordProperty("stored_together", together);
  RecordProperty("lookups", total.lookups);
  RecordProperty("wrong_student", total.wrong_student);
  RecordProperty("stale", total.stale);
  RecordProperty("not_found", total.not_found);
  RecordProperty("records_lost", files.lost);
  RecordProperty("records_doubled", files.doubled);
  RecordProperty("changes_undone", files.older);
  RecordProperty("records_foreign", files.foreign);
  EXPECT_EQ(total.wrong_student, 0) << "of " << total.lookups << " lookups";
  EXPECT_EQ(total.not_found, 0) << "of " << total.lookups << " lookups";
  EXPECT_GE(total.lookups_of_others, 1) << "no program looked up another's record";
  EXPECT_GE(total.changes, 1) << "no program changed a record";
  EXPECT_GE(together, 3) << "the programs seldom stored at the same moment";
}

// Two programs of one kind at the name prompt, each with its own student's
// name typed, and Enter pressed on both at the same moment, round after round.
class SimultaneousLookups : public PackageFolder,
                            public ::testing::WithParamInterface<const RecordKind*> {};

TEST_P(SimultaneousLookups, EachProgramShowsTheStudentTypedAtIt) {
  constexpr int kRounds = 30;
  const RecordKind& kind = *GetParam();
  std::vector<std::vector<std::string>> students;
  std::string bytes;
  for (const std::string name : {"ANNA SMITH", "BEN JONES"}) {
    std::vector<std::string> values{name};
    for (std::size_t i = 1; i < kind.fields.size(); ++i) {
      std::string value = std::to_string(i) + name.substr(0, 3);
      value.resize(std::min(value.size(), kind.fields[i].width));
      values.push_back(value);
    }
    bytes += kind.bytes(values);
    students.push_back(values);
  }
  std::ofstream(folder_ / kind.record_file, std::ios::binary) << bytes;

  PtySession first(OptionsFor(kind, folder_));
  PtySession second(OptionsFor(kind, folder_));
  PtySession* sessions[] = {&first, &second};
  for (PtySession* session : sessions) {
    ASSERT_TRUE(session->started());
    ASSERT_TRUE(OpenPrompt(*session, kind)) << ScreenText(*session);
  }
  int lookups = 0, wrong = 0, not_found = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int n = 0; n < 2; ++n) {
      sessions[n]->SendKeys(Keys(students[n][0]));
      ASSERT_TRUE(sessions[n]->WaitForText(12, students[n][0]));
    }
    // Enter on both, one straight after the other, each round the other first.
    sessions[round % 2]->SendKeys("\r");
    sessions[1 - round % 2]->SendKeys("\r");
    for (int n = 0; n < 2; ++n) {
      const Answer answer = AwaitAnswer(*sessions[n], kind, students);
      ASSERT_TRUE(answer.outcome == Answer::kShown || answer.outcome == Answer::kNoSuchName)
          << answer.screen;
      ++lookups;
      if (answer.outcome == Answer::kNoSuchName) {
        ++not_found;
        ASSERT_TRUE(AtPrompt(*sessions[n]));
        continue;
      }
      if (answer.which != static_cast<std::size_t>(n)) {
        ++wrong;
      }
      sessions[n]->SendKeys("n");
      ASSERT_TRUE(AtPrompt(*sessions[n]));
    }
  }
  std::cout << "simultaneous lookups (" << kind.program << "): " << lookups << " lookups, " << wrong
            << " showed the other program's student, " << not_found << " found nothing\n";
  RecordProperty("lookups", lookups);
  RecordProperty("wrong_student", wrong);
  RecordProperty("not_found", not_found);
  EXPECT_EQ(wrong, 0) << "of " << lookups << " lookups";
  EXPECT_EQ(not_found, 0) << "of " << lookups << " lookups";
  for (PtySession* session : sessions) {
    session->SendKeys("q\r");
    EXPECT_EQ(session->WaitForExit(), 0);
  }
  EXPECT_EQ(ReadBytes(folder_ / kind.record_file), bytes);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, SimultaneousLookups,
                         ::testing::Values(&SheetKind(), &TestKind()),
                         [](const auto& test) { return test.param->label; });

}  // namespace
}  // namespace klas::e2e
