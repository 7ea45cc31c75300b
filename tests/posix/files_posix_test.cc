// Record files on the real file system: creation and mode, reads past the
// end, growth and gaps, the failures the system reports (read-only files and
// folders, a directory in the way, a full disk, a file too large) and the
// exclusive lock between handles, threads and processes.
#include "posix/files_posix.h"
#include "tests/support/cause_name.h"
#include "tests/support/file_mode.h"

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
  EXPECT_EQ(testing::ModeOf(info), testing::Mode(0600));
  EXPECT_EQ(info.st_size, 0);
}

// A file of the user's own that others could read or change loses that
// access when it is opened, and the teacher is told once; its bytes stay.
TEST_F(PosixFilesTest, OpenTakesAwayWhatOthersMayDoWithTheUsersFile) {
  ASSERT_EQ(::chmod(".", 0700), 0);
  Store("TESTS.REC", "x");
  ASSERT_EQ(::chmod("TESTS.REC", 0666), 0);
  ASSERT_NE(OpenOrFail("TESTS.REC", 275), nullptr);
  struct stat info {};
  ASSERT_EQ(::stat("TESTS.REC", &info), 0);
  EXPECT_EQ(testing::ModeOf(info), testing::Mode(0600));
  EXPECT_EQ(Contents("TESTS.REC").size(), 1u);
  const auto told = files_.notices().Take();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("TESTS.REC was open to other users"), std::string::npos) << told[0];
  ASSERT_EQ(::chmod("TESTS.REC", 0644), 0);
  ASSERT_NE(OpenOrFail("TESTS.REC", 275), nullptr);
  EXPECT_TRUE(files_.notices().Take().empty());  // told once a run
  ASSERT_EQ(::chmod("TESTS.REC", 0600), 0);
  ASSERT_NE(OpenOrFail("TESTS.REC", 275), nullptr);
  EXPECT_TRUE(files_.notices().Take().empty());
}

// With the package's screens given, a screen is read from the package in
// a folder others may write into, and the notices say once that the
// folder's differ; in the user's own folder the folder's copy is read. A
// name the package does not hold is the folder's file either way.
TEST_F(PosixFilesTest, InAFolderOthersMayWriteTheScreensAreThePackages) {
  const fs::path package = folder_ / "package";
  fs::create_directory(package);
  Store((package / "MENU.MEN").string(), "the package's menu");
  fs::create_directory(folder_ / "here");
  fs::current_path(folder_ / "here");
  Store("MENU.MEN", "a colleague's menu");
  Store("OWN.TXT", "the folder's own");
  files_.UsePackageScreens(package.string());
  const auto read = [&](const std::string& name) {
    auto bytes = files_.ReadFile(name, 4096);
    EXPECT_TRUE(bytes.ok()) << bytes.status().message();
    return bytes.ok() ? std::string(bytes.value().begin(), bytes.value().end()) : std::string();
  };
  const std::string told =
      " The screens in this folder are not the package's: the package's are shown.";
  struct Case {
    const char* what;
    fs::perms mode;
    const char* menu;
  };
  const Case cases[] = {
      {"the user's own folder", fs::perms::owner_all, "a colleague's menu"},
      {"open to the group", fs::perms::owner_all | fs::perms::group_all, "the package's menu"},
      {"open to everyone", fs::perms::all, "the package's menu"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::permissions(folder_ / "here", c.mode);
    EXPECT_EQ(read("MENU.MEN"), c.menu);
    EXPECT_EQ(read("MENU.MEN"), c.menu);
    EXPECT_EQ(read("OWN.TXT"), "the folder's own");
    const std::vector<std::string> notices = files_.notices().Take();
    if (c.mode == fs::perms::owner_all) {
      EXPECT_TRUE(notices.empty());
    } else if (&c == &cases[1]) {
      EXPECT_EQ(notices, std::vector<std::string>{told}) << "told once";
    }
  }
  // The folder's copy made the same as the package's: nothing to tell.
  PosixFiles fresh;
  fresh.UsePackageScreens(package.string());
  Store("MENU.MEN", "the package's menu");
  EXPECT_TRUE(fresh.ReadFile("MENU.MEN", 4096).ok());
  EXPECT_TRUE(fresh.notices().Take().empty());
  fs::current_path(folder_);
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
  ASSERT_TRUE(file->Write(3, 0, third).ok());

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
  ASSERT_TRUE(file->Write(1, 0, first).ok());
  std::copy(first.begin(), first.end(), expected.begin());
  EXPECT_EQ(Contents("TEMP2"), expected);
}

// A walk may pass over a hole of a sparse file unread, and never over a
// written byte. Where the file system keeps no holes it is told every byte may
// be written, which is as sound.
TEST_F(PosixFilesTest, NextDataPassesOverHolesAndNeverOverWrittenBytes) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  auto file = OpenOrFail("TESTS.REC", 275);
  ASSERT_NE(file, nullptr);
  const auto last = Pattern(275, 'z');
  const std::int32_t far = static_cast<std::int32_t>(64 * kMiB / 275);  // 64 MiB in
  ASSERT_TRUE(file->Write(1, 0, Pattern(275, 'a')).ok());
  ASSERT_TRUE(file->Write(far, 0, last).ok());
  const std::uint64_t far_begin = static_cast<std::uint64_t>(far - 1) * 275;
  struct Case {
    std::uint64_t from;
    std::uint64_t at_least;  // where the next data may begin, at the earliest
    std::uint64_t at_most;   // and at the latest, where the bytes are written
  };
  const std::uint64_t end = far_begin + 275;
  for (const Case& c : {Case{0, 0, 0}, Case{100, 100, 100}, Case{8192, 8192, far_begin},
                        Case{far_begin, far_begin, far_begin}, Case{end, end, end},
                        Case{end + 4096, end + 4096, end + 4096}}) {
    auto next = file->NextData(c.from);
    ASSERT_TRUE(next.ok()) << next.status().message();
    EXPECT_GE(next.value(), c.at_least) << "from byte " << c.from;
    EXPECT_LE(next.value(), c.at_most) << "from byte " << c.from;
  }
  // A file system with holes tells of this one.
  auto next = file->NextData(8192);
  ASSERT_TRUE(next.ok());
  if (next.value() == 8192) {
    GTEST_SKIP() << "this file system keeps no holes";
  }
  EXPECT_GT(next.value(), far_begin - 8192);
}

TEST_F(PosixFilesTest, WrittenRecordsAreSeenByAnotherHandle) {
  auto writer = OpenOrFail("ASSIGN.REC", 1037);
  ASSERT_NE(writer, nullptr);
  const auto sheet = Pattern(1037, 7);
  ASSERT_TRUE(writer->Write(2, 0, sheet).ok());
  writer.reset();
  auto reader = OpenOrFail("ASSIGN.REC", 1037);
  ASSERT_NE(reader, nullptr);
  std::vector<std::uint8_t> record(1037);
  ASSERT_TRUE(reader->Read(2, record).ok());
  EXPECT_EQ(record, sheet);
}

TEST_F(PosixFilesTest, RecordNumbersBelowOneAndBytesOutsideOneRecordAreErrors) {
  auto file = OpenOrFail("TEMP1", 20);
  ASSERT_NE(file, nullptr);
  std::vector<std::uint8_t> record(20, 1), short_buffer(19, 1);
  EXPECT_FALSE(file->Read(0, record).ok());
  EXPECT_FALSE(file->Write(0, 0, record).ok());
  EXPECT_FALSE(file->Write(-1, 0, record).ok());
  EXPECT_FALSE(file->Write(1, 2, short_buffer).ok()) << "19 bytes from byte 2 end in record 2";
  EXPECT_FALSE(file->Write(1, 21, {}).ok());
  EXPECT_FALSE(file->Reserve(0).ok());
  EXPECT_FALSE(file->Read(1, short_buffer).ok());
  EXPECT_TRUE(Contents("TEMP1").empty());
  // Part of a record is written where it belongs.
  ASSERT_TRUE(file->Write(2, 1, short_buffer).ok());
  std::vector<std::uint8_t> expected(40, 0);
  std::fill(expected.begin() + 21, expected.end(), 1);
  EXPECT_EQ(Contents("TEMP1"), expected);
}

// Only regular files are opened; anything else in a file's place is refused
// at once, for records and for screen images alike. Without that, a FIFO
// would keep the program waiting in open for a writer that never comes.
TEST_F(PosixFilesTest, AnythingButARegularFileIsRefusedAtOnce) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* reason;
    Cause cause;
  };
  const Case cases[] = {
      {"folder", [](const std::string& n) { fs::create_directory(n); }, std::strerror(EISDIR),
       Cause::kFolder},
      {"FIFO", [](const std::string& n) { ASSERT_EQ(::mkfifo(n.c_str(), 0600), 0); },
       "not a regular file", Cause::kNotRegular},
      {"link to a device", [](const std::string& n) { fs::create_symlink("/dev/null", n); },
       "it is a link to another file", Cause::kSymbolicLink},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = std::string("X") + c.what;
    c.make(name);
    auto opened = files_.Open(name, 275);
    ASSERT_FALSE(opened.ok());
    EXPECT_NE(opened.status().message().find(name), std::string::npos);
    EXPECT_NE(opened.status().message().find(c.reason), std::string::npos)
        << opened.status().message();
    EXPECT_EQ(opened.status().cause(), c.cause);
    auto read = files_.ReadFile(name, 4007);
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.status().message().find(c.reason), std::string::npos) << read.status().message();
    EXPECT_EQ(read.status().cause(), c.cause);
  }
}

// A file the user may not write, a folder where nothing may be made: the file
// opens for reading (a missing one reads as empty), and every change fails
// with the reason, which blames the file where the file exists and the folder
// where the file would have to be made. As root, permission bits stop
// nothing, so the attempt runs in a child that has become an ordinary user.
TEST_F(PosixFilesTest, WhatMayOnlyBeReadOpensForReading) {
  struct Case {
    const char* what;
    bool file_exists;
    mode_t file_mode;
    mode_t folder_mode;
    Cause cause;
  };
  const Case cases[] = {
      {"read-only file", true, 0400, 0700, Cause::kFileReadOnly},
      {"read-only file in a read-only folder", true, 0400, 0500, Cause::kFileReadOnly},
      {"missing file in a read-only folder", false, 0, 0500, Cause::kFolderReadOnly},
  };
  const auto sheet = Pattern(1037, 'A');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path place = folder_ / c.what;
    fs::create_directory(place);
    fs::current_path(place);
    if (c.file_exists)
      Store("ASSIGN.REC", std::string(sheet.begin(), sheet.end()));
    ChildReport report = RunInChild([&] {
      BecomeOrdinaryUser(c.file_exists ? std::vector<std::string>{"ASSIGN.REC"}
                                       : std::vector<std::string>{});
      if (c.file_exists && ::chmod("ASSIGN.REC", c.file_mode) != 0)
        throw ChildCannotRun();
      if (::chmod(".", c.folder_mode) != 0)
        throw ChildCannotRun();
      PosixFiles files;
      auto opened = files.Open("ASSIGN.REC", 1037);
      if (!opened.ok())
        return "open: " + opened.status().message();
      RecordFile& file = *opened.value();
      std::vector<std::uint8_t> record(1037);
      std::string told;
      if (!file.Read(1, record).ok())
        return std::string("read failed");
      told += record == (c.file_exists ? sheet : std::vector<std::uint8_t>(1037, 0)) ? "read;"
                                                                                     : "misread;";
      told += file.writable() ? "writable;" : "read-only;";
      for (const Status& change :
           {file.Write(1, 0, record), file.Reserve(2), file.Lock(), file.Truncate(0)}) {
        told += change.ok() ? "changed;"
                            : change.message() + " (cause " +
                                  std::to_string(static_cast<int>(change.cause())) + ");";
      }
      return told;
    });
    fs::current_path(folder_);
    fs::permissions(place, fs::perms::owner_all, fs::perm_options::add);
    if (report.exit_code == kChildCannotRun)
      GTEST_SKIP() << "cannot drop root's powers here";
    ASSERT_EQ(report.exit_code, 0);
    EXPECT_TRUE(report.text.starts_with("read;read-only;")) << report.text;
    const std::string refusal = std::string("Cannot write ASSIGN.REC: ") + std::strerror(EACCES) +
                                " (cause " + std::to_string(static_cast<int>(c.cause)) + ");";
    std::size_t refusals = 0;
    for (std::size_t at = report.text.find(refusal); at != std::string::npos;
         at = report.text.find(refusal, at + 1))
      ++refusals;
    EXPECT_EQ(refusals, 4u) << report.text;
    EXPECT_EQ(fs::exists(place / "ASSIGN.REC"), c.file_exists);
    if (c.file_exists) {
      EXPECT_EQ(Contents((place / "ASSIGN.REC").string()), sheet);
    }
  }
}

// Setting a record's space aside changes nothing any record reads, except
// that a file ending before the record grows to its end with zero bytes; a
// grown file can be cut back to where it was.
TEST_F(PosixFilesTest, ReserveKeepsWhatRecordsReadAndTruncateCutsBack) {
  const std::string stored = std::string(23, 'A') + std::string(10, 'B');  // one and a part
  Store("TEMP2", stored);
  auto file = OpenOrFail("TEMP2", 23);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->Reserve(1).ok());
  EXPECT_EQ(file->Size().value(), 33u) << "a record inside the file leaves its length";
  ASSERT_TRUE(file->Reserve(2).ok());
  auto grown = Contents("TEMP2");
  EXPECT_EQ(grown.size(), 46u);
  EXPECT_EQ(std::string(grown.begin(), grown.begin() + 33), stored);
  EXPECT_EQ(std::vector<std::uint8_t>(grown.begin() + 33, grown.end()),
            std::vector<std::uint8_t>(13, 0));
  ASSERT_TRUE(file->Reserve(4).ok());
  EXPECT_EQ(file->Size().value(), 92u) << "a gap before the record reads as zero bytes";
  ASSERT_TRUE(file->Truncate(33).ok());
  EXPECT_EQ(file->Size().value(), 33u);
  auto cut = Contents("TEMP2");
  EXPECT_EQ(std::string(cut.begin(), cut.end()), stored);
}

TEST_F(PosixFilesTest, ExistsRemoveAndSyncFolder) {
  auto exists = files_.Exists("ASSIGN.UND");
  ASSERT_TRUE(exists.ok());
  EXPECT_FALSE(exists.value());
  Store("ASSIGN.UND", "old");
  EXPECT_TRUE(files_.Exists("ASSIGN.UND").value());
  ASSERT_TRUE(files_.Remove("ASSIGN.UND").ok());
  EXPECT_FALSE(fs::exists("ASSIGN.UND"));
  EXPECT_TRUE(files_.SyncFolder().ok());
  Status again = files_.Remove("ASSIGN.UND");
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.message().find(std::strerror(ENOENT)), std::string::npos) << again.message();
  EXPECT_EQ(again.cause(), Cause::kMissing);
  EXPECT_FALSE(files_.Exists("../ASSIGN.UND").ok()) << "only names of the current folder";
}

// A real full disk: a small tmpfs filled to its last page. Setting a record's
// space aside fails with the reason, and the file keeps its length: nothing
// of a record is written that could not be written whole. Mounting needs
// root.
TEST_F(PosixFilesTest, AFullDiskRefusesToReserveAndChangesNothing) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "mounting a small file system needs root";
  fs::create_directory("disk");
  if (std::system("mount -t tmpfs -o size=64k klas-test disk 2>/dev/null") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    ~Unmount() { (void)!std::system("umount disk 2>/dev/null"); }
  } unmount;
  fs::current_path("disk");
  const auto sheet = Pattern(1037, 'A');
  Store("ASSIGN.REC", std::string(sheet.begin(), sheet.end()));
  {
    std::ofstream filler("FILLER", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size()))
      filler.flush();
  }
  auto file = OpenOrFail("ASSIGN.REC", 1037);
  ASSERT_NE(file, nullptr);
  Status reserved = file->Reserve(5);  // past the pages the first record has
  fs::current_path(folder_);
  ASSERT_FALSE(reserved.ok());
  EXPECT_NE(reserved.message().find(std::strerror(ENOSPC)), std::string::npos)
      << reserved.message();
  EXPECT_EQ(reserved.cause(), Cause::kNoSpace);
  EXPECT_EQ(Contents("disk/ASSIGN.REC"), sheet);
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
      Status written = opened.value()->Write(c.record, 0, Pattern(kLength, 3));
      return written.ok()
                 ? std::string("written")
                 : written.message() +
                       (written.cause() == Cause::kTooLarge ? " (too large)" : " (another cause)");
    });
    if (report.exit_code == kChildCannotRun)
      GTEST_SKIP() << "cannot limit the file size here";
    ASSERT_EQ(report.exit_code, 0);
    EXPECT_NE(report.text.find(std::strerror(EFBIG)), std::string::npos) << report.text;
    EXPECT_TRUE(report.text.ends_with(" (too large)")) << report.text;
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
  EXPECT_EQ(read.status().cause(), Cause::kMissing);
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

// Nothing is ever opened through a link, and a file to change has one name
// only: whatever the link leads to (or would make) is left as it was, and the
// refusal says why.
TEST_F(PosixFilesTest, LinksAndSecondNamesAreRefused) {
  fs::create_directory("elsewhere");
  Store("elsewhere/.profile", "echo hello\n");
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* reason;
    Cause cause;
  };
  const Case cases[] = {
      {"link to a file", [] { fs::create_symlink("elsewhere/.profile", "ASSIGN.REC"); },
       "it is a link to another file", Cause::kSymbolicLink},
      {"dangling link", [] { fs::create_symlink("elsewhere/made", "ASSIGN.REC"); },
       "it is a link to another file", Cause::kSymbolicLink},
      {"hard link", [] { fs::create_hard_link("elsewhere/.profile", "ASSIGN.REC"); },
       "it is linked to another name", Cause::kHardLink},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove("ASSIGN.REC");
    c.make();
    auto opened = files_.Open("ASSIGN.REC", 20);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.status().message(), std::string("Cannot open ASSIGN.REC: ") + c.reason);
    EXPECT_EQ(opened.status().cause(), c.cause);
    auto own = files_.ReadOwnFile("ASSIGN.REC", 100);
    ASSERT_FALSE(own.ok());
    EXPECT_EQ(own.status().cause(), c.cause);
    EXPECT_EQ(Contents("elsewhere/.profile").size(), 11u);
    EXPECT_FALSE(fs::exists("elsewhere/made"));
  }
  // A file made afresh replaces the link, and leaves nothing else behind.
  const std::vector<std::uint8_t> kept = Pattern(20, 'K');
  ASSERT_TRUE(files_.Replace("ASSIGN.REC", kept).ok());
  EXPECT_FALSE(fs::is_symlink("ASSIGN.REC"));
  EXPECT_EQ(Contents("ASSIGN.REC"), kept);
  EXPECT_EQ(Contents("elsewhere/.profile").size(), 11u);
  int names = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(".")) {
    ++names;
  }
  EXPECT_EQ(names, 2);  // ASSIGN.REC and elsewhere
}

// In a folder with the set-group-ID bit every file made is the group's to
// read and write, whatever the umask; anywhere else it is the owner's alone.
TEST_F(PosixFilesTest, FilesMadeInASharedFolderAreTheGroups) {
  const mode_t old_mask = ::umask(022);
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "own");
    const fs::path place = folder_ / (shared ? "shared" : "own");
    fs::create_directory(place);
    ASSERT_EQ(::chmod(place.c_str(), shared ? 02770 : 0700), 0);
    fs::current_path(place);
    PosixFiles files;
    ASSERT_TRUE(files.Open("ASSIGN.REC", 1037).ok());
    ASSERT_TRUE(files.Replace("ASSIGN.UND", Pattern(20, 'U')).ok());
    for (const char* name : {"ASSIGN.REC", "ASSIGN.UND"}) {
      struct stat info {};
      ASSERT_EQ(::stat(name, &info), 0);
      EXPECT_EQ(testing::ModeOf(info), testing::Mode(shared ? 0660 : 0600)) << name;
    }
    EXPECT_TRUE(files.notices().Take().empty());
  }
  ::umask(old_mask);
}

// A memory stick's FAT keeps no owners, permissions or links: every file
// shows the owner and mode it was mounted with. Nothing there is refused for
// them, nothing is narrowed and nothing is said.
TEST_F(PosixFilesTest, AMediumWithoutOwnersIsUsedAsItIs) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "mounting a FAT image needs root";
  }
  if (std::system("command -v mkfs.vfat >/dev/null") != 0) {
    GTEST_SKIP() << "mkfs.vfat (dosfstools) is not installed";
  }
  fs::create_directory("stick");
  ASSERT_EQ(std::system("truncate -s 4M stick.img && mkfs.vfat stick.img >/dev/null"), 0);
  // Every file the other user's and open to all, as a stick mounted for
  // someone else shows them.
  if (std::system("mount -o loop,uid=65534,gid=65534,umask=000 stick.img stick 2>/dev/null") != 0) {
    GTEST_SKIP() << "a FAT image cannot be mounted here (no loop device or no vfat)";
  }
  struct Unmounted {
    ~Unmounted() {
      std::error_code ignored;
      fs::current_path(folder, ignored);
      (void)std::system("umount stick");
    }
    fs::path folder;
  } unmounted{folder_};
  fs::current_path(folder_ / "stick");
  PosixFiles files;
  for (int pass = 0; pass < 2; ++pass) {  // made, then found
    auto opened = files.Open("ASSIGN.REC", 1037);
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    const auto sheet = Pattern(1037, static_cast<std::uint8_t>('A' + pass));
    ASSERT_TRUE(opened.value()->Write(1, 0, sheet).ok());
    ASSERT_TRUE(opened.value()->Sync().ok());
    EXPECT_EQ(Contents("ASSIGN.REC"), sheet);
  }
  const std::vector<std::uint8_t> kept = Pattern(20, 'K');
  ASSERT_TRUE(files.Replace("ASSIGN.UND", kept).ok());
  auto read = files.ReadOwnFile("ASSIGN.UND", 100);
  ASSERT_TRUE(read.ok()) << read.status().message();
  EXPECT_EQ(read.value(), kept);
  EXPECT_TRUE(files.notices().Take().empty());
}

}  // namespace
}  // namespace klas
