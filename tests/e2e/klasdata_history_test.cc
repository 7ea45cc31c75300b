// The real KLASWORK changes a grade on a terminal; the real klasdata finds
// the change in the history and brings the old grade back, which the program
// then shows. In a shared folder, two teachers each change a record as
// themselves, and the history tells their changes apart.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "tests/e2e/durability.h"
#include "tests/e2e/shared_package_folder.h"
#include "tests/e2e/tool_run.h"
#include "tests/support/file_mode.h"
#include "tests/support/real_users.h"

namespace klas::e2e {
namespace {

namespace fs = std::filesystem;

// Both tests make a change through the terminal program, let it exit, and then judge klasdata by
// its exit status, its output and, after the restore, the bytes of the record file. The paired
// records differ in the grade alone, so a save gives one line of history. ChangeInProgram does the
// typing for both; the fixtures differ in who runs the programs, the test's own user or a teacher
// and a colleague. Entries are numbered in the order of the saves, so the expected #1 and #2
// depend on the order of the steps.
const std::vector<std::string> kAnna{"ANNA SMITH", "4B", "SUMS", "5"};
const std::vector<std::string> kAnnaSix{"ANNA SMITH", "4B", "SUMS", "6"};
const std::vector<std::string> kBert{"BERT", "4B", "SUMS", "3"};
const std::vector<std::string> kBertFour{"BERT", "4B", "SUMS", "4"};

// Changes `shown` into `changed` in the program that `options` start.
::testing::AssertionResult ChangeInProgram(const SessionOptions& options,
                                           const std::vector<std::string>& shown,
                                           const std::vector<std::string>& changed) {
  const RecordKind& kind = SheetKind();
  PtySession session(options);
  if (!session.started()) {
    return ::testing::AssertionFailure() << "the program did not start";
  }
  // A failure on the way to the save menu goes back to the caller with its own message.
  if (auto at_save_menu = ChangeToSaveMenu(session, kind, shown, changed); !at_save_menu) {
    return at_save_menu;
  }
  session.SendKeys("s");
  if (!session.WaitUntil([&] { return ShowsValues(session, kind, changed); })) {
    return ::testing::AssertionFailure() << "the change is not shown:\n" << ScreenText(session);
  }
  session.SendKeys("q");
  // The program has ended before this returns, so the klasdata run or session that follows does
  // not overlap with it.
  if (session.WaitForExit() != 0) {
    return ::testing::AssertionFailure() << "the program did not end well";
  }
  return ::testing::AssertionSuccess();
}

// An account without a passwd entry gets a made-up name: uid 1234 becomes "user 1234", which the
// history line is then expected to show.
std::string LoginOf(uid_t uid) {
  const struct passwd* entry = ::getpwuid(uid);
  return entry == nullptr ? "user " + std::to_string(uid) : entry->pw_name;
}

class KlasdataHistory : public PackageFolder {
 protected:
  ToolRun Klasdata(const std::vector<std::string>& args) {
    ToolOptions options;
    options.folder = folder_;
    options.scratch = folder_ / "scratch";
    // A test may call this several times, since a folder that exists is no error here; TearDown
    // removes it with folder_.
    fs::create_directories(options.scratch);
    options.limit = kWaitLimit;
    return RunTool((kPackage / "klasdata").string(), args, options);
  }
};

TEST_F(KlasdataHistory, FindsAGradeChangedInTheProgramAndBringsItBack) {
  const RecordKind& kind = SheetKind();
  // Records kept before there was a history.
  std::ofstream(folder_ / kind.record_file, std::ios::binary) << kind.bytes(kAnna);
  ToolRun run = Klasdata({"history", kind.record_file});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "klasdata: no history is kept for ASSIGN.REC yet\n");

  ASSERT_TRUE(ChangeInProgram(OptionsFor(kind, folder_), kAnna, kAnnaSix));
  const std::string login = LoginOf(::geteuid());
  // The name is given in small letters to show that the search ignores case.
  run = Klasdata({"history", kind.record_file, "--student", "anna smith"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The whole output has to match, so a second entry would fail the test; the date and time vary
  // and are held to their shape only.
  EXPECT_TRUE(std::regex_match(
      run.out, std::regex("#1 \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d " + login +
                          " KLASWORK  ANNA SMITH \\(record 1\\): Grade of lesson 1: 5 -> 6\n")))
      << run.out;
  EXPECT_EQ(run.err, "");

  // The date lies before entry #1, so the record goes back to what it was before that change: 6
  // becomes 5.
  run = Klasdata({"restore", kind.record_file, "--record", "1", "--as-of", "2000-01-01"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.ends_with(":\n  Grade of lesson 1: 6 -> 5\n")) << run.out;
  EXPECT_EQ(Difference(ReadBytes(folder_ / kind.record_file), kind.bytes(kAnna), kind), "");
  // The restore is entered in the history too, as #2 at the head of the list, with klasdata
  // restore in the place of KLASWORK.
  run = Klasdata({"history", kind.record_file});
  EXPECT_TRUE(run.out.starts_with("#2 ")) << run.out;
  EXPECT_NE(run.out.find(" klasdata restore  ANNA SMITH (record 1): Grade of lesson 1: 6 -> 5\n"),
            std::string::npos)
      << run.out;

  // The program finds the grade brought back.
  PtySession session(OptionsFor(kind, folder_));
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(OpenPrompt(session, kind));
  EXPECT_EQ(LookUp(session, kind, "ANNA SMITH", {kAnna}).outcome, Answer::kShown)
      << ScreenText(session);
  session.SendKeys("q");
  EXPECT_EQ(session.WaitForExit(), 0);
}

class SharedHistory : public SharedPackageFolder {
 protected:
  SessionOptions As(const testing::RealUser& user) const {
    // The As declared here hides the base class's form with two arguments, so the call has to name
    // the base.
    return SharedPackageFolder::As(SheetKind(), user);
  }

  // klasdata run as the teacher in the shared folder: its exit status and
  // standard output.
  std::pair<int, std::string> KlasdataAsTeacher(const std::string& arguments) {
    const fs::path out = folder_ / "out.txt";
    // The shell opens out.txt before setpriv changes the user, so the teacher needs no right to
    // write there. If cd fails, klasdata is not run and the status is not 0.
    const std::string line =
        "cd '" + shared_.string() + "' && setpriv --reuid=" + std::to_string(teacher_.uid) +
        " --regid=" + std::to_string(teacher_.gid) + " --init-groups " +
        (kPackage / "klasdata").string() + " " + arguments + " > '" + out.string() + "'";
    const int status = std::system(line.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadBytes(out)};
  }
};

TEST_F(SharedHistory, TellsEachTeachersChangesApart) {
  const RecordKind& kind = SheetKind();
  const fs::path records = shared_ / kind.record_file;
  // Anna is record 1 and Bert record 2, the numbers the expected lines below carry.
  std::ofstream(records, std::ios::binary) << kind.bytes(kAnna) + kind.bytes(kBert);
  // The test's own user made the file, so it is handed over: the teacher writes to it as owner,
  // the colleague through the group.
  ASSERT_EQ(::chown(records.c_str(), teacher_.uid, testing::StaffGroup()), 0);
  ASSERT_EQ(::chmod(records.c_str(), 0660), 0);

  ASSERT_TRUE(ChangeInProgram(As(teacher_), kAnna, kAnnaSix));
  ASSERT_TRUE(ChangeInProgram(As(colleague_), kBert, kBertFour));

  // The history is the group's, as the record file is.
  struct stat info {};
  // A log private to the teacher who saved first would keep the colleague's entry out.
  ASSERT_EQ(::stat((shared_ / "ASSIGN.LOG").c_str(), &info), 0);
  EXPECT_EQ(testing::ModeOf(info), testing::Mode(0660));
  EXPECT_EQ(info.st_gid, testing::StaffGroup());

  const auto [teachers_status, teachers] =
      KlasdataAsTeacher(std::string("history ASSIGN.REC --user ") + testing::kTeacher);
  EXPECT_EQ(teachers_status, 0);
  EXPECT_TRUE(std::regex_match(
      teachers, std::regex("#1 [-0-9]+ [:0-9]+ " + std::string(testing::kTeacher) +
                           " KLASWORK  ANNA SMITH \\(record 1\\): Grade of lesson 1: 5 -> 6\n")))
      << teachers;
  const auto [colleagues_status, colleagues] =
      KlasdataAsTeacher(std::string("history ASSIGN.REC --user ") + testing::kColleague);
  EXPECT_EQ(colleagues_status, 0);
  // An entry keeps its number in the whole history, so the filtered list shows #2 though it holds
  // one line.
  EXPECT_TRUE(std::regex_match(
      colleagues, std::regex("#2 [-0-9]+ [:0-9]+ " + std::string(testing::kColleague) +
                             " KLASWORK  BERT \\(record 2\\): Grade of lesson 1: 3 -> 4\n")))
      << colleagues;
}

}  // namespace
}  // namespace klas::e2e
