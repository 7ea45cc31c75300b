// Two teachers of one group in one shared folder, each running the real
// programs as themselves: one stores a record, the other finds and changes
// it, the first sees the change; a change one of them had cut short by a kill
// is put back by the other's program. Run as root, the test makes its users
// (the same fixed names every run); as anyone else it skips.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/durability.h"
#include "tests/e2e/kill_at_call.h"
#include "tests/e2e/shared_package_folder.h"
#include "tests/support/file_mode.h"
#include "tests/support/real_users.h"

namespace klas::e2e {
namespace {

namespace fs = std::filesystem;

class SharedFolderPrograms : public SharedPackageFolder,
                             public ::testing::WithParamInterface<const RecordKind*> {
 protected:
  SessionOptions As(const testing::RealUser& user) const {
    return SharedPackageFolder::As(*GetParam(), user);
  }

  // Looks `name` up as `user` and leaves the program; whether it showed
  // `values`.
  ::testing::AssertionResult Sees(const testing::RealUser& user, const std::string& name,
                                  const std::vector<std::string>& values) {
    const RecordKind& kind = *GetParam();
    PtySession session(As(user));
    if (!session.started() || !OpenPrompt(session, kind)) {
      return ::testing::AssertionFailure() << "no prompt:\n" << ScreenText(session);
    }
    const Answer answer = LookUp(session, kind, name, {values});
    session.SendKeys("q");
    const std::optional<int> code = session.WaitForExit();
    if (answer.outcome != Answer::kShown || code != 0) {
      return ::testing::AssertionFailure() << "not shown:\n" << answer.screen;
    }
    return ::testing::AssertionSuccess();
  }
};

TEST_P(SharedFolderPrograms, EitherTeacherChangesTheOthersRecords) {
  const RecordKind& kind = *GetParam();
  const std::vector<std::string> first = FilledValues(kind, "ANNA SMITH", "T");
  {
    PtySession session(As(teacher_));
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(OpenNewForm(session, kind));
    TypeForm(session, first, false);
    ASSERT_TRUE(ShowsImage(session, kind.save_menu_image)) << ScreenText(session);
    session.SendKeys("s");
    ASSERT_TRUE(AtEmptyForm(session, kind));
    session.SendKeys("q\r");
    EXPECT_EQ(session.WaitForExit(), 0);
  }
  struct stat info {};
  ASSERT_EQ(::stat((shared_ / kind.record_file).c_str(), &info), 0);
  EXPECT_EQ(testing::ModeOf(info), testing::Mode(0660))
      << "the program's umask is the test's own: 077";
  EXPECT_EQ(info.st_gid, testing::StaffGroup());

  // The colleague finds it and changes it in place.
  const std::vector<std::string> changed = FilledValues(kind, "ANNA SMITH", "C");
  {
    PtySession session(As(colleague_));
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(ChangeToSaveMenu(session, kind, first, changed));
    session.SendKeys("s");
    EXPECT_EQ(AwaitAnswer(session, kind, {changed}).outcome, Answer::kShown) << ScreenText(session);
    session.SendKeys("q");
    EXPECT_EQ(session.WaitForExit(), 0);
  }
  EXPECT_TRUE(Sees(teacher_, "ANNA SMITH", changed));

  // The colleague's next change is cut short: their program is killed as it
  // asks for the changed record to reach the disk, the history's batch synced
  // (the first sync) and the record written.
  const std::vector<std::string> cut = FilledValues(kind, "ANNA SMITH", "K");
  const std::string log_before = ReadBytes(shared_ / kind.history_file);
  {
    PtySession session(As(colleague_));
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(ChangeToSaveMenu(session, kind, changed, cut));
    const KillAtCall kill(session.pid(), "fdatasync", 2);
    if (!kill.attached()) {
      GTEST_SKIP() << "strace cannot hold the program here: " << kill.said();
    }
    session.SendKeys("s");
    ASSERT_EQ(session.WaitForExit(), 128 + SIGKILL) << ScreenText(session);
  }
  ASSERT_EQ(ReadBytes(shared_ / kind.record_file), kind.bytes(cut))
      << "killed before the record was written";
  const std::string log_cut = ReadBytes(shared_ / kind.history_file);
  ASSERT_GT(log_cut.size(), log_before.size()) << "killed before the history's batch was written";

  // The teacher's program finds the colleague's record wholly written and
  // writes the end of the colleague's batch into the history they share.
  EXPECT_TRUE(Sees(teacher_, "ANNA SMITH", cut));
  EXPECT_EQ(ReadBytes(shared_ / kind.record_file), kind.bytes(cut));
  const std::string log_after = ReadBytes(shared_ / kind.history_file);
  EXPECT_GT(log_after.size(), log_cut.size()) << "the batch's end was not written";
  EXPECT_EQ(log_after.substr(0, log_cut.size()), log_cut) << "the history was rewritten";
  ASSERT_EQ(::stat((shared_ / kind.history_file).c_str(), &info), 0);
  EXPECT_EQ(testing::ModeOf(info), testing::Mode(0660));
  EXPECT_EQ(info.st_gid, testing::StaffGroup());
  EXPECT_FALSE(fs::exists(shared_ / kind.undo_file));
}

// The trial of a folder the group may write into, not set up as shared: the
// colleague plants the undo and scratch files as links to the teacher's
// profile. The teacher's program says it left them alone, takes the planted
// undo file's name away as it stores the change, and the profile stays as it
// was.
TEST_P(SharedFolderPrograms, APlantedUndoLinkLeavesTheProfileAlone) {
  const RecordKind& kind = *GetParam();
  ASSERT_EQ(::chmod(shared_.c_str(), 0770), 0);
  const fs::path home = folder_ / "home";
  fs::create_directory(home);
  ASSERT_EQ(::chown(home.c_str(), teacher_.uid, teacher_.gid), 0);
  const fs::path profile = home / ".profile";
  std::ofstream(profile) << "echo hello\n";
  ASSERT_EQ(::chown(profile.c_str(), teacher_.uid, teacher_.gid), 0);
  const std::vector<std::string> first = FilledValues(kind, "ANNA SMITH", "T");
  std::ofstream(shared_ / kind.record_file, std::ios::binary) << kind.bytes(first);
  ASSERT_EQ(::chown((shared_ / kind.record_file).c_str(), teacher_.uid, teacher_.gid), 0);
  const fs::path undo = shared_ / kind.undo_file;
  fs::create_symlink(profile, undo);
  ASSERT_EQ(::lchown(undo.c_str(), colleague_.uid, colleague_.gid), 0);
  const fs::path scratch = shared_ / kind.scratch_file;
  fs::create_symlink(profile, scratch);
  ASSERT_EQ(::lchown(scratch.c_str(), colleague_.uid, colleague_.gid), 0);

  const std::vector<std::string> changed = FilledValues(kind, "ANNA SMITH", "C");
  {
    PtySession session(As(teacher_));
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(OpenPrompt(session, kind));
    session.SendKeys(Keys("ANNA SMITH") + "\r");
    EXPECT_TRUE(session.WaitUntil([&] {
      return session.RowText(25).starts_with(" " + kind.scratch_file +
                                             " left alone, the name not noted in it: it is a "
                                             "link to another file.");
    })) << ScreenText(session);
    session.SendKeys(" ");
    EXPECT_TRUE(session.WaitUntil([&] {
      return session.RowText(25).starts_with(" " + kind.undo_file +
                                             " left alone, not put back: it is a link to another "
                                             "file.");
    })) << ScreenText(session);
    session.SendKeys(" ");
    ASSERT_EQ(AwaitAnswer(session, kind, {first}).outcome, Answer::kShown) << ScreenText(session);
    session.SendKeys("c");
    ASSERT_TRUE(AtFormStart(session, kind));
    TypeForm(session, changed, true);
    ASSERT_TRUE(ShowsImage(session, kind.save_menu_image)) << ScreenText(session);
    session.SendKeys("s");
    EXPECT_EQ(AwaitAnswer(session, kind, {changed}).outcome, Answer::kShown) << ScreenText(session);
    session.SendKeys("q");
    EXPECT_EQ(session.WaitForExit(), 0);
  }
  EXPECT_EQ(ReadBytes(profile), "echo hello\n");
  EXPECT_EQ(ReadBytes(shared_ / kind.record_file), kind.bytes(changed));
  EXPECT_FALSE(fs::exists(fs::symlink_status(undo)));
  EXPECT_TRUE(fs::is_symlink(scratch));
}

// A record file klasdata makes in the shared folder is the group's as well:
// the colleague imports the teacher's records into a file of their own, and
// the teacher's program finds them there.
TEST_P(SharedFolderPrograms, KlasdataMakesRecordFilesForTheGroup) {
  const RecordKind& kind = *GetParam();
  const std::vector<std::string> first = FilledValues(kind, "ANNA SMITH", "T");
  std::ofstream(shared_ / kind.record_file, std::ios::binary) << kind.bytes(first);
  ASSERT_EQ(::chown((shared_ / kind.record_file).c_str(), teacher_.uid, testing::StaffGroup()), 0);
  ASSERT_EQ(::chmod((shared_ / kind.record_file).c_str(), 0660), 0);
  const auto as_colleague = [&](const std::string& command) {
    const std::string line =
        "cd '" + shared_.string() + "' && setpriv --reuid=" + std::to_string(colleague_.uid) +
        " --regid=" + std::to_string(colleague_.gid) + " --init-groups sh -c 'umask 077; " +
        (kPackage / "klasdata").string() + " " + command + "'";
    return std::system(line.c_str());
  };
  ASSERT_EQ(as_colleague("export " + kind.record_file + " > records.csv"), 0);
  fs::rename(shared_ / kind.record_file, shared_ / "OLD.REC");
  ASSERT_EQ(as_colleague("import records.csv " + kind.record_file + " >/dev/null"), 0);
  struct stat info {};
  ASSERT_EQ(::stat((shared_ / kind.record_file).c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, colleague_.uid);
  EXPECT_EQ(info.st_gid, testing::StaffGroup());
  EXPECT_EQ(testing::ModeOf(info), testing::Mode(0660));
  EXPECT_TRUE(Sees(teacher_, "ANNA SMITH", first));
}

// An outsider's set-group-ID folder of their own group, open to anyone: a
// teacher who keeps records there gets the record file, the export and the
// report as their own alone, not the outsider's group's, and is told once
// why.
TEST_P(SharedFolderPrograms, AForeignGroupsFolderSharesNothing) {
  const RecordKind& kind = *GetParam();
  const testing::RealUser outsider = testing::RealUserNamed(testing::kOutsider);
  // A group of the outsider's that the teacher is not in (the users made
  // for the tests share their first group).
  const struct group* other = ::getgrnam("nogroup");
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(std::ranges::find(teacher_.groups, other->gr_gid), teacher_.groups.end());
  const fs::path foreign = folder_ / "foreign";
  fs::create_directory(foreign);
  ASSERT_EQ(::chown(foreign.c_str(), outsider.uid, other->gr_gid), 0);
  ASSERT_EQ(::chmod(foreign.c_str(), 02777), 0);
  const fs::path csv = foreign / "records.csv";
  {
    std::ofstream(shared_ / kind.record_file, std::ios::binary)
        << kind.bytes(FilledValues(kind, "ANNA SMITH", "T"));
    const std::string line = "cd '" + shared_.string() + "' && '" +
                             (kPackage / "klasdata").string() + "' export " + kind.record_file +
                             " -o '" + csv.string() + "' >/dev/null && chmod 644 '" + csv.string() +
                             "'";
    ASSERT_EQ(std::system(line.c_str()), 0);
  }
  const fs::path said = folder_ / "said.txt";
  const auto as_teacher = [&](const std::string& command) {
    const std::string line =
        "cd '" + foreign.string() + "' && setpriv --reuid=" + std::to_string(teacher_.uid) +
        " --regid=" + std::to_string(teacher_.gid) + " --init-groups sh -c 'umask 002; " +
        (kPackage / "klasdata").string() + " " + command + "' 2>>'" + said.string() + "'";
    return std::system(line.c_str());
  };
  ASSERT_EQ(as_teacher("import records.csv " + kind.record_file + " >/dev/null"), 0);
  ASSERT_EQ(as_teacher("export " + kind.record_file + " -o out.csv"), 0);
  for (const char* made : {kind.record_file.c_str(), "out.csv"}) {
    SCOPED_TRACE(made);
    struct stat info {};
    ASSERT_EQ(::stat((foreign / made).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, teacher_.uid);
    EXPECT_EQ(testing::ModeOf(info), testing::Mode(0600));
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, SharedFolderPrograms,
                         ::testing::Values(&SheetKind(), &TestKind()),
                         [](const ::testing::TestParamInfo<const RecordKind*>& kind) {
                           return kind.param->label;
                         });

}  // namespace
}  // namespace klas::e2e
