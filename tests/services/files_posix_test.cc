// Record files on the real file system: creation and mode, reads past the
// end, growth and gaps, the failures the system reports (read-only files and
// folders, a directory in the way, a full disk, a file too large) and the
// exclusive lock between handles, threads and processes.
#include "services/posix/files_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

namespace klas {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The user a test child becomes when it must not have root's powers.
constexpr uid_t kNobody = 65534;
// The exit code of a child that could not set up its case.
constexpr int kChildCannotRun = 77;

std::vector<std::uint8_t> Pattern(int length, std::uint8_t first) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i)
    bytes[static_cast<std::size_t>(i)] = first + i;
  return bytes;
}

std::vector<std::uint8_t> Contents(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Store(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}

// What a forked child reported: its exit code and the text it sent back.
struct ChildReport {
  int exit_code = -1;
  std::string text;
};

// Runs `body` in a forked child and returns the text it hands back; the child
// exits with kChildCannotRun when `body` throws ChildCannotRun.
struct ChildCannotRun {};
ChildReport RunInChild(const std::function<std::string()>& body) {
  int report[2];
  if (::pipe(report) != 0)
    return {};
  pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    int code = 0;
    std::string text;
    try {
      text = body();
    } catch (const ChildCannotRun&) {
      code = kChildCannotRun;
    }
    (void)!::write(report[1], text.data(), text.size());
    ::_exit(code);
  }
  ::close(report[1]);
  ChildReport result;
  char chunk[256];
  ssize_t got;
  while ((got = ::read(report[0], chunk, sizeof chunk)) > 0)
    result.text.append(chunk, got);
  ::close(report[0]);
  int wait_status = 0;
  while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return result;
}

// In a child: gives up root's power to write anything, becoming an ordinary
// user who owns the current folder and `owned` in it.
void BecomeOrdinaryUser(const std::vector<std::string>& owned) {
  if (::geteuid() != 0)
    return;
  if (::chown(".", kNobody, kNobody) != 0)
    throw ChildCannotRun();
  for (const std::string& name : owned) {
    if (::chown(name.c_str(), kNobody, kNobody) != 0)
      throw ChildCannotRun();
  }
  if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
    throw ChildCannotRun();
}

// Each test runs in a fresh temporary folder as its current folder.
class PosixFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_folder_ = fs::current_path();
    std::string pattern = (fs::temp_directory_path() / "klas-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    fs::current_path(folder_);
  }
  void TearDown() override {
    fs::current_path(old_folder_);
    std::error_code ignored;
    fs::permissions(folder_, fs::perms::owner_all, ignored);
    fs::remove_all(folder_, ignored);
  }

  std::unique_ptr<RecordFile> OpenOrFail(const std::string& name, int length) {
    auto opened = files_.Open(name, length);
    EXPECT_TRUE(opened.ok()) << opened.status().message();
    return opened.ok() ? std::move(opened.value()) : nullptr;
  }

  PosixFiles files_;
  fs::path folder_;
  fs::path old_folder_;
};

TEST_F(PosixFilesTest, OpenCreatesAMissingFileForItsOwnerOnly) {
  mode_t old_mask = ::umask(0);
  auto opened = files_.Open("ASSIGN.REC", 1037);
  ::umask(old_mask);
  ASSERT_TRUE(opened.ok()) << opened.status().message();
  struct stat info {};
  ASSERT_EQ(::stat("ASSIGN.REC", &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_size, 0);
}

TEST_F(PosixFilesTest, OpenKeepsTheModeOfAnExistingFile) {
  Store("TESTS.REC", "x");
  ASSERT_EQ(::chmod("TESTS.REC", 0644), 0);
  ASSERT_NE(OpenOrFail("TESTS.REC", 275), nullptr);
  struct stat info {};
  ASSERT_EQ(::stat("TESTS.REC", &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(Contents("TESTS.REC").size(), 1u);
}

TEST_F(PosixFilesTest, NamesOutsideTheCurrentFolderAreRefused) {
  fs::create_directory("sub");
  for (const std::string name : {"", "sub/ASSIGN.REC", "/tmp/ASSIGN.REC", "../ASSIGN.REC"}) {
    auto opened = files_.Open(name, 20);
    ASSERT_FALSE(opened.ok()) << name;
    EXPECT_FALSE(opened.status().message().empty()) << name;
  }
  EXPECT_FALSE(fs::exists("sub/ASSIGN.REC"));
  EXPECT_FALSE(fs::exists(folder_.parent_path() / "ASSIGN.REC"));
}

TEST_F(PosixFilesTest, ReadPastTheEndGivesZeroBytes) {
  Store("TEMP1", std::string(30, 'A'));  // one record and half of the next
  auto file = OpenOrFail("TEMP1", 20);
  ASSERT_NE(file, nullptr);
  std::vector<std::uint8_t> record(20, 0xEE);

  ASSERT_TRUE(file->Read(2, record).ok());
  std::vector<std::uint8_t> half(20, 0);
  std::fill(half.begin(), half.begin() + 10, 'A');
  EXPECT_EQ(record, half);

  record.assign(20, 0xEE);
  ASSERT_TRUE(file->Read(9999, record).ok());
  EXPECT_EQ(record, std::vector<std::uint8_t>(20, 0));
  EXPECT_EQ(Contents("TEMP1").size(), 30u) << "a read must not grow the file";
}

TEST_F(PosixFilesTest, WriteGrowsTheFileAndAGapReadsAsZeroBytes) {
  auto file = OpenOrFail("TEMP2", 23);
  ASSERT_NE(file, nullptr);
  const auto third = Pattern(23, 'a');
  ASSERT_TRUE(file->Write(3, third).ok());

  std::vector<std::uint8_t> expected(69, 0);
  std::copy(third.begin(), third.end(), expected.begin() + 46);
  EXPECT_EQ(Contents("TEMP2"), expected);

  std::vector<std::uint8_t> record(23, 0xEE);
  for (std::int32_t gap : {1, 2}) {
    ASSERT_TRUE(file->Read(gap, record).ok());
    EXPECT_EQ(record, std::vector<std::uint8_t>(23, 0)) << "record " << gap;
  }
  ASSERT_TRUE(file->Read(3, record).ok());
  EXPECT_EQ(record, third);

  // Writing over the first record leaves the third as it was.
  const auto first = Pattern(23, 'A');
  ASSERT_TRUE(file->Write(1, first).ok());
  std::copy(first.begin(), first.end(), expected.begin());
  EXPECT_EQ(Contents("TEMP2"), expected);
}

TEST_F(PosixFilesTest, WrittenRecordsAreSeenByAnotherHandle) {
  auto writer = OpenOrFail("ASSIGN.REC", 1037);
  ASSERT_NE(writer, nullptr);
  const auto sheet = Pattern(1037, 7);
  ASSERT_TRUE(writer->Write(2, sheet).ok());
  writer.reset();
  auto reader = OpenOrFail("ASSIGN.REC", 1037);
  ASSERT_NE(reader, nullptr);
  std::vector<std::uint8_t> record(1037);
  ASSERT_TRUE(reader->Read(2, record).ok());
  EXPECT_EQ(record, sheet);
}

TEST_F(PosixFilesTest, RecordNumbersBelowOneAndWrongBufferSizesAreErrors) {
  auto file = OpenOrFail("TEMP1", 20);
  ASSERT_NE(file, nullptr);
  std::vector<std::uint8_t> record(20, 1), wrong_size(19, 1);
  EXPECT_FALSE(file->Read(0, record).ok());
  EXPECT_FALSE(file->Write(0, record).ok());
  EXPECT_FALSE(file->Write(-1, record).ok());
  EXPECT_FALSE(file->Write(1, wrong_size).ok());
  EXPECT_FALSE(file->Read(1, wrong_size).ok());
  EXPECT_TRUE(Contents("TEMP1").empty());
}

TEST_F(PosixFilesTest, ADirectoryInTheFilesPlaceIsAnError) {
  fs::create_directory("TESTS.REC");
  auto opened = files_.Open("TESTS.REC", 275);
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.status().message().find("TESTS.REC"), std::string::npos);
  EXPECT_NE(opened.status().message().find(std::strerror(EISDIR)), std::string::npos)
      << opened.status().message();
}

// A file the user may not write, or a folder where it may not be created:
// Open fails and says why. As root, permission bits stop nothing, so the
// attempt runs in a child that has become an ordinary user.
TEST_F(PosixFilesTest, ReadOnlyFileOrFolderIsAnErrorFromOpen) {
  struct Case {
    const char* what;
    bool file_exists;
    mode_t file_mode;
    mode_t folder_mode;
  };
  const Case cases[] = {
      {"read-only file", true, 0400, 0700},
      {"missing file in a read-only folder", false, 0, 0500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path place = folder_ / c.what;
    fs::create_directory(place);
    fs::current_path(place);
    if (c.file_exists)
      Store("ASSIGN.REC", "kept");
    ChildReport report = RunInChild([&] {
      BecomeOrdinaryUser(c.file_exists ? std::vector<std::string>{"ASSIGN.REC"}
                                       : std::vector<std::string>{});
      if (c.file_exists && ::chmod("ASSIGN.REC", c.file_mode) != 0)
        throw ChildCannotRun();
      if (::chmod(".", c.folder_mode) != 0)
        throw ChildCannotRun();
      PosixFiles files;
      auto opened = files.Open("ASSIGN.REC", 1037);
      return opened.ok() ? std::string("opened") : opened.status().message();
    });
    fs::current_path(folder_);
    fs::permissions(place, fs::perms::owner_all, fs::perm_options::add);
    if (report.exit_code == kChildCannotRun)
      GTEST_SKIP() << "cannot drop root's powers here";
    ASSERT_EQ(report.exit_code, 0);
    EXPECT_NE(report.text.find(std::strerror(EACCES)), std::string::npos) << report.text;
    EXPECT_NE(report.text.find("ASSIGN.REC"), std::string::npos) << report.text;
    EXPECT_EQ(fs::exists(place / "ASSIGN.REC"), c.file_exists);
  }
}

// A full disk: the file stands for a device where every write fails with
// ENOSPC.
TEST_F(PosixFilesTest, AFullDiskIsAnErrorFromWrite) {
  if (::access("/dev/full", W_OK) != 0)
    GTEST_SKIP() << "no /dev/full here";
  fs::create_symlink("/dev/full", "TESTS.REC");
  auto file = OpenOrFail("TESTS.REC", 275);
  ASSERT_NE(file, nullptr);
  Status written = file->Write(1, Pattern(275, 1));
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.message().find(std::strerror(ENOSPC)), std::string::npos) << written.message();
}

// A file-size limit below the record: the write fails whole or after part of
// the record went out (a short write), and says why either way.
TEST_F(PosixFilesTest, AFileTooLargeIsAnErrorFromWrite) {
  struct Case {
    const char* what;
    std::int32_t record;
  };
  constexpr int kLength = 1037;
  constexpr rlim_t kLimit = kLength + kLength / 2;  // in the middle of record 2
  const Case cases[] = {{"record past the limit", 3}, {"record across the limit", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildReport report = RunInChild([&] {
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{kLimit, kLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        throw ChildCannotRun();
      PosixFiles files;
      auto opened = files.Open(std::string("F") + std::to_string(c.record), kLength);
      if (!opened.ok())
        return "open: " + opened.status().message();
      Status written = opened.value()->Write(c.record, Pattern(kLength, 3));
      return written.ok() ? std::string("written") : written.message();
    });
    if (report.exit_code == kChildCannotRun)
      GTEST_SKIP() << "cannot limit the file size here";
    ASSERT_EQ(report.exit_code, 0);
    EXPECT_NE(report.text.find(std::strerror(EFBIG)), std::string::npos) << report.text;
  }
}

TEST_F(PosixFilesTest, ReadFileReadsAtMostTheLimit) {
  Store("TESTS.PIC", "0123456789");
  struct Case {
    std::size_t limit;
    std::string expected;
  };
  for (const Case& c :
       {Case{4, "0123"}, Case{10, "0123456789"}, Case{4007, "0123456789"}, Case{0, ""}}) {
    auto read = files_.ReadFile("TESTS.PIC", c.limit);
    ASSERT_TRUE(read.ok()) << read.status().message();
    EXPECT_EQ(std::string(read.value().begin(), read.value().end()), c.expected)
        << "limit " << c.limit;
  }
}

TEST_F(PosixFilesTest, ReadFileOfAMissingFileIsAnError) {
  auto read = files_.ReadFile("ADVER.001", 4007);
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.status().message().find("ADVER.001"), std::string::npos);
  EXPECT_NE(read.status().message().find(std::strerror(ENOENT)), std::string::npos)
      << read.status().message();
}

// While one handle holds the lock, another handle's Lock waits (in a thread
// here), and gets it once the first lets go. Closing a third handle of the
// same file meanwhile must not drop the held lock.
TEST_F(PosixFilesTest, LockExcludesAnotherHandleUntilUnlocked) {
  auto holder = OpenOrFail("ASSIGN.REC", 1037);
  auto waiter = OpenOrFail("ASSIGN.REC", 1037);
  ASSERT_NE(holder, nullptr);
  ASSERT_NE(waiter, nullptr);
  ASSERT_TRUE(holder->Lock().ok());

  std::atomic<bool> waiter_locked{false};
  std::atomic<bool> waiter_failed{false};
  std::thread thread([&] {
    if (waiter->Lock().ok()) {
      waiter_locked = true;
    } else {
      waiter_failed = true;
    }
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(waiter_locked) << "the lock was given twice";
  OpenOrFail("ASSIGN.REC", 1037).reset();  // another handle opened and closed
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(waiter_locked) << "closing another handle dropped the lock";

  holder->Unlock();
  thread.join();
  EXPECT_TRUE(waiter_locked);
  EXPECT_FALSE(waiter_failed);
  waiter->Unlock();
  ASSERT_TRUE(holder->Lock().ok()) << "the lock should be free again";
  holder->Unlock();
}

// The same between two programs: a child process waits for the lock that
// this process holds, and tells when it has it.
TEST_F(PosixFilesTest, LockExcludesAnotherProcessUntilUnlocked) {
  auto holder = OpenOrFail("TESTS.REC", 275);
  ASSERT_NE(holder, nullptr);
  ASSERT_TRUE(holder->Lock().ok());
  OpenOrFail("TESTS.REC", 275).reset();  // another handle opened and closed

  int told[2];
  ASSERT_EQ(::pipe(told), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(told[0]);
    PosixFiles files;
    auto opened = files.Open("TESTS.REC", 275);
    char answer = 'E';
    if (opened.ok() && opened.value()->Lock().ok())
      answer = 'L';
    (void)!::write(told[1], &answer, 1);
    ::_exit(0);
  }
  ::close(told[1]);
  pollfd watch{told[0], POLLIN, 0};
  EXPECT_EQ(::poll(&watch, 1, 300), 0) << "the other process got the lock while it was held";

  holder->Unlock();
  char answer = 0;
  EXPECT_EQ(::read(told[0], &answer, 1), 1);
  EXPECT_EQ(answer, 'L');
  ::close(told[0]);
  int wait_status = 0;
  EXPECT_EQ(::waitpid(child, &wait_status, 0), child);
}

}  // namespace
}  // namespace klas
