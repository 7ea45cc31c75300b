// Several programs at work in one folder at the same moment, storing records
// and looking up their own and each other's: no record is lost, written over
// or stored twice, and a lookup always shows the student whose name was
// typed, also when two programs press Enter at the name prompt together.
#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>

#include "tests/e2e/durability.h"

namespace klas::e2e {
namespace {

using std::chrono::steady_clock;

// A record one of the programs stored (or set out to store).
struct Entry {
  int owner;  // the program that typed it
  std::vector<std::string> values;
  std::string bytes;
};

// Records of one kind, shared by the programs of the run.
class Register {
 public:
  void Add(const Entry& entry) {
    const std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
  }
  std::vector<Entry> All() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

struct Figures {
  int stores = 0;
  int lookups = 0;
  int lookups_of_others = 0;  // of a name another program stored
  int wrong_student = 0;      // another student shown than the one typed
  int not_found = 0;          // NO SUCH NAME for a stored name

  void Add(const Figures& other) {
    stores += other.stores;
    lookups += other.lookups;
    lookups_of_others += other.lookups_of_others;
    wrong_student += other.wrong_student;
    not_found += other.not_found;
  }
};

// The moment the programs of the run press "S" on their save menus: each
// waits until all that are still at work have their record typed, and all
// press it together.
using TogetherPoint = std::barrier<std::function<void()>>;

// One program of the run: stores a record or two, looks up a few names, and
// again, until the run's time is up.
class Clerk {
 public:
  Clerk(const RecordKind& kind, std::filesystem::path folder, int number, Register& stored,
        Register& attempted, TogetherPoint& together)
      : kind_(kind),
        folder_(std::move(folder)),
        number_(number),
        stored_(stored),
        attempted_(attempted),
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
        if (place == kShown) {
          session.SendKeys("n");
          if (!AtPrompt(session)) {
            return Fail("no name prompt after N");
          }
        }
        const std::optional<Place> after = LookUpOne(session);
        if (!after) {
          return;
        }
        place = *after;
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

  // Types a new record on the empty form and stores it; the empty form
  // follows.
  bool Store(PtySession& session) {
    const std::string tag = "P" + std::to_string(number_) + "N" + std::to_string(++typed_);
    Entry entry{number_, {"P" + std::to_string(number_) + " N" + std::to_string(typed_)}, ""};
    for (std::size_t i = 1; i < kind_.fields.size(); ++i) {
      std::string value = std::to_string(i) + tag;
      value.resize(std::min(value.size(), kind_.fields[i].width));
      entry.values.push_back(value);
    }
    entry.bytes = kind_.bytes(entry.values);
    attempted_.Add(entry);
    TypeForm(session, entry.values, false);
    if (!PackageFolder::ShowsImage(session, kind_.save_menu_image)) {
      Fail("no save menu:\n" + ScreenText(session));
      return false;
    }
    together_.arrive_and_wait();
    session.SendKeys("s");
    if (!AtEmptyForm(session, kind_)) {
      Fail("no empty form after storing " + entry.values[0] + ":\n" + ScreenText(session));
      return false;
    }
    stored_.Add(entry);
    ++figures_.stores;
    return true;
  }

  // At the name prompt: looks up a stored name, half the time one another
  // program stored, and names where the program is then.
  std::optional<Place> LookUpOne(PtySession& session) {
    const std::vector<Entry> all = stored_.All();
    std::vector<std::size_t> mine, others;
    for (std::size_t i = 0; i < all.size(); ++i) {
      (all[i].owner == number_ ? mine : others).push_back(i);
    }
    const bool other = !others.empty() && std::bernoulli_distribution(0.5)(random_);
    const std::vector<std::size_t>& from = other ? others : mine;
    const std::size_t target =
        from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random_)];
    std::vector<std::vector<std::string>> candidates;
    for (const Entry& entry : all) {
      candidates.push_back(entry.values);
    }
    const std::string& name = all[target].values[0];
    const Answer answer = LookUp(session, kind_, name, candidates);
    ++figures_.lookups;
    figures_.lookups_of_others += other ? 1 : 0;
    switch (answer.outcome) {
      case Answer::kShown:
        if (answer.which != target) {
          ++figures_.wrong_student;
          Fail("typed " + name + ", shown " + all[answer.which].values[0]);
        }
        return kShown;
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
  Register& stored_;
  Register& attempted_;
  TogetherPoint& together_;
  std::mt19937 random_;
  int typed_ = 0;
  Figures figures_;
  std::vector<std::string> failures_;
};

// Each record stored is in the file once, byte for byte; the file holds
// nothing else.
struct FileCheck {
  int records = 0;
  int lost = 0;
  int doubled = 0;
  int foreign = 0;  // a record none of the programs typed: written over or torn
};

FileCheck CheckRecordFile(const std::filesystem::path& folder, const RecordKind& kind,
                          const std::vector<Entry>& stored, const std::vector<Entry>& attempted) {
  FileCheck check;
  const std::string bytes = ReadBytes(folder / kind.record_file);
  EXPECT_EQ(bytes.size() % kind.length, 0u) << kind.record_file << " is not whole records";
  std::map<std::string, int> copies;
  const std::vector<std::string> records = SplitRecords(bytes, kind.length);
  for (std::size_t n = 0; n < records.size(); ++n) {
    if (IsEmptyRecord(records[n])) {
      continue;
    }
    ++check.records;
    if (std::ranges::find(attempted, records[n], &Entry::bytes) == attempted.end()) {
      ++check.foreign;
      ADD_FAILURE() << kind.record_file << " record " << n + 1 << " (" << NameOf(records[n], kind)
                    << ") is none of the records typed";
      continue;
    }
    ++copies[records[n]];
  }
  for (const Entry& entry : stored) {
    const int count = copies.contains(entry.bytes) ? copies.at(entry.bytes) : 0;
    check.lost += count == 0 ? 1 : 0;
    check.doubled += count > 1 ? 1 : 0;
    EXPECT_EQ(count, 1) << entry.values[0] << " is in " << kind.record_file << " " << count
                        << " times";
  }
  return check;
}

class Stress : public PackageFolder {};

TEST_F(Stress, SixProgramsStoringAndLookingUpInOneFolder) {
  // Four KLASWORK and two KLASEXAM, each pair of kinds on its own record file
  // and scratch file.
  const std::vector<const RecordKind*> programs = {&SheetKind(), &SheetKind(), &SheetKind(),
                                                   &SheetKind(), &TestKind(),  &TestKind()};
  std::map<const RecordKind*, Register> stored, attempted;
  int together = 0;  // times the programs pressed "S" together
  TogetherPoint point(static_cast<std::ptrdiff_t>(programs.size()), [&] { ++together; });
  std::vector<std::unique_ptr<Clerk>> clerks;
  for (std::size_t n = 0; n < programs.size(); ++n) {
    clerks.push_back(std::make_unique<Clerk>(*programs[n], folder_, static_cast<int>(n),
                                             stored[programs[n]], attempted[programs[n]], point));
  }
  const auto started = steady_clock::now();
  InParallel(static_cast<int>(clerks.size()),
             [&](int n) { clerks[n]->Run(started + std::chrono::seconds(15)); });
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
    const FileCheck check =
        CheckRecordFile(folder_, *kind, stored[kind].All(), attempted[kind].All());
    files.records += check.records;
    files.lost += check.lost;
    files.doubled += check.doubled;
    files.foreign += check.foreign;
  }
  std::ostringstream report;
  report << "stress run (" << programs.size() << " programs in one folder, " << seconds
         << " s): " << total.stores << " stores, " << together << " times pressed together, "
         << total.lookups << " lookups (" << total.lookups_of_others
         << " of another program's names), " << total.wrong_student << " showed another student, "
         << total.not_found << " found nothing; " << files.records << " records in the files, "
         << files.lost << " lost, " << files.doubled << " doubled, " << files.foreign
         << " written over or torn\n";
  std::cout << report.str();
  RecordProperty("programs", static_cast<int>(programs.size()));
  RecordProperty("stores", total.stores);
  RecordProperty("stored_together", together);
  RecordProperty("lookups", total.lookups);
  RecordProperty("wrong_student", total.wrong_student);
  RecordProperty("not_found", total.not_found);
  RecordProperty("records_lost", files.lost);
  RecordProperty("records_doubled", files.doubled);
  RecordProperty("records_foreign", files.foreign);
  EXPECT_EQ(total.wrong_student, 0) << "of " << total.lookups << " lookups";
  EXPECT_EQ(total.not_found, 0) << "of " << total.lookups << " lookups";
  EXPECT_GE(total.lookups_of_others, 1) << "no program looked up another's record";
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
