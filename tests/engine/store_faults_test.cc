// Storing under faults: every operation of a store, in turn, fails, is cut
// short, or is where the program is killed or the power is cut. Whatever
// happens, no store is reported that is not on disk, no record is torn or
// doubled, and no other record is touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <tuple>

#include "assign/program.h"
#include "engine/store.h"
#include "exam/program.h"
#include "platform/fresh_name.h"
#include "session/session.h"
#include "store/record_store.h"
#include "store/undo_file.h"
#include "tests/support/case_name.h"
#include "tests/support/faulty_files.h"
#include "tests/support/power_cut.h"
#include "tests/support/program_run.h"
#include "tests/support/same.h"

namespace klas::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A record of `program` whose every field holds a text made from `tag`, the
// name field `name`.
Bytes MakeRecord(const RecordProgram& program, const std::string& name, const std::string& tag) {
  RecordBuffer record(program.layout);
  for (int field = 1; field <= program.layout.field_count(); ++field) {
    record.SetField(field, field == 1 ? name : tag + std::to_string(field));
  }
  return Bytes(record.bytes().begin(), record.bytes().end());
}

// The form values that store as MakeRecord(program, name, tag).
std::vector<std::string> FormValues(const RecordProgram& program, const std::string& name,
                                    const std::string& tag) {
  std::vector<std::string> values;
  for (const FormField& field : program.form.fields) {
    values.push_back(field.record_field == 1 ? name : tag + std::to_string(field.record_field));
  }
  return values;
}

struct Scenario {
  const char* what;
  bool change;                // over record 2; otherwise a new record
  std::vector<int> occupied;  // the records stored before, by number; 0 stands for an empty one
  std::int32_t target;        // where the record goes
};

// The first record after `count` stored ones.
Scenario After(const char* what, int count) {
  Scenario scenario{what, false, {}, count + 1};
  for (int n = 1; n <= count; ++n) {
    scenario.occupied.push_back(n);
  }
  return scenario;
}

constexpr std::size_t kScenarioCount = 5;

// The scenarios, for records of `length` bytes.
std::vector<Scenario> Scenarios(int length) {
  std::vector<Scenario> scenarios = {
      {"new record into an empty file", false, {}, 1},
      After("new record after the last", 2),
      {"new record into a gap", false, {1, 0, 3}, 2},
      {"change of a record between two", true, {1, 2, 3}, 2},
  };
  // A new record whose first four bytes cross a sector boundary.
  int before = 0;
  while (static_cast<std::uint64_t>(before) * length % kSectorBytes <= kSectorBytes - 4) {
    ++before;
  }
  scenarios.push_back(After("new record whose first bytes cross a sector", before));
  EXPECT_EQ(scenarios.size(), kScenarioCount);
  return scenarios;
}

struct Figures {
  int runs = 0, struck = 0, crashes = 0, failures_told = 0, stored = 0, named = 0, power_cuts = 0;
  int most_choices = 0;  // the most things one power cut could keep or lose
};

// Each program with each scenario, so that the runs spread over the cores.
class StoreUnderFaults
    : public ::testing::TestWithParam<std::tuple<const RecordProgram*, std::size_t>> {
 protected:
  const RecordProgram& program() const { return *std::get<0>(GetParam()); }
  Scenario scenario() const { return Scenarios(length()).at(std::get<1>(GetParam())); }
  int length() const { return program().layout.length(); }

  // The file a scenario starts from.
  Bytes Original(const Scenario& scenario) const {
    Bytes file;
    for (int n : scenario.occupied) {
      const Bytes record = n == 0 ? Bytes(static_cast<std::size_t>(length()), 0)
                                  : MakeRecord(program(), "STUDENT " + std::to_string(n), "old");
      file.insert(file.end(), record.begin(), record.end());
    }
    return file;
  }
  Bytes NewRecord(const Scenario& scenario) const {
    return MakeRecord(program(), scenario.change ? "RENAMED" : "NEWCOMER", "new");
  }
  // `file` with record `number` replaced by `record`.
  Bytes With(Bytes file, std::int32_t number, const Bytes& record) const {
    const std::size_t start = static_cast<std::size_t>(number - 1) * record.size();
    if (file.size() < start + record.size()) {
      file.resize(start + record.size(), 0);
    }
    std::copy(record.begin(), record.end(), file.begin() + static_cast<std::ptrdiff_t>(start));
    return file;
  }
  Bytes Slot(const Bytes& file, std::int32_t number) const {
    const std::size_t start = static_cast<std::size_t>(number - 1) * length();
    Bytes slot(static_cast<std::size_t>(length()), 0);
    if (start < file.size()) {
      std::copy_n(file.data() + start, std::min(slot.size(), file.size() - start), slot.data());
    }
    return slot;
  }

  enum class Reply { kGiveUp, kTryAgain };

  struct Run {
    std::optional<Screen> next;    // none when a crash stopped the program
    std::optional<FileOp> struck;  // none when the store had no such operation
    std::string struck_name;       // the file it was on
  };

  // Runs one store with `fault`; the failure message, if it comes, is
  // answered with `reply`.
  Run RunStore(Rig& rig, const Scenario& scenario, const Fault& fault, Reply reply) {
    FaultyFiles faulty(rig.files);
    System system{rig.terminal, rig.clock, faulty, rig.printer};
    Session s(system, program());
    if (scenario.change) {
      // The lookup opened the file and showed record 2.
      auto opened = OpenRecordFile(faulty, program().record_files());
      EXPECT_TRUE(opened.ok());
      s.file = std::move(opened.value());
      s.state.change_mode = kChangeModeOn;
      s.state.current_record = s.state.last_shown = 2;
      s.shown = Slot(rig.files[program().files.record_file], 2);
    }
    s.state.entry = FormValues(program(), scenario.change ? "RENAMED" : "NEWCOMER", "new");
    s.state.save_key = "S";
    rig.terminal.Snapshot("told");
    rig.terminal.Press(reply == Reply::kGiveUp ? "\x1b" : "\r");
    faulty.Arm(fault);
    Run run;
    try {
      std::string note;
      run.next = Store(s, note);
    } catch (const Crash&) {
    }
    run.struck = faulty.struck();
    run.struck_name = faulty.struck_name();
    return run;
  }

  // A scenario with the files it starts from and should end with.
  struct Case {
    Scenario scenario;
    Bytes original;  // the record file before the store
    Bytes stored;    // the record the store writes
    Bytes expected;  // the record file after a store that succeeded
  };
  Case MakeCase(const Scenario& scenario) const {
    Case made{scenario, Original(scenario), NewRecord(scenario), {}};
    made.expected = With(made.original, scenario.target, made.stored);
    return made;
  }

  // `rig` with the file `made` starts from, all of it on disk.
  void Prepare(Rig& rig, const Case& made) const {
    if (!made.scenario.occupied.empty()) {
      rig.files[program().files.record_file] = made.original;
    }
    rig.files.SyncAll();
  }

  // The changes to the files made without the record file's lock: none may be.
  std::string Unlocked(const Rig& rig) const {
    std::string unlocked;
    for (const std::string& change :
         rig.files.ChangesWithoutLock(program().files.record_file, program().files.undo_file)) {
      unlocked += change + "\n";
    }
    return unlocked;
  }

  // The fresh files in the folder, a line each.
  static std::string FreshFiles(Rig& rig) {
    std::string fresh;
    for (const auto& [name, bytes] : rig.files.contents()) {
      fresh += FreshNameTarget(name) ? name + "\n" : "";
    }
    return fresh;
  }

  // What the next program finds after a crash: each record old or wholly
  // new, neither the undo file nor a fresh one left once it has opened the
  // file, and a new record left empty is used by the next store.
  void CheckAfterCrash(Rig& rig, const Case& made, Reply reply) {
    const std::string records = program().files.record_file;
    const Scenario& scenario = made.scenario;
    const Bytes& original = made.original;
    const Bytes& stored = made.stored;
    {
      auto reopened = OpenRecordFile(rig.files, program().record_files());
      EXPECT_TRUE(reopened.ok()) << reopened.status().message();
    }
    EXPECT_FALSE(rig.files.exists(program().files.undo_file))
        << "the undo file outlived the opening";
    EXPECT_EQ(FreshFiles(rig), "") << "a fresh file outlived the opening";
    const Bytes& now = rig.files[records];
    EXPECT_EQ(now.size() % static_cast<std::size_t>(length()), 0u) << "not whole records";
    EXPECT_LE(now.size(), std::max(original.size(), made.expected.size()));
    for (std::int32_t n = 1; n <= static_cast<std::int32_t>(now.size()) / length(); ++n) {
      const Bytes slot = Slot(now, n);
      if (n != scenario.target) {
        EXPECT_TRUE(SameRecords(slot, Slot(original, n), length(), n))
            << "record " << n << " was touched";
      } else if (scenario.change) {
        EXPECT_TRUE(slot == Slot(original, n) || slot == stored)
            << "record " << n << " torn: " << SameRecords(slot, stored, length(), n).message();
      } else {
        EXPECT_TRUE(slot == stored || RealFromText(slot) == 0.0f)
            << "record " << n << " is half written yet not empty: "
            << SameRecords(slot, stored, length(), n).message();
      }
    }
    // A new record that the crash left empty is used again by the next
    // store: nothing half written stands in the way. (One that reached the
    // disk whole was stored, though the screen never said so.)
    if (scenario.change || Slot(now, scenario.target) != stored) {
      EXPECT_EQ(RunStore(rig, scenario, Fault{}, reply).next,
                scenario.change ? Screen::kScan : Screen::kForm);
      EXPECT_TRUE(SameRecords(rig.files[records], made.expected, length()));
    }
    EXPECT_EQ(Unlocked(rig), "");
  }

  // Runs the store of `made` under `fault` afresh for every way a power cut
  // at its end may leave the files, and checks each with `check`.
  template <typename Checked>
  void ForEachCut(const Case& made, const Fault& fault, Reply reply, Figures& figures,
                  Checked check) {
    int choices = 0;
    {
      Rig rig;
      Prepare(rig, made);
      (void)RunStore(rig, made.scenario, fault, reply);
      choices = rig.files.PowerCutChoices();
      figures.most_choices = std::max(figures.most_choices, choices);
    }
    ForEachPowerCut(choices, PowerCutSeed(),
                    [&](const std::vector<bool>& survives, const std::string& what) {
                      SCOPED_TRACE(what);
                      ++figures.power_cuts;
                      Rig rig;
                      Prepare(rig, made);
                      (void)RunStore(rig, made.scenario, fault, reply);
                      rig.files.PowerCut(survives);
                      check(rig);
                      return !::testing::Test::HasFailure();
                    });
  }

  // Checks one run of `made` under `fault`; false once the fault no longer
  // strikes (the store has fewer operations).
  bool Check(const Case& made, const Fault& fault, Reply reply, Figures& figures) {
    const std::string records = program().files.record_file;
    const Scenario& scenario = made.scenario;

    Rig rig;
    Prepare(rig, made);
    const Run run = RunStore(rig, scenario, fault, reply);
    if (!run.struck) {
      return false;
    }
    const std::optional<Screen>& next = run.next;
    ++figures.runs;
    ++figures.struck;
    SCOPED_TRACE(std::string("struck the ") + NameOf(*run.struck) + ", operation " +
                 std::to_string(fault.at));
    EXPECT_EQ(Unlocked(rig), "");

    if (!next) {
      ++figures.crashes;
      if (fault.kind == Fault::Kind::kPowerCut) {
        ForEachCut(made, fault, reply, figures,
                   [&](Rig& cut) { CheckAfterCrash(cut, made, reply); });
      } else {
        CheckAfterCrash(rig, made, reply);
      }
      return true;
    }

    // A failure told names the file it befell: the record file, the undo
    // file (its fresh file too), or the folder.
    if (rig.terminal.has_snapshot("told")) {
      ++figures.named;
      const std::string named = run.struck_name == FaultyFiles::kFolder
                                    ? std::string(kTheFolder)
                                    : FreshNameTarget(run.struck_name).value_or(run.struck_name);
      EXPECT_EQ(TextAt(rig.terminal.snapshot("told"), 1, 1, static_cast<int>(named.size()) + 2),
                " " + named + ":");
    }
    const bool reported_stored = *next == (scenario.change ? Screen::kScan : Screen::kForm);
    EXPECT_TRUE(reported_stored || *next == Screen::kSaveMenu);
    if (reply == Reply::kTryAgain) {
      EXPECT_TRUE(reported_stored) << "one fault, so trying again stores the record";
    }
    // Reported as stored means on disk, and a failure told means the file
    // is as it was: a power cut now changes neither.
    const Bytes& after = reported_stored ? made.expected : made.original;
    (reported_stored ? figures.stored : figures.failures_told)++;
    EXPECT_TRUE(SameRecords(rig.files[records], after, length()))
        << (reported_stored ? "reported as stored" : "a failed store left something behind");
    EXPECT_FALSE(rig.files.exists(program().files.undo_file));
    EXPECT_EQ(FreshFiles(rig), "") << "a fresh file outlived the store";
    EXPECT_EQ(rig.files.locks_held(), 0);
    if (reported_stored) {
      EXPECT_FALSE(rig.files.changes().empty());
    }
    ForEachCut(made, fault, reply, figures, [&](Rig& cut) {
      auto reopened = OpenRecordFile(cut.files, program().record_files());
      EXPECT_TRUE(reopened.ok());
      // A new record past the end that the undo file puts back as the empty
      // record it was leaves the file that much longer: it reads as before.
      Bytes now = cut.files[records];
      if (!reported_stored && now.size() > after.size() &&
          std::all_of(now.begin() + static_cast<std::ptrdiff_t>(after.size()), now.end(),
                      [](std::uint8_t b) { return b == 0; })) {
        now.resize(after.size());
      }
      EXPECT_TRUE(SameRecords(now, after, length()))
          << (reported_stored ? "reported as stored but not on disk"
                              : "a failed store left something on disk");
    });
    return true;
  }
};

TEST_P(StoreUnderFaults, EveryOperationStruckInTurnLeavesEveryRecordOldOrWhollyNew) {
  struct Kind {
    const char* what;
    Fault fault;
  };
  const std::size_t half = static_cast<std::size_t>(length()) / 2;
  std::vector<Kind> kinds = {
      {"fails with EIO", {Fault::Kind::kFail, 0, EIO, 0}},
      {"fails with ENOSPC", {Fault::Kind::kFail, 0, ENOSPC, 0}},
      {"power cut", {Fault::Kind::kPowerCut, 0, EIO, 0}},
  };
  for (std::size_t keep :
       {std::size_t{1}, std::size_t{3}, std::size_t{4}, half, static_cast<std::size_t>(length())}) {
    kinds.push_back({"write cut short", {Fault::Kind::kCut, 0, ENOSPC, keep}});
  }
  for (std::size_t keep : {std::size_t{0}, std::size_t{2}, std::size_t{4}, half}) {
    kinds.push_back({"killed", {Fault::Kind::kKill, 0, EIO, keep}});
  }
  Figures figures;
  const Case made = MakeCase(scenario());
  const Scenario& scenario = made.scenario;
  for (const Kind& kind : kinds) {
    for (Reply reply : {Reply::kGiveUp, Reply::kTryAgain}) {
      SCOPED_TRACE(std::string(scenario.what) + ", " + kind.what + " (keeps " +
                   std::to_string(kind.fault.keep) + "), " +
                   (reply == Reply::kGiveUp ? "given up" : "tried again"));
      int strikes = 0;
      for (Fault fault = kind.fault; fault.at = strikes + 1, Check(made, fault, reply, figures);
           ++strikes) {
        if (::testing::Test::HasFailure()) {
          return;  // one broken case tells enough
        }
      }
      EXPECT_GE(strikes, scenario.change ? 8 : 6) << "fewer operations than a store needs";
    }
  }
  std::cout << program().files.record_file << ", " << scenario.what << ": " << figures.struck
            << " faults injected, " << figures.crashes << " crashes, " << figures.failures_told
            << " failures told (" << figures.named << " naming the file struck), " << figures.stored
            << " stored, " << figures.power_cuts << " ways a power cut left the files (up to "
            << figures.most_choices
            << " unsynced choices at once); 0 records lost, torn or doubled\n";
  RecordProperty("faults", figures.struck);
  RecordProperty("crashes", figures.crashes);
  RecordProperty("power_cuts", figures.power_cuts);
}

INSTANTIATE_TEST_SUITE_P(
    BothPrograms, StoreUnderFaults,
    ::testing::Combine(::testing::Values(&AssignmentProgram(), &TestProgram()),
                       ::testing::Range(std::size_t{0}, kScenarioCount)),
    [](const ::testing::TestParamInfo<StoreUnderFaults::ParamType>& param_info) {
      const RecordProgram& program = *std::get<0>(param_info.param);
      return (&program == &AssignmentProgram() ? "Sheets_" : "TestRecords_") +
             TestNameOf(Scenarios(program.layout.length()).at(std::get<1>(param_info.param)).what);
    });

// A change cut short, put back by the next opening, which is itself struck at
// each of its operations: failed there, or the power cut there in every way
// it may leave the files. The opening after that still finds the old record.
TEST(PutBackUnderFaults, TheOldRecordComesBackWhateverStrikesThePuttingBack) {
  for (const RecordProgram* program : {&AssignmentProgram(), &TestProgram()}) {
    const RecordFiles names = program->record_files();
    const Bytes first = MakeRecord(*program, "FIRST", "old");
    const Bytes old = MakeRecord(*program, "SECOND", "old");
    const Bytes torn = [&] {
      Bytes half = MakeRecord(*program, "RENAMED", "new");
      // The new record's first half reached the disk, the rest is old.
      const auto tear = static_cast<std::ptrdiff_t>(old.size() / 2);
      std::copy(old.begin() + tear, old.end(), half.begin() + tear);
      return half;
    }();
    Bytes before = first;
    before.insert(before.end(), torn.begin(), torn.end());
    Bytes put_back = first;
    put_back.insert(put_back.end(), old.begin(), old.end());
    int struck = 0, cuts = 0;
    auto prepare = [&](Rig& rig) {
      rig.files[names.records] = before;
      rig.files[names.undo] = EncodeUndo(2, old);
      rig.files.SyncAll();
    };
    // The opening that follows the struck one.
    auto check_next_opening = [&](Rig& rig) {
      auto opened = OpenRecordFile(rig.files, names);
      ASSERT_TRUE(opened.ok()) << opened.status().message();
      EXPECT_TRUE(SameRecords(rig.files[names.records], put_back, names.record_length));
      EXPECT_FALSE(rig.files.exists(names.undo));
      EXPECT_EQ(rig.files.locks_held(), 0) << "a lock outlived the opening";
    };
    for (const Fault::Kind kind : {Fault::Kind::kFail, Fault::Kind::kPowerCut}) {
      for (int at = 1;; ++at) {
        SCOPED_TRACE(program->files.record_file +
                     (kind == Fault::Kind::kFail ? ", failure" : ", power cut") + " at operation " +
                     std::to_string(at));
        auto open_struck = [&](Rig& rig) {
          FaultyFiles faulty(rig.files, Fault{kind, at, EIO, 0});
          try {
            (void)OpenRecordFile(faulty, names);
          } catch (const Crash&) {
          }
          EXPECT_EQ(rig.files.ChangesWithoutLock(names.records, names.undo),
                    std::vector<std::string>{});
          return faulty.struck().has_value();
        };
        Rig rig;
        prepare(rig);
        if (!open_struck(rig)) {
          break;
        }
        ++struck;
        if (kind == Fault::Kind::kFail) {
          check_next_opening(rig);
        } else {
          ForEachPowerCut(rig.files.PowerCutChoices(), PowerCutSeed(),
                          [&](const std::vector<bool>& survives, const std::string& what) {
                            SCOPED_TRACE(what);
                            ++cuts;
                            Rig cut;
                            prepare(cut);
                            (void)open_struck(cut);
                            cut.files.PowerCut(survives);
                            check_next_opening(cut);
                            return !::testing::Test::HasFailure();
                          });
        }
        if (::testing::Test::HasFailure()) {
          return;
        }
      }
    }
    EXPECT_GE(struck, 10) << "fewer operations than putting a record back needs";
    std::cout << program->files.record_file << ": putting back struck " << struck
              << " ways, power cuts left the files " << cuts << " ways\n";
  }
}

}  // namespace
}  // namespace klas::testing
