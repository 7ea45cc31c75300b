// The real programs killed at each step of a store in turn: as they enter
// each call that writes, syncs, renames, removes or resizes, the first such
// call, then the second, until the store ends before the call comes. After
// every kill a fresh program opens the file, which puts back a change cut
// short, and finds the record old or new, whole; the file then holds exactly
// the records before the store or exactly those after it, and klasdata check
// calls it sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/durability.h"
#include "tests/e2e/kill_at_call.h"
#include "tests/e2e/tool_run.h"

namespace klas::e2e {
namespace {

namespace fs = std::filesystem;

// The calls by which a store changes what is on disk.
constexpr const char* kCalls[] = {"openat", "write",  "pwrite64",  "fdatasync", "fsync",
                                  "rename", "unlink", "fallocate", "ftruncate"};

enum class Store { kNewRecord, kChange };

struct Case {
  const RecordKind* kind;
  Store store;
  const char* name;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class KillAtEveryCall : public PackageFolder, public ::testing::WithParamInterface<Case> {
 protected:
  const RecordKind& kind() const { return *GetParam().kind; }

  // The folder as it stands before the store: two stored records.
  void Prepare() {
    work_ = folder_ / "work";
    fs::remove_all(work_);
    PutImages(work_, kind().Images());
    before_ = kind().bytes(anna_) + kind().bytes(carl_);
    std::ofstream(work_ / kind().record_file, std::ios::binary) << before_;
    fs::permissions(work_ / kind().record_file, fs::perms::owner_read | fs::perms::owner_write);
    if (GetParam().store == Store::kNewRecord) {
      after_ = before_ + kind().bytes(bea_);
    } else {
      after_ = kind().bytes(anna_new_) + kind().bytes(carl_);
    }
  }

  // Takes a program to the save menu of the store, holds it with strace and
  // presses S; whether the kill came before the screen showed the store done.
  bool StoreAndKill(const std::string& call, int count) {
    PtySession session(OptionsFor(kind(), work_));
    EXPECT_TRUE(session.started());
    if (GetParam().store == Store::kNewRecord) {
      EXPECT_TRUE(OpenNewForm(session, kind()));
      TypeForm(session, bea_, false);
      EXPECT_TRUE(ShowsImage(session, kind().save_menu_image)) << ScreenText(session);
    } else {
      EXPECT_TRUE(ChangeToSaveMenu(session, kind(), anna_, anna_new_));
    }
    const KillAtCall kill(session.pid(), call, count);
    if (!kill.attached()) {
      skipped_ = "strace cannot hold the program here: " + kill.said();
      return false;
    }
    session.SendKeys("s");
    const bool done = session.WaitUntil([&] {
      return GetParam().store == Store::kNewRecord
                 ? session.CursorPos() == kind().FormStart() &&
                       ShownValues(session, kind(), 1)[0] ==
                           testing::Pad("", kind().fields[0].width)
                 : ShowsValues(session, kind(), anna_new_);
    });
    if (done) {
      // Leaving may make the call that is struck: the store is done either way.
      session.SendKeys(GetParam().store == Store::kNewRecord ? "q\r" : "q");
      session.WaitForExit();
      return false;
    }
    const std::optional<int> status = session.WaitForExit();
    EXPECT_EQ(status, 128 + SIGKILL) << "neither stored nor killed:\n" << ScreenText(session);
    return true;
  }

  // A fresh program finds the record old or new, as the file holds it: the
  // records of before or of after, and is sound. A new record may also be
  // left set aside and empty, or written but for its first four bytes, which
  // reads as empty too.
  void ExpectOldOrNew(const std::string& at) {
    SCOPED_TRACE("killed at " + at);
    const bool new_record = GetParam().store == Store::kNewRecord;
    Answer answer;
    {
      PtySession session(OptionsFor(kind(), work_));
      ASSERT_TRUE(session.started());
      ASSERT_TRUE(OpenPrompt(session, kind()));
      answer = new_record ? LookUp(session, kind(), bea_[0], {bea_})
                          : LookUp(session, kind(), anna_[0], {anna_, anna_new_});
      if (answer.outcome == Answer::kShown) {
        session.SendKeys("q");
        EXPECT_EQ(session.WaitForExit(), 0);
      }
    }
    const std::string file = ReadBytes(work_ / kind().record_file);
    EXPECT_FALSE(fs::exists(work_ / kind().undo_file)) << "the undo file was not put back";
    // Nor is anything left that the store made under a fresh name: the
    // opening sweeps it away.
    for (const auto& entry : fs::directory_iterator(work_)) {
      EXPECT_FALSE(entry.path().filename().string().ends_with(".part"))
          << entry.path().filename() << " is left in the folder";
    }
    if (new_record) {
      std::string unfinished = kind().bytes(bea_);
      std::fill_n(unfinished.begin(), 4, '\0');
      const std::string added = file.substr(std::min(file.size(), before_.size()));
      EXPECT_EQ(file.substr(0, before_.size()), before_) << "a stored record was changed";
      if (added == kind().bytes(bea_)) {
        EXPECT_EQ(answer.outcome, Answer::kShown) << answer.screen;
      } else {
        EXPECT_TRUE(added.empty() || added == std::string(kind().length, '\0') ||
                    added == unfinished)
            << "the new record is torn";
        EXPECT_EQ(answer.outcome, Answer::kNoSuchName) << answer.screen;
      }
    } else {
      EXPECT_TRUE(file == before_ || file == after_) << "the record file holds neither";
      ASSERT_EQ(answer.outcome, Answer::kShown) << answer.screen;
      EXPECT_EQ(answer.which == 0, file == before_) << "the screen and the file disagree";
    }
    const fs::path scratch = folder_ / "scratch";
    fs::create_directories(scratch);
    const ToolRun checked = RunKlasdata(work_, scratch, {"check", kind().record_file});
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  }

  fs::path work_;
  const std::vector<std::string> anna_ = FilledValues(kind(), "ANNA SMITH", "A");
  const std::vector<std::string> anna_new_ = FilledValues(kind(), "ANNA SMITH", "N");
  const std::vector<std::string> bea_ = FilledValues(kind(), "BEA JONES", "B");
  const std::vector<std::string> carl_ = FilledValues(kind(), "CARL BROWN", "C");
  std::string before_, after_;
  std::string skipped_;
};

TEST_P(KillAtEveryCall, LeavesTheRecordOldOrNewWhole) {
  int kills = 0;
  std::vector<std::string> struck;
  for (const char* call : kCalls) {
    for (int count = 1;; ++count) {
      Prepare();
      const bool killed = StoreAndKill(call, count);
      if (!skipped_.empty()) {
        GTEST_SKIP() << skipped_;
      }
      if (HasFatalFailure() || HasNonfatalFailure()) {
        return;
      }
      if (!killed) {
        break;  // the store was done before this call came
      }
      ++kills;
      struck.push_back(std::string(call) + " " + std::to_string(count));
      ExpectOldOrNew(struck.back());
      if (HasFailure()) {
        return;
      }
      ASSERT_LT(count, 20) << "a store that never ends";
    }
  }
  std::string list;
  for (const std::string& at : struck) {
    list += (list.empty() ? "" : ", ") + at;
  }
  std::cout << GetParam().name << ": killed at " << kills << " calls (" << list << ")\n";
  // Every store writes its record and syncs it at least.
  EXPECT_GE(kills, 2);
}

INSTANTIATE_TEST_SUITE_P(
    BothPrograms, KillAtEveryCall,
    ::testing::Values(Case{&SheetKind(), Store::kNewRecord, "a new sheet"},
                      Case{&SheetKind(), Store::kChange, "a sheet changed"},
                      Case{&TestKind(), Store::kNewRecord, "a new test record"},
                      Case{&TestKind(), Store::kChange, "a test record changed"}),
    [](const ::testing::TestParamInfo<Case>& param) {
      std::string name = param.param.name;
      for (char& c : name) {
        if (c == ' ') {
          c = '_';
        }
      }
      return name;
    });

}  // namespace
}  // namespace klas::e2e
