// A disk that fails in one place, with the real programs and klasdata: the
// folder is a small FUSE file system of the tests' own (klas_failing_disk)
// whose reads of record 50 of 102 fail with EIO, as a failing USB stick's
// do. Every other record is still found, browsed past and stored beside;
// export salvages the rest and names the bad record. Where the machine
// cannot mount FUSE, the tests say so and skip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/e2e/durability.h"
#include "tests/e2e/tool_run.h"

namespace klas::e2e {
namespace {

constexpr int kRecords = 102;
constexpr int kBad = 50;

// The name stored in record `n`: ANNA SMITH at 11, 50 and 60, so that a
// walk from 11 to the next of hers passes the bad record.
std::string NameAt(int n) {
  return n == 11 || n == kBad || n == 60 ? "ANNA SMITH" : "PUPIL " + std::to_string(n);
}

std::vector<std::string> ValuesAt(int n) {
  return {NameAt(n), std::to_string(n)};
}

// Runs `program` with `args` and waits for it; its exit status, or -1.
int RunAndWait(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class FailingDisk : public PackageFolder, public ::testing::WithParamInterface<const RecordKind*> {
 protected:
  void SetUp() override {
    PackageFolder::SetUp();
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      GTEST_SKIP() << "skipped: /dev/fuse cannot be used here (" << std::strerror(errno)
                   << "), so no failing disk can be mounted";
    }
    backing_ = folder_ / "backing";
    mount_ = folder_ / "disk";
    fs::create_directories(backing_);
    fs::create_directories(mount_);
    for (const auto& entry : fs::directory_iterator(folder_)) {
      if (entry.is_regular_file()) {
        fs::rename(entry.path(), backing_ / entry.path().filename());
      }
    }
    std::ofstream records(backing_ / kind().record_file, std::ios::binary);
    for (int n = 1; n <= kRecords; ++n) {
      records << kind().bytes(ValuesAt(n));
    }
    records.close();
    const std::string length = std::to_string(kind().length);
    const std::string bad = std::to_string(kBad);
    const fs::path log = folder_ / "failing_disk.log";
    helper_ = ::fork();
    if (helper_ == 0) {
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execl(KLAS_FAILING_DISK, KLAS_FAILING_DISK, backing_.c_str(), mount_.c_str(),
              kind().record_file.c_str(), length.c_str(), bad.c_str(), nullptr);
      ::_exit(127);
    }
    ASSERT_GT(helper_, 0);
    struct stat above {};
    ASSERT_EQ(::stat(folder_.c_str(), &above), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      struct stat mounted {};
      if (::stat(mount_.c_str(), &mounted) == 0 && mounted.st_dev != above.st_dev) {
        mounted_ = true;
        break;
      }
      int status = 0;
      if (::waitpid(helper_, &status, WNOHANG) == helper_) {
        helper_ = -1;
        GTEST_SKIP() << "skipped: FUSE cannot be mounted here: " << ReadBytes(log);
      }
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the failing disk never mounted";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void TearDown() override {
    if (mounted_ && RunAndWait({"fusermount3", "-u", mount_.string()}) != 0) {
      // Let go of it whatever holds it, so that the folder can go.
      EXPECT_EQ(::umount2(mount_.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    }
    if (helper_ > 0) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      int status = 0;
      while (::waitpid(helper_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          ::kill(helper_, SIGKILL);
          ::waitpid(helper_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    PackageFolder::TearDown();
  }

  const RecordKind& kind() const { return *GetParam(); }
  SessionOptions OnTheDisk() const {
    SessionOptions options = Options(kind().program);
    options.folder = mount_;
    return options;
  }
  std::string Record(int number) {
    return ReadBytes(backing_ / kind().record_file)
        .substr(kind().length * static_cast<std::size_t>(number - 1), kind().length);
  }

  fs::path backing_, mount_;
  pid_t helper_ = -1;
  bool mounted_ = false;
};

std::string ToldRow(int number) {
  return testing::Pad(
      " Could not read record " + std::to_string(number) + " (a disk error): passed over.", 80);
}

// Lookups of other names, browsing past the bad record and a new store all
// work; the teacher is told once which record could not be read.
TEST_P(FailingDisk, OtherRecordsAreFoundBrowsedPastAndStoredBeside) {
  PtySession session(OnTheDisk());
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(OpenPrompt(session, kind()));
  session.SendKeys(Keys("ANNA SMITH") + "\r");
  ASSERT_TRUE(session.WaitUntil([&] { return ShowsValues(session, kind(), ValuesAt(11)); }))
      << ScreenText(session);
  EXPECT_NE(session.RowText(25), ToldRow(kBad)) << "told of a record the lookup never reached";

  session.SendKeys("\x1b[C");  // Right arrow: over record 50 to record 60
  ASSERT_TRUE(session.WaitUntil([&] { return session.RowText(25) == ToldRow(kBad); }))
      << ScreenText(session);
  session.SendKeys(" ");
  ASSERT_TRUE(session.WaitUntil([&] { return ShowsValues(session, kind(), ValuesAt(60)); }))
      << ScreenText(session);

  session.SendKeys("n");
  ASSERT_TRUE(AtPrompt(session));
  session.SendKeys(Keys(NameAt(80)) + "\r");
  ASSERT_TRUE(session.WaitUntil([&] { return ShowsValues(session, kind(), ValuesAt(80)); }))
      << ScreenText(session);

  session.SendKeys("m");
  ASSERT_TRUE(OpenNewForm(session, kind()));
  TypeForm(session, {"NEWCOMER", "103"}, false);
  ASSERT_TRUE(ShowsImage(session, kind().save_menu_image)) << ScreenText(session);
  session.SendKeys("s");
  ASSERT_TRUE(AtEmptyForm(session, kind()));
  EXPECT_EQ(Record(kRecords + 1), kind().bytes({"NEWCOMER", "103"}));
  EXPECT_EQ(Record(kBad), kind().bytes(ValuesAt(kBad))) << "the bad record was written";
  session.SendKeys("q\r");
  EXPECT_EQ(session.WaitForExit(), 0);
}

// export writes every record but the bad one and names it; check names it.
TEST_P(FailingDisk, ExportSalvagesTheRestAndCheckNamesTheBadRecord) {
  const fs::path scratch = folder_ / "scratch";
  fs::create_directory(scratch);
  const ToolRun exported = RunKlasdata(mount_, scratch, {"export", kind().record_file});
  EXPECT_EQ(exported.status, 1) << exported.err;
  EXPECT_EQ(exported.err, "klasdata: record 50 of " + kind().record_file +
                              " could not be read (a disk read error) and is left out of the "
                              "export.\n");
  int rows = 0;
  for (std::size_t at = 0; (at = exported.out.find("\r\n", at)) != std::string::npos; at += 2) {
    ++rows;
  }
  EXPECT_EQ(rows, 1 + kRecords - 1) << "the header and every record but the bad one";
  EXPECT_NE(exported.out.find("\r\n49,PUPIL 49,"), std::string::npos);
  EXPECT_NE(exported.out.find("\r\n51,PUPIL 51,"), std::string::npos);
  EXPECT_EQ(exported.out.find("\r\n50,"), std::string::npos);

  const ToolRun checked = RunKlasdata(mount_, scratch, {"check", kind().record_file});
  EXPECT_EQ(checked.status, 1) << checked.err;
  EXPECT_NE(checked.out.find("Record 50 is not readable: the disk failed to read it."),
            std::string::npos)
      << checked.out;
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, FailingDisk, ::testing::Values(&SheetKind(), &TestKind()),
                         [](const ::testing::TestParamInfo<const RecordKind*>& param_info) {
                           return param_info.param->label;
                         });

}  // namespace
}  // namespace klas::e2e
