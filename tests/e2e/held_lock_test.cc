// Another program holds the record file's lock (a colleague's tool with a
// read lock on it, a program stopped in the middle of a store): a store
// waits, and after about a second row 25 says why; Esc gives up as a failed
// store does, keeping the teacher's values, and the store goes through once
// the lock is let go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "messages/lock_wait.h"
#include "tests/e2e/durability.h"
#include "tests/e2e/tool_run.h"

namespace klas::e2e {
namespace {

namespace fs = std::filesystem;

// A read lock on the whole of `path`, held through a descriptor of its own
// for as long as this lives or until Release.
class ReadLock {
 public:
  explicit ReadLock(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct flock whole {};
    whole.l_type = F_RDLCK;
    whole.l_whence = SEEK_SET;
    held_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &whole) == 0;
  }
  ~ReadLock() { Release(); }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;

  bool held() const { return held_; }
  void Release() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_;
  bool held_ = false;
};

class HeldLock : public PackageFolder, public ::testing::WithParamInterface<const RecordKind*> {};

TEST_P(HeldLock, AStoreSaysItWaitsEscKeepsTheValuesAndTheStoreGoesThroughOnceLetGo) {
  const RecordKind& kind = *GetParam();
  const fs::path records = folder_ / kind.record_file;
  const std::string before = kind.bytes(FilledValues(kind, "ANNA SMITH", "T"));
  std::ofstream(records, std::ios::binary) << before;
  ReadLock lock(records);
  ASSERT_TRUE(lock.held());

  PtySession session(Options(kind.program));
  ASSERT_TRUE(session.started());
  const std::vector<std::string> values = FilledValues(kind, "BEN JONES", "U");
  ASSERT_TRUE(OpenNewForm(session, kind));
  TypeForm(session, values, false);
  ASSERT_TRUE(ShowsImage(session, kind.save_menu_image)) << ScreenText(session);
  const std::string row_before = session.RowText(kRows);
  session.SendKeys("s");
  const std::string told = LockWaitRow(kind.record_file);
  ASSERT_TRUE(ShowsText(session, kRows, told.substr(0, told.find_last_not_of(' ') + 1)))
      << ScreenText(session);
  EXPECT_EQ(session.CellAttr(kRows, 2), kFailureAttribute) << "in the messages' colours";

  // Esc: the store fails as one that cannot write does, and gives up.
  session.SendKeys("\x1b");
  ASSERT_TRUE(ShowsFileFailure(session, kind.record_file)) << ScreenText(session);
  EXPECT_NE(session.RowText(1).find("another program holds it"), std::string::npos)
      << session.RowText(1);
  EXPECT_EQ(session.RowText(kRows), row_before) << "row 25 is put back";
  session.SendKeys("\x1b");
  ASSERT_TRUE(ShowsImage(session, kind.save_menu_image)) << ScreenText(session);
  EXPECT_EQ(ReadBytes(records), before);

  // Let go meanwhile: the same values are stored at once.
  session.SendKeys("s");
  ASSERT_TRUE(ShowsText(session, kRows, told.substr(0, told.find_last_not_of(' ') + 1)));
  lock.Release();
  ASSERT_TRUE(AtEmptyForm(session, kind)) << ScreenText(session);
  EXPECT_EQ(ReadBytes(records), before + kind.bytes(values));
  session.SendKeys("q\r");
  EXPECT_EQ(session.WaitForExit(), 0);
}

// klasdata waits for the lock as the programs do, and says so on standard
// error once the wait passes about a second; --wait SECONDS gives up then
// with the reason, having changed nothing.
class KlasdataHeldLock : public PackageFolder {};

TEST_F(KlasdataHeldLock, SaysItWaitsAndGivesUpAfterWaitsSeconds) {
  const RecordKind& kind = SheetKind();
  const fs::path records = folder_ / kind.record_file;
  const std::string before = kind.bytes(FilledValues(kind, "ANNA SMITH", "T"));
  std::ofstream(records, std::ios::binary) << before;
  std::ofstream(folder_ / "in.csv") << "Student name\r\nBEN JONES\r\n";
  ReadLock lock(records);
  ASSERT_TRUE(lock.held());
  const std::string waiting =
      "klasdata: another program holds ASSIGN.REC; waiting for it to let go";
  const std::vector<std::vector<std::string>> commands = {
      {"check", "ASSIGN.REC"},
      {"export", "ASSIGN.REC", "-o", "out.csv"},
      {"import", "in.csv", "ASSIGN.REC"},
      {"report", "ASSIGN.REC", "--text"},
  };
  for (std::vector<std::string> command : commands) {
    SCOPED_TRACE(command[0]);
    command.insert(command.end(), {"--wait", "1"});
    const auto started = std::chrono::steady_clock::now();
    const ToolRun run = RunKlasdata(folder_, folder_, command);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(waiting + " (at most 1 second).\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Cannot lock ASSIGN.REC: another program holds it"), std::string::npos)
        << run.err;
    EXPECT_GE(took, std::chrono::seconds(1));
    EXPECT_LT(took, std::chrono::seconds(4));
    EXPECT_EQ(ReadBytes(records), before);
    EXPECT_FALSE(fs::exists(folder_ / "out.csv"));
  }
  // Let go after a second and a half: the check goes on then.
  std::thread letting_go([&lock] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    lock.Release();
  });
  const ToolRun run = RunKlasdata(folder_, folder_, {"check", "ASSIGN.REC"});
  letting_go.join();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, waiting + " (--wait SECONDS gives up).\n");
  EXPECT_NE(run.out.find("the file is sound"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, HeldLock, ::testing::Values(&SheetKind(), &TestKind()),
                         [](const ::testing::TestParamInfo<const RecordKind*>& kind) {
                           return kind.param->label;
                         });

}  // namespace
}  // namespace klas::e2e
