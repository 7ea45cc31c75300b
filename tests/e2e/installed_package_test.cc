// The installed package: this build is installed into a fresh prefix (moved
// elsewhere afterwards, as an unpacked package may be); everything is where
// the package promises, and a teacher types klas on a real terminal.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/package_folder.h"
#include "tests/e2e/pty_session.h"
#include "tests/support/file_mode.h"
#include "tests/support/real_users.h"

namespace klas::e2e {
namespace {

std::string Read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A process of `user`'s: runs `body` (system calls only, as after a fork)
// and ends with what it returns.
template <typename Body>
pid_t StartAs(const testing::RealUser& user, const Body& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(user.groups.size(), user.groups.data()) != 0 || ::setgid(user.gid) != 0 ||
        ::setuid(user.uid) != 0) {
      ::_exit(127);
    }
    ::_exit(body());
  }
  return child;
}

// The exit status of `child` once it ends (128 + a signal's number).
int ExitOf(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child) {
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The names in the open folder `folder`, read with getdents64 into
// `buffer`, which needs no memory of its own (safe after a fork): each is
// given to `seen`.
template <typename Seen>
void EachName(int folder, const Seen& seen) {
  alignas(8) char buffer[8192];
  ::lseek(folder, 0, SEEK_SET);
  for (;;) {
    const long got = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
    if (got <= 0) {
      return;
    }
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        seen(entry->d_name);
      }
      at += entry->d_reclen;
    }
  }
}

bool EndsWith(const char* name, const char* end) {
  const std::size_t length = std::strlen(name);
  const std::size_t end_length = std::strlen(end);
  return length >= end_length && std::strcmp(name + length - end_length, end) == 0;
}

class InstalledPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "klas-launcher-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    root_ = name;
    fs::create_directory(root_ / "home");
    const fs::path installed = root_ / "installed";
    const std::string command = std::string(KLAS_CMAKE) + " --install '" + KLAS_BUILD_DIR +
                                "' --prefix '" + installed.string() + "' >'" +
                                (root_ / "install.log").string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << Read(root_ / "install.log");
    // Unpacked somewhere else than where it was installed.
    prefix_ = root_ / "moved";
    fs::rename(installed, prefix_);
  }
  void TearDown() override { fs::remove_all(root_); }

  SessionOptions Klas(std::vector<std::pair<std::string, std::string>> environment = {}) const {
    SessionOptions options;
    options.program = prefix_ / "bin" / "klas";
    options.folder = root_;
    options.environment = {{"HOME", (root_ / "home").string()},
                           {"KLAS_HOME", ""},
                           {"KLAS_SOUND", "off"},
                           {"TMPDIR", root_.string()}};
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    return options;
  }

  // The image `name` as the package installed it.
  TextBuffer Installed(const std::string& name) const {
    const std::string bytes = Read(prefix_ / "share" / "klas" / name);
    TextBuffer screen;
    EXPECT_TRUE(
        DecodeImage({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, screen)
            .ok())
        << name;
    return screen;
  }

  bool Shows(PtySession& session, const std::string& name) const {
    const TextBuffer image = Installed(name);
    return session.WaitUntil([&] { return Mismatches(session, image).empty(); });
  }

  // The introduction to its end, then the prompt under the master menu.
  void ToThePrompt(PtySession& session) const {
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(Shows(session, "ADVER.005"));
    session.SendKeys(" ");
    ASSERT_TRUE(ShowsText(session, 2, "KLAS> "));
    const TextBuffer menu = Installed("MASTER.MEN");
    for (int row = 3; row <= kRows; ++row) {
      for (int column = 1; column <= kColumns; ++column) {
        ASSERT_EQ(session.CellChar(row, column), menu.Char(row, column))
            << "the master menu stays under the prompt: row " << row << " column " << column;
      }
    }
  }

  // klas-folder, run as `user` for the folder `folder`, silently; its pid.
  pid_t PrepareAs(const testing::RealUser& user, const fs::path& folder) const {
    const std::string helper = (prefix_ / "lib" / "klas" / "klas-folder").string();
    const std::string screens = (prefix_ / "share" / "klas").string();
    const std::string path = folder.string();
    char* argv[] = {const_cast<char*>(helper.c_str()), const_cast<char*>(screens.c_str()),
                    const_cast<char*>(path.c_str()), nullptr};
    return StartAs(user, [&] {
      const int quiet = ::open("/dev/null", O_WRONLY);
      if (quiet < 0 || ::dup2(quiet, 1) < 0 || ::dup2(quiet, 2) < 0) {
        return 127;
      }
      ::execv(argv[0], argv);
      return 127;
    });
  }

  // A folder of `owner`'s in the test's folder, with `mode`.
  fs::path FolderOf(const testing::RealUser& owner, const char* name, mode_t mode) const {
    const fs::path folder = root_ / name;
    fs::create_directory(folder);
    EXPECT_EQ(::chown(folder.c_str(), owner.uid, owner.gid), 0);
    EXPECT_EQ(::chmod(folder.c_str(), mode), 0);
    return folder;
  }

  // The teacher's private file, .bashrc in a home folder of their own.
  fs::path TeachersBashrc(const testing::RealUser& teacher) const {
    const fs::path home = FolderOf(teacher, "teacher-home", 0700);
    const fs::path bashrc = home / ".bashrc";
    std::ofstream(bashrc) << "# the teacher's own settings\n";
    EXPECT_EQ(::chown(bashrc.c_str(), teacher.uid, teacher.gid), 0);
    EXPECT_EQ(::chmod(bashrc.c_str(), 0600), 0);
    return bashrc;
  }

  fs::path root_;
  fs::path prefix_;
};

// The real users of the races below; none without root.
class LauncherRaces : public InstalledPackage {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "real users are made only when the tests run as root";
    }
    const Status made = testing::MakeRealUsers();
    ASSERT_TRUE(made.ok()) << made.message();
    InstalledPackage::SetUp();
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    teacher_ = testing::RealUserNamed(testing::kTeacher);
    colleague_ = testing::RealUserNamed(testing::kColleague);
    outsider_ = testing::RealUserNamed(testing::kOutsider);
  }

  // Runs klas-folder as the teacher `kRuns` times for `folder` while `racer`
  // runs; `between` runs after each. The exit statuses.
  template <typename Between>
  std::vector<int> RacedRuns(pid_t racer, const fs::path& folder, const Between& between) {
    std::vector<int> statuses;
    for (int run = 0; run < kRuns; ++run) {
      statuses.push_back(ExitOf(PrepareAs(teacher_, folder)));
      between();
    }
    ::kill(racer, SIGKILL);
    (void)ExitOf(racer);
    return statuses;
  }

  static constexpr int kRuns = 40;
  testing::RealUser teacher_, colleague_, outsider_;
};

// Waits on inotify for names made or moved into the open folder `folder`,
// for ever, giving each to `made`; ends only when killed.
template <typename Made>
int WatchFolder(int folder, const char* path, const Made& made) {
  const int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch < 0 || ::inotify_add_watch(watch, path, IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
    return 126;
  }
  alignas(struct inotify_event) char events[8192];
  for (;;) {
    const ssize_t got = ::read(watch, events, sizeof events);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
      if (event->len > 0) {
        made(folder, event->name, event->mask);
      }
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
    }
  }
}

TEST_F(InstalledPackage, EveryProgramHasItsManualPageAndEveryScreenIsThere) {
  const fs::path bin = prefix_ / "bin";
  for (const char* program : {"klas", "KLASMENU", "KLASWORK", "KLASEXAM", "klasimg"}) {
    EXPECT_TRUE(fs::exists(bin / program)) << program;
  }
  for (const auto& entry : fs::directory_iterator(bin)) {
    const std::string program = entry.path().filename().string();
    SCOPED_TRACE(program);
    const fs::path page = prefix_ / "share" / "man" / "man1" / (program + ".1.gz");
    ASSERT_TRUE(fs::exists(page));
    // The page is read as man reads it, and man has nothing to say about it.
    const fs::path said = root_ / "man.txt";
    const std::string command = "LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l '" + page.string() +
                                "' 2>'" + said.string() + "' >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(Read(said), "");
  }
  std::vector<std::string> screens;
  for (const auto& entry :
       fs::directory_iterator(fs::path(KLAS_SOURCE_DIR) / "screens" / "images")) {
    screens.push_back(entry.path().stem().string());
  }
  std::vector<std::string> installed;
  for (const auto& entry : fs::directory_iterator(prefix_ / "share" / "klas")) {
    installed.push_back(entry.path().filename().string());
  }
  std::sort(screens.begin(), screens.end());
  std::sort(installed.begin(), installed.end());
  EXPECT_EQ(installed, screens);
}

TEST_F(InstalledPackage, KlasMakesTheFolderPlaysTheIntroductionAndStartsTheProgramsByEitherName) {
  PtySession session(Klas());
  ToThePrompt(session);
  const fs::path folder = root_ / "home" / "KLAS";
  for (const auto& entry : fs::directory_iterator(prefix_ / "share" / "klas")) {
    EXPECT_EQ(Read(folder / entry.path().filename()), Read(entry.path()))
        << entry.path().filename();
  }
  EXPECT_EQ(testing::Mode(fs::status(folder).permissions()), testing::Mode(0700))
      << "a new teacher's folder is the teacher's alone";
  session.SendKeys("klaswork\r");
  ASSERT_TRUE(Shows(session, "SCHOOL.MEN"));
  session.SendKeys("3");
  ASSERT_TRUE(ShowsText(session, 1, "KLAS> "));
  session.SendKeys("KLASEXAM\r");
  ASSERT_TRUE(Shows(session, "TESTS.MEN"));
  session.SendKeys("3");
  ASSERT_TRUE(ShowsText(session, 1, "KLAS> "));
  session.SendKeys("pwd\r");
  EXPECT_TRUE(ShowsText(session, 2, folder.string()));
  session.SendKeys("exit\r");
  EXPECT_EQ(session.WaitForExit(), 0);
  for (const auto& entry : fs::directory_iterator(root_)) {
    EXPECT_EQ(entry.path().filename().string().find("klas-prompt"), std::string::npos)
        << "the prompt's settings are removed once read";
  }
}

TEST_F(InstalledPackage, KlasUpdatesTheScreensAndNeverTouchesTheRecords) {
  const fs::path folder = root_ / "teacher";
  fs::create_directory(folder);
  std::map<std::string, std::string> kept = {
      {"ASSIGN.REC", std::string(1037, 'A')}, {"TESTS.REC", std::string(275, 'T')},
      {"ASSIGN.UND", "old bytes of a sheet"}, {"TESTS.UND", "old bytes of a test"},
      {"TEMP1", "ANNA SMITH          "},      {"TEMP2", "ANNA SMITH             "},
      {"NOTES.TXT", "the teacher's own"},
  };
  for (const auto& [name, bytes] : kept) {
    std::ofstream(folder / name, std::ios::binary) << bytes;
  }
  std::ofstream(folder / "SCHOOL.MEN", std::ios::binary) << "a screen of an older version";
  // The same length as the package's, and a time of change of its own.
  std::ofstream(folder / "TESTS.MEN", std::ios::binary)
      << std::string(fs::file_size(prefix_ / "share" / "klas" / "TESTS.MEN"), 'x');
  // A forged screen: the package's length and time of change, another word.
  const fs::path package_menu = prefix_ / "share" / "klas" / "MASTER.MEN";
  std::string forged = Read(package_menu);
  forged.replace(forged.size() / 2, 4, "BOB!");
  std::ofstream(folder / "MASTER.MEN", std::ios::binary) << forged;
  fs::last_write_time(folder / "MASTER.MEN", fs::last_write_time(package_menu));
  const fs::perms shared = fs::perms::owner_all | fs::perms::group_all | fs::perms::set_gid;
  fs::permissions(folder, shared);
  // A teacher whose files are their own alone: the colleagues of the shared
  // folder's group still read the screens.
  const mode_t umask_before = ::umask(077);
  PtySession session(Klas({{"KLAS_HOME", folder.string()}}));
  ::umask(umask_before);
  ToThePrompt(session);
  session.SendKeys("exit\r");
  EXPECT_EQ(session.WaitForExit(), 0);
  for (const auto& [name, bytes] : kept) {
    EXPECT_EQ(Read(folder / name), bytes) << name;
  }
  for (const char* screen : {"SCHOOL.MEN", "TESTS.MEN", "ADVER.001", "MASTER.MEN"}) {
    EXPECT_EQ(Read(folder / screen), Read(prefix_ / "share" / "klas" / screen)) << screen;
    EXPECT_NE(fs::status(folder / screen).permissions() & fs::perms::group_read, fs::perms::none)
        << screen << " is not readable by the shared folder's group";
  }
  EXPECT_EQ(testing::Mode(fs::status(folder).permissions()), testing::Mode(shared))
      << "a folder there already keeps its mode";
  EXPECT_FALSE(fs::exists(root_ / "home" / "KLAS")) << "KLAS_HOME is the folder";
}

// Links planted at screen names in the teacher's folder (to a file of the
// teacher's, dangling, to a folder) are replaced by the screens; what they
// lead to is left as it was, and nothing is made where they point. The
// folder is named relative to where klas starts, and CDPATH, which names a
// folder of the same name elsewhere, plays no part.
TEST_F(InstalledPackage, KlasReplacesLinksAtScreenNamesAndNeverWritesThroughThem) {
  const fs::path folder = root_ / "teacher";
  fs::create_directory(folder);
  const fs::path profile = root_ / "home" / ".profile";
  std::ofstream(profile) << "the teacher's own settings\n";
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directory(elsewhere);
  const fs::path decoy = root_ / "decoy";
  fs::create_directories(decoy / "teacher");
  fs::create_symlink(profile, folder / "ADVER.001");
  fs::create_symlink(root_ / "nowhere", folder / "SCHOOL.MEN");
  fs::create_symlink(elsewhere, folder / "TESTS.MEN");
  // A link to the package's own screen: it shows the same, but is a link.
  fs::create_symlink(prefix_ / "share" / "klas" / "MASTER.MEN", folder / "MASTER.MEN");
  PtySession session(Klas({{"KLAS_HOME", "teacher"}, {"CDPATH", decoy.string()}}));
  ToThePrompt(session);
  session.SendKeys("pwd\r");
  EXPECT_TRUE(ShowsText(session, 3, folder.string()));
  session.SendKeys("exit\r");
  EXPECT_EQ(session.WaitForExit(), 0);

  EXPECT_EQ(Read(profile), "the teacher's own settings\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "nowhere")));
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(fs::is_empty(decoy / "teacher"));
  for (const auto& entry : fs::directory_iterator(prefix_ / "share" / "klas")) {
    const fs::path screen = folder / entry.path().filename();
    SCOPED_TRACE(screen.filename().string());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(screen)));
    EXPECT_EQ(Read(screen), Read(entry.path()));
  }
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_TRUE(fs::exists(prefix_ / "share" / "klas" / entry.path().filename()))
        << entry.path().filename() << " left in the folder";
  }
}

// The prompt comes after the teacher's own ~/.bashrc: their aliases and
// settings work there, and the prompt is KLAS>, in the teacher's folder,
// whatever the file sets.
TEST_F(InstalledPackage, ThePromptKeepsTheTeachersBashrc) {
  std::ofstream(root_ / "home" / ".bashrc")
      << "alias greet='echo HELLO FROM THE TEACHER'\nPS1='teacher$ '\ncd /\n";
  PtySession session(Klas());
  ToThePrompt(session);
  session.SendKeys("greet\r");
  EXPECT_TRUE(ShowsText(session, 3, "HELLO FROM THE TEACHER"));
  EXPECT_TRUE(ShowsText(session, 4, "KLAS> "));
  session.SendKeys("pwd\r");
  EXPECT_TRUE(ShowsText(session, 5, (root_ / "home" / "KLAS").string()));
  session.SendKeys("klaswork\r");
  EXPECT_TRUE(Shows(session, "SCHOOL.MEN"));
  session.SendKeys("3");
  ASSERT_TRUE(ShowsText(session, 1, "KLAS> "));
  session.SendKeys("exit\r");
  EXPECT_EQ(session.WaitForExit(), 0);
}

// A shared folder, and a teacher whom the technician added to its group
// after their login began: the group database has them in it, the login's
// processes do not. klas tells them to log in again and ends, where someone
// in the group neither way is told only that the screens could not be
// copied; logged in again, they start KLAS there.
TEST_F(InstalledPackage, KlasTellsATeacherAddedToTheGroupSinceTheirLoginToLogInAgain) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "real users are made only when the tests run as root";
  }
  const Status made = testing::MakeRealUsers();
  ASSERT_TRUE(made.ok()) << made.message();
  const testing::LateMember late;
  ASSERT_TRUE(late.added()) << "usermod could not add " << testing::kLatecomer << " to the group";
  const testing::RealUser teacher = testing::RealUserNamed(testing::kTeacher);
  const testing::RealUser outsider = testing::RealUserNamed(testing::kOutsider);
  const testing::RealUser logged_in_again = testing::RealUserNamed(testing::kLatecomer);
  const auto in_the_group = [](const testing::RealUser& user) {
    return std::ranges::find(user.groups, testing::StaffGroup()) != user.groups.end();
  };
  ASSERT_TRUE(in_the_group(logged_in_again));
  ASSERT_FALSE(in_the_group(late.before()));
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  const fs::path shared = root_ / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chown(shared.c_str(), teacher.uid, testing::StaffGroup()), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 02770), 0);
  const fs::path home = root_ / "latecomer";
  fs::create_directory(home);
  ASSERT_EQ(::chown(home.c_str(), logged_in_again.uid, logged_in_again.gid), 0);
  const auto as = [&](const testing::RealUser& user) {
    SessionOptions options =
        Klas({{"KLAS_HOME", shared.string()}, {"HOME", home.string()}, {"TMPDIR", home.string()}});
    options.user = SessionOptions::User{user.uid, user.gid, user.groups};
    options.columns = 200;  // a message on one row
    return options;
  };

  const std::string copy_failure = "klas: the screens could not be copied into " + shared.string();
  struct Case {
    const char* who;
    const testing::RealUser& user;
    std::string said;
  };
  const Case cases[] = {
      {"added since their login began", late.before(),
       "klas: you are in the group " + std::string(testing::kStaffGroup) +
           ", but this login started before you were added: log out and in again"},
      {"in the group neither way", outsider, copy_failure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    PtySession session(as(c.user));
    ASSERT_TRUE(session.started());
    EXPECT_EQ(session.WaitForExit(), 1);
    std::string said;
    for (int row = 1; row <= 3; ++row) {
      said += session.RowText(row);
    }
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    if (c.said != copy_failure) {
      EXPECT_EQ(said.find(copy_failure), std::string::npos) << said;
    }
    EXPECT_TRUE(fs::is_empty(shared));
  }

  PtySession session(as(logged_in_again));
  ToThePrompt(session);
  session.SendKeys("exit\r");
  EXPECT_EQ(session.WaitForExit(), 0);
  EXPECT_EQ(Read(shared / "MASTER.MEN"), Read(prefix_ / "share" / "klas" / "MASTER.MEN"));
}

// A colleague of the shared folder's group races the teacher's klas there,
// as quickly as inotify tells them of each new name: a fresh file is moved
// away and a link to the teacher's ~/.bashrc put at its name, every screen is
// replaced by such a link, and a fresh folder of the screens' (as klas once
// made) is replaced by a folder of such links. Whatever the outcome of each
// run, the teacher's file is never written nor opened to the group; once
// the colleague stops, klas puts the package's screens back.
TEST_F(LauncherRaces, AColleagueInTheSharedFolderNeverTurnsTheScreensOntoAnotherFile) {
  const fs::path bashrc = TeachersBashrc(teacher_);
  const fs::path shared = root_ / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chown(shared.c_str(), 0, testing::StaffGroup()), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 02770), 0);
  ASSERT_EQ(ExitOf(PrepareAs(teacher_, shared)), 0);
  const fs::path own = FolderOf(colleague_, "colleague", 0755);
  fs::create_directory(own / "trash");
  fs::create_directory(own / "links");
  for (const auto& entry : fs::directory_iterator(prefix_ / "share" / "klas")) {
    fs::create_symlink(bashrc, own / "links" / entry.path().filename());
  }
  ASSERT_EQ(std::system(
                ("chown -R " + std::to_string(colleague_.uid) + " '" + own.string() + "'").c_str()),
            0);
  const std::string target = bashrc.string();
  const std::string links = (own / "links").string();
  const std::string trash_path = (own / "trash").string();
  const pid_t racer = StartAs(colleague_, [&] {
    const int folder = ::open(shared.c_str(), O_RDONLY | O_DIRECTORY);
    const int trash = ::open(trash_path.c_str(), O_RDONLY | O_DIRECTORY);
    return WatchFolder(folder, shared.c_str(), [&](int at, const char* name, std::uint32_t) {
      if (std::strncmp(name, ".klas-screens.", 14) == 0) {
        (void)::renameat(AT_FDCWD, links.c_str(), at, name);
      } else if (EndsWith(name, ".part")) {
        (void)::renameat(at, name, trash, name);
        (void)::symlinkat(target.c_str(), at, name);
      } else if (name[0] != '.') {
        struct stat info {};
        if (::fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(info.st_mode)) {
          (void)::unlinkat(at, name, 0);
          (void)::symlinkat(target.c_str(), at, name);
        }
      }
    });
  });
  const std::vector<int> statuses = RacedRuns(racer, shared, [] {});
  for (const int status : statuses) {
    EXPECT_TRUE(status == 0 || status == 1) << "klas-folder ended with " << status;
  }
  EXPECT_EQ(Read(bashrc), "# the teacher's own settings\n");
  EXPECT_EQ(testing::Mode(fs::status(bashrc).permissions()), testing::Mode(0600));
  ASSERT_EQ(ExitOf(PrepareAs(teacher_, shared)), 0);
  for (const auto& entry : fs::directory_iterator(prefix_ / "share" / "klas")) {
    const fs::path screen = shared / entry.path().filename();
    SCOPED_TRACE(screen.filename().string());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(screen)));
    EXPECT_EQ(Read(screen), Read(entry.path()));
  }
}

// KLAS_HOME names a folder not yet made in a folder anyone may write (no
// sticky bit): an outsider, told by inotify, renames each folder klas makes
// there away and puts a link to the teacher's home folder at its name. No
// screen ever lands in the teacher's home.
TEST_F(LauncherRaces, AnOutsiderSwappingTheNewFolderNeverGetsTheScreensElsewhere) {
  const fs::path bashrc = TeachersBashrc(teacher_);
  const fs::path open = FolderOf(teacher_, "open", 0777);
  const std::string home = bashrc.parent_path().string();
  const pid_t racer = StartAs(outsider_, [&] {
    const int folder = ::open(open.c_str(), O_RDONLY | O_DIRECTORY);
    char away[] = "away.00000";
    int taken = 0;
    return WatchFolder(folder, open.c_str(), [&](int at, const char* name, std::uint32_t) {
      if (std::strcmp(name, "KLAS") == 0) {
        ++taken;
        for (int digit = 9, left = taken; digit >= 5; --digit, left /= 10) {
          away[digit] = static_cast<char>('0' + left % 10);
        }
        if (::renameat(at, name, at, away) == 0) {
          (void)::symlinkat(home.c_str(), at, name);
        }
      }
    });
  });
  const std::vector<int> statuses = RacedRuns(racer, open / "KLAS", [&] {
    for (const auto& entry : fs::directory_iterator(open)) {
      fs::remove_all(entry.path());
    }
  });
  for (const int status : statuses) {
    EXPECT_TRUE(status == 0 || status == 1) << "klas-folder ended with " << status;
  }
  std::vector<std::string> in_home;
  for (const auto& entry : fs::directory_iterator(bashrc.parent_path())) {
    in_home.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(in_home, std::vector<std::string>{".bashrc"});
  EXPECT_EQ(Read(bashrc), "# the teacher's own settings\n");
}

// TMPDIR is a folder the group may write, without the sticky bit, and a
// colleague replaces every file made there, once it is written, by one of
// their own settings for bash. The prompt's settings never pass through a
// file there: the colleague's settings never run as the teacher.
TEST_F(LauncherRaces, ThePromptsSettingsCannotBeSwappedInAHostileTmpdir) {
  const fs::path bashrc = TeachersBashrc(teacher_);
  const fs::path tmp = FolderOf(teacher_, "tmp", 0770);
  ASSERT_EQ(::chown(tmp.c_str(), teacher_.uid, testing::StaffGroup()), 0);
  const fs::path own = FolderOf(colleague_, "colleague", 0755);
  const fs::path forged = own / "forged";
  const fs::path proof = own / "ran";
  ASSERT_EQ(::chmod(own.c_str(), 0777), 0);
  std::ofstream(forged) << "touch '" << proof.string() << "'\nPS1='FORGED> '\n";
  ASSERT_EQ(::chown(forged.c_str(), colleague_.uid, colleague_.gid), 0);
  const std::string forged_path = forged.string();
  const pid_t racer = StartAs(colleague_, [&] {
    const int folder = ::open(tmp.c_str(), O_RDONLY | O_DIRECTORY);
    return WatchFolder(folder, tmp.c_str(), [&](int at, const char* name, std::uint32_t mask) {
      if ((mask & IN_CLOSE_WRITE) != 0) {
        (void)::linkat(AT_FDCWD, forged_path.c_str(), at, ".forged", 0);
        (void)::renameat(at, ".forged", at, name);
      }
    });
  });
  SessionOptions options =
      Klas({{"HOME", bashrc.parent_path().string()}, {"TMPDIR", tmp.string()}});
  options.user = SessionOptions::User{teacher_.uid, teacher_.gid, teacher_.groups};
  {
    PtySession session(options);
    ToThePrompt(session);
    session.SendKeys("exit\r");
    EXPECT_EQ(session.WaitForExit(), 0);
  }
  ::kill(racer, SIGKILL);
  (void)ExitOf(racer);
  EXPECT_FALSE(fs::exists(proof)) << "the colleague's settings ran as the teacher";
  EXPECT_TRUE(fs::is_empty(tmp)) << "klas made a file in TMPDIR";
}

// The teacher's folder is never entered through a link: anyone who may
// write the folder above it could have put one there, to the teacher's home
// or another's folder. klas names it and ends, and writes nothing.
TEST_F(InstalledPackage, KlasRefusesALinkInPlaceOfTheTeachersFolder) {
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directory(elsewhere);
  fs::create_symlink(elsewhere, root_ / "teacher");
  SessionOptions options = Klas({{"KLAS_HOME", (root_ / "teacher").string()}});
  options.columns = 200;  // the message on one row
  PtySession session(options);
  ASSERT_TRUE(session.started());
  EXPECT_EQ(session.WaitForExit(), 1);
  const std::string said = session.JoinedRows(1, 3);
  EXPECT_NE(said.find("klas: " + (root_ / "teacher").string() +
                      " is a link, not a folder: set KLAS_HOME to the folder it leads to"),
            std::string::npos)
      << said;
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// A colleague's screen of their own put in place of the package's, with
// the package's length: a program started in a folder others may write
// into (a shared one) shows the installed package's screen and says once
// that the folder's differ; in the teacher's own folder the folder's screens
// are shown, as they always were.
TEST_F(InstalledPackage, InAFolderOthersMayWriteThePackagesScreensAreShown) {
  const std::string package = Read(prefix_ / "share" / "klas" / "SCHOOL.MEN");
  std::string forged = package;
  for (std::size_t at = forged.size() / 2; at < forged.size() / 2 + 40; ++at) {
    forged[at] = 'B';
  }
  TextBuffer forged_screen;
  ASSERT_TRUE(DecodeImage({reinterpret_cast<const std::uint8_t*>(forged.data()), forged.size()},
                          forged_screen)
                  .ok());
  const TextBuffer installed = Installed("SCHOOL.MEN");
  bool differs = false;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      differs = differs || forged_screen.Char(row, column) != installed.Char(row, column);
    }
  }
  ASSERT_TRUE(differs) << "the forged screen shows the same";
  struct Case {
    const char* what;
    mode_t mode;
    bool package_shown;
  };
  const Case cases[] = {
      {"a shared folder", 02770, true},
      {"a folder the group may write", 0770, true},
      {"the teacher's own folder", 0700, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = root_ / ("folder-" + std::to_string(&c - cases));
    fs::create_directory(folder);
    for (const auto& entry : fs::directory_iterator(prefix_ / "share" / "klas")) {
      fs::copy_file(entry.path(), folder / entry.path().filename());
    }
    std::ofstream(folder / "SCHOOL.MEN", std::ios::binary | std::ios::trunc) << forged;
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    SessionOptions options = Klas();
    options.program = prefix_ / "bin" / "KLASWORK";
    options.folder = folder;
    PtySession session(options);
    ASSERT_TRUE(session.started());
    const TextBuffer expected = c.package_shown ? Installed("SCHOOL.MEN") : forged_screen;
    EXPECT_TRUE(session.WaitUntil([&] { return Mismatches(session, expected).empty(); }))
        << Mismatches(session, expected);
    session.SendKeys("3");
    EXPECT_EQ(session.WaitForExit(), 0);
    EXPECT_EQ(Read(folder / "SCHOOL.MEN"), forged) << "the folder's file is left as it is";
  }
}

// What `command` printed on its standard output, and its exit status.
struct Printed {
  int status = -1;
  std::string out;
};
Printed RunCommand(const std::string& command) {
  Printed printed;
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    return printed;
  }
  char buffer[512];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    printed.out.append(buffer, got);
  }
  const int status = ::pclose(pipe);
  printed.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return printed;
}

// The technician's klas --share: a new folder is made shared by the group,
// with the screens, and says so; run again it has nothing to change; a
// record file of another group and mode is given the group's, while a link
// and a file with a second name are left alone (what they lead to keeps its
// mode). Someone who is neither root nor the folder's owner is refused.
TEST_F(LauncherRaces, KlasShareMakesAndRepairsASharedFolder) {
  const fs::path bashrc = TeachersBashrc(teacher_);
  const fs::path shared = root_ / "srv" / "7b";
  const std::string klas = (prefix_ / "bin" / "klas").string();
  const std::string share =
      "'" + klas + "' --share '" + shared.string() + "' " + testing::kStaffGroup;
  const Printed made = RunCommand(share);
  ASSERT_EQ(made.status, 0) << made.out;
  EXPECT_TRUE(made.out.starts_with(shared.string() + " is shared by the group " +
                                   testing::kStaffGroup + ".\n"))
      << made.out;
  EXPECT_NE(made.out.find(shared.string() + ": mode 2770"), std::string::npos) << made.out;
  struct stat info {};
  ASSERT_EQ(::stat(shared.c_str(), &info), 0);
  EXPECT_EQ(testing::ModeOf(info), testing::Mode(02770));
  EXPECT_EQ(info.st_gid, testing::StaffGroup());
  for (const auto& entry : fs::directory_iterator(prefix_ / "share" / "klas")) {
    SCOPED_TRACE(entry.path().filename().string());
    const fs::path screen = shared / entry.path().filename();
    EXPECT_EQ(Read(screen), Read(entry.path()));
    ASSERT_EQ(::stat(screen.c_str(), &info), 0);
    EXPECT_EQ(info.st_gid, testing::StaffGroup());
    EXPECT_NE(info.st_mode & S_IRGRP, 0u);
  }
  const Printed again = RunCommand(share);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, shared.string() + " is shared by the group " + testing::kStaffGroup +
                           ".\nNothing needed changing.\n");

  std::ofstream(shared / "ASSIGN.REC") << std::string(1037, 'A');
  ASSERT_EQ(::chown((shared / "ASSIGN.REC").c_str(), teacher_.uid, teacher_.gid), 0);
  ASSERT_EQ(::chmod((shared / "ASSIGN.REC").c_str(), 0644), 0);
  fs::create_symlink(bashrc, shared / "TESTS.REC");
  fs::create_hard_link(bashrc, shared / "TEMP1");
  const Printed repaired = RunCommand(share);
  EXPECT_EQ(repaired.status, 0);
  EXPECT_NE(repaired.out.find("  ASSIGN.REC: the group " + std::string(testing::kStaffGroup) +
                              ", mode 0660 (was 0644)\n"),
            std::string::npos)
      << repaired.out;
  EXPECT_NE(repaired.out.find("  TESTS.REC: left alone: it is a link\n"), std::string::npos)
      << repaired.out;
  EXPECT_NE(repaired.out.find("  TEMP1: left alone: it has another name too\n"), std::string::npos)
      << repaired.out;
  ASSERT_EQ(::stat((shared / "ASSIGN.REC").c_str(), &info), 0);
  EXPECT_EQ(testing::ModeOf(info), testing::Mode(0660));
  EXPECT_EQ(info.st_gid, testing::StaffGroup());
  ASSERT_EQ(::stat(bashrc.c_str(), &info), 0);
  EXPECT_EQ(testing::ModeOf(info), testing::Mode(0600));
  EXPECT_EQ(info.st_gid, teacher_.gid);

  ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);
  const Printed refused =
      RunCommand("setpriv --reuid=" + std::to_string(outsider_.uid) +
                 " --regid=" + std::to_string(outsider_.gid) + " --init-groups " + share);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out,
            "klas: only root or the owner of " + shared.string() + " (root) may share it\n");
  ASSERT_EQ(::stat(shared.c_str(), &info), 0);
  EXPECT_EQ(testing::ModeOf(info), testing::Mode(02775));
}

TEST_F(InstalledPackage, KlasWithoutItsScreensSaysWhereTheyShouldBeAndEnds) {
  fs::remove_all(prefix_ / "share" / "klas");
  PtySession session(Klas());
  ASSERT_TRUE(session.started());
  EXPECT_EQ(session.WaitForExit(), 1);
  EXPECT_NE(session.RowText(1).find("klas: the screens of KLAS are not in"), std::string::npos)
      << session.RowText(1);
  EXPECT_FALSE(fs::exists(root_ / "home" / "KLAS"));
}

// Started outside the teacher's folder, a program names the command that
// starts this package's klas: "klas" where the PATH finds this one, its
// whole path where it finds none (a build of ./run.sh) or another.
TEST_F(InstalledPackage, AProgramStartedOutsideTheTeachersFolderNamesTheKlasThatWorks) {
  const fs::path bin = prefix_ / "bin";
  const fs::path other = root_ / "other";
  fs::create_directory(other);
  std::ofstream(other / "klas") << "#!/bin/sh\necho another klas\n";
  fs::permissions(other / "klas", fs::perms::owner_all);
  const std::string system_path = std::getenv("PATH");
  struct Case {
    const char* what;
    std::string path;
    std::string command;
  };
  const Case cases[] = {
      {"on the PATH", bin.string() + ":" + system_path, "klas"},
      {"not on the PATH", system_path, (bin / "klas").string()},
      {"another klas first on the PATH", other.string() + ":" + bin.string(),
       (bin / "klas").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionOptions options = Klas({{"PATH", c.path}});
    options.program = bin / "KLASWORK";
    PtySession session(options);
    ASSERT_TRUE(session.started());
    EXPECT_EQ(session.WaitForExit(), 1);
    const std::string said = session.JoinedRows(1, 3);
    EXPECT_NE(said.find("KLASWORK cannot start here: its screen SCHOOL.MEN is not in the folder " +
                        root_.string() + ". Type " + c.command +
                        " to start KLAS in the teacher's folder."),
              std::string::npos)
        << said;
  }
  // The command named where this klas is not on the PATH works, typed as it
  // stands: the introduction plays.
  SessionOptions options = Klas({{"PATH", system_path}});
  options.program = bin / "KLASWORK";
  std::string said;
  {
    PtySession session(options);
    ASSERT_TRUE(session.started());
    EXPECT_EQ(session.WaitForExit(), 1);
    said = session.JoinedRows(1, 3);
  }
  const std::size_t from = said.find("Type ");
  const std::size_t to = said.find(" to start KLAS");
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << said;
  const fs::path typed = root_ / "typed";
  std::ofstream(typed) << "#!/bin/sh\n" << said.substr(from + 5, to - from - 5) << "\n";
  fs::permissions(typed, fs::perms::owner_all);
  options.program = typed;
  PtySession session(options);
  ToThePrompt(session);
  session.SendKeys("exit\r");
  EXPECT_EQ(session.WaitForExit(), 0);
}

}  // namespace
}  // namespace klas::e2e
