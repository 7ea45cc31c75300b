// Two programs storing new records in the same folder at the same moment,
// on the real file system.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "assign/program.h"
#include "exam/program.h"
#include "posix/files_posix.h"
#include "tests/support/faulty_files.h"
#include "tests/support/file_mode.h"
#include "tests/support/program_run.h"

namespace klas::testing {
namespace {

class InFreshFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() /
           ("klas-concurrent-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(home_);
    std::filesystem::remove_all(dir_);
  }
  static std::string Contents(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::filesystem::path home_, dir_;
};

// Types a record with only a name on `program`'s form and stores it with "S".
void StoreOne(const RecordProgram& program, const std::string& name) {
  Rig rig;
  // Writes wait a while first, so that a second store is sure to run its
  // free-record search while the first one is between its search and its
  // write.
  PosixFiles real;
  FaultyFiles files(real);
  files.before = [](FileOp op) {
    if (op == FileOp::kWrite) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  };
  System system{rig.terminal, rig.clock, files, rig.printer};
  rig.terminal.Type("1");
  rig.terminal.TypeUnderCapsLock(name + "\rS\r");
  rig.terminal.Type("s");
  try {
    RunRecordProgram(system, program);
  } catch (const ScriptEnded&) {
  }
}

TEST_F(InFreshFolder, TwoSheetsStoredAtTheSameMomentGetRecordsOfTheirOwn) {
  std::thread first(StoreOne, std::cref(AssignmentProgram()), "ANNA");
  std::thread second(StoreOne, std::cref(AssignmentProgram()), "BERT");
  first.join();
  second.join();
  const std::string file = Contents("ASSIGN.REC");
  ASSERT_EQ(file.size(), 2u * 1037u);
  const std::string names = file.substr(0, 4) + file.substr(1037, 4);
  EXPECT_TRUE(names == "ANNABERT" || names == "BERTANNA") << names;
  EXPECT_EQ(Mode(std::filesystem::status("ASSIGN.REC").permissions() & std::filesystem::perms::all),
            Mode(0600));
}

TEST_F(InFreshFolder, TestRecordAndSheetStoredAtOnceKeepTheirOwnFiles) {
  std::thread first(StoreOne, std::cref(TestProgram()), "CARLOS");
  std::thread second(StoreOne, std::cref(TestProgram()), "DORA");
  std::thread third(StoreOne, std::cref(AssignmentProgram()), "ANNA");
  first.join();
  second.join();
  third.join();
  const std::string tests = Contents("TESTS.REC");
  ASSERT_EQ(tests.size(), 2u * 275u);
  const std::string names = tests.substr(0, 4) + tests.substr(275, 4);
  EXPECT_TRUE(names == "CARLDORA" || names == "DORACARL") << names;
  EXPECT_EQ(Contents("ASSIGN.REC").substr(0, 4), "ANNA");
}

}  // namespace
}  // namespace klas::testing
