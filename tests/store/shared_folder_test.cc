// Folders other people may write into, with real users: two teachers of one
// group share a set-group-ID folder, and in it, in a group-writable folder
// that is not set up as shared and in a sticky one, files planted by someone
// else (links, hard links, other users' files, forged undo files) make the
// programs write nowhere they should not. Run as root, the test makes its
// users and group (the same fixed names every run); as anyone else it skips.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "posix/files_posix.h"
#include "store/record_store.h"
#include "store/undo_file.h"
#include "tests/support/real_users.h"
#include "tests/support/same.h"

namespace klas {
namespace {

namespace fs = std::filesystem;

using testing::kColleague;
using testing::kOutsider;
using testing::kTeacher;

constexpr int kLength = 20;  // records of the scratch file's size

const RecordFiles kNames{"ASSIGN.REC", "ASSIGN.UND", kLength, "ASSIGN.LOG", "KLASWORK"};

struct User {
  uid_t uid = 0;
  gid_t gid = 0;
};

User UserNamed(const char* name) {
  const testing::RealUser user = testing::RealUserNamed(name);
  return {user.uid, user.gid};
}

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Put(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Record(char fill) {
  return std::string(kLength, fill);
}

// Runs `body` as the user `name` with their groups, in `folder`, with an
// ordinary umask, and returns what it reports ("!" when it could not become
// the user).
std::string RunAs(const char* name, const fs::path& folder,
                  const std::function<std::string()>& body) {
  int report[2];
  if (::pipe(report) != 0) {
    return "!pipe";
  }
  const User user = UserNamed(name);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    std::string text = "!user";
    if (::initgroups(name, user.gid) == 0 && ::setgid(user.gid) == 0 && ::setuid(user.uid) == 0 &&
        ::chdir(folder.c_str()) == 0) {
      ::umask(022);
      text = body();
    }
    (void)!::write(report[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string text;
  char chunk[512];
  for (ssize_t got; (got = ::read(report[0], chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(report[0]);
  int status = 0;
  (void)::waitpid(child, &status, 0);
  return text;
}

std::string Said(const Status& status) {
  return status.ok() ? "ok" : status.message();
}

std::string Notices(Files& files) {
  std::string told;
  for (const std::string& notice : files.notices().Take()) {
    told += "[" + notice + "]";
  }
  return told;
}

// What a teacher's program does with the folder: a lookup's opening, a new
// record, a change of record 1 and the scratch file's note, each reported.
std::string Work() {
  PosixFiles files;
  std::string said;
  auto opened = OpenRecordFile(files, kNames);
  said += "open: " + Said(opened.status()) + Notices(files) + "\n";
  if (!opened.ok()) {
    return said;
  }
  RecordFile& file = *opened.value();
  {
    auto lock = LockForStoring(files, file, kNames);
    said += "lock: " + Said(lock.status()) + "\n";
    if (lock.ok()) {
      const std::string changed = Record('C');
      said += "change: " +
              Said(ReplaceRecord(
                  files, file, kNames, 1,
                  {reinterpret_cast<const std::uint8_t*>(changed.data()), changed.size()})) +
              "\n";
    }
  }
  auto scratch = files.Open("TEMP1", kLength);
  said += "scratch: " + Said(scratch.status()) + "\n";
  if (scratch.ok()) {
    const std::string name = Record('N');
    said += "note: " +
            Said(scratch.value()->Write(
                1, 0, {reinterpret_cast<const std::uint8_t*>(name.data()), name.size()})) +
            "\n";
  }
  return said;
}

class SharedFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "real users are made only when the tests run as root";
    }
    const Status made = testing::MakeRealUsers();
    ASSERT_TRUE(made.ok()) << made.message();
    std::string pattern = (fs::temp_directory_path() / "klas-shared-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    ASSERT_EQ(::chmod(base_.c_str(), 0755), 0);
    teacher_ = UserNamed(kTeacher);
    colleague_ = UserNamed(kColleague);
    outsider_ = UserNamed(kOutsider);
    group_ = testing::StaffGroup();
    // The teacher's private file, which nothing may reach.
    home_ = base_ / "home";
    fs::create_directory(home_);
    ASSERT_EQ(::chown(home_.c_str(), teacher_.uid, teacher_.gid), 0);
    profile_ = home_ / ".profile";
    Put(profile_, "echo hello\n");
    ASSERT_EQ(::chown(profile_.c_str(), teacher_.uid, teacher_.gid), 0);
    ASSERT_EQ(::chmod(profile_.c_str(), 0600), 0);
  }
  void TearDown() override {
    if (!base_.empty()) {
      std::error_code ignored;
      fs::remove_all(base_, ignored);
    }
  }

  // A folder of the group with `mode`, owned by the teacher (root for a
  // sticky one, as /tmp is).
  fs::path Folder(const std::string& name, mode_t mode) {
    const fs::path folder = base_ / name;
    fs::create_directory(folder);
    const uid_t owner = (mode & S_ISVTX) != 0 ? 0 : teacher_.uid;
    EXPECT_EQ(::chown(folder.c_str(), owner, group_), 0);
    EXPECT_EQ(::chmod(folder.c_str(), mode), 0);
    return folder;
  }

  // A file in `folder` owned by `user` with `mode` and the folder's group.
  void Plant(const fs::path& path, const std::string& bytes, const User& user, mode_t mode) {
    Put(path, bytes);
    EXPECT_EQ(::chown(path.c_str(), user.uid, group_), 0);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
  }

  fs::path base_, home_, profile_;
  User teacher_, colleague_, outsider_;
  gid_t group_ = 0;
};

// Two teachers of one group in a shared folder: each one's files are made
// for the group, whatever their umask, and either changes the other's
// records; a change one of them cut short is put back by the other.
TEST_F(SharedFolders, TwoTeachersShareOneFolder) {
  const fs::path folder = Folder("shared", 02770);
  const std::string first = RunAs(kTeacher, folder, [] {
    PosixFiles files;
    auto opened = OpenRecordFile(files, kNames);
    if (!opened.ok()) {
      return opened.status().message();
    }
    std::vector<std::uint8_t> record(kLength);
    const std::string anna = Record('A');
    auto lock = LockForStoring(files, *opened.value(), kNames);
    if (!lock.ok()) {
      return lock.status().message();
    }
    return Said(WriteNewRecord(files, *opened.value(), kNames, 1,
                               {reinterpret_cast<const std::uint8_t*>(anna.data()), anna.size()}));
  });
  ASSERT_EQ(first, "ok");
  struct stat info {};
  ASSERT_EQ(::stat((folder / "ASSIGN.REC").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0660u);
  EXPECT_EQ(info.st_gid, group_);
  EXPECT_EQ(info.st_uid, teacher_.uid);

  // The colleague finds the record and changes it.
  EXPECT_EQ(RunAs(kColleague, folder, Work),
            "open: ok\nlock: ok\nchange: ok\nscratch: ok\nnote: ok\n");
  EXPECT_EQ(Contents(folder / "ASSIGN.REC"), Record('C'));
  ASSERT_EQ(::stat((folder / "TEMP1").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0660u);
  EXPECT_EQ(info.st_gid, group_);

  // The undo file, made afresh for each change, is the group's too.
  EXPECT_EQ(RunAs(kColleague, folder,
                  [] {
                    PosixFiles files;
                    const std::string bytes = "KEPT";
                    return Said(files.Replace(
                        "ASSIGN.UND",
                        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
                  }),
            "ok");
  ASSERT_EQ(::stat((folder / "ASSIGN.UND").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0660u);
  EXPECT_EQ(info.st_gid, group_);

  // A change of the colleague's cut short: the undo file keeps record 1 as
  // it was, the record holds half of the new one. The teacher's program
  // opening the file puts the old record back.
  const std::string before = Contents(folder / "ASSIGN.REC");
  const std::vector<std::uint8_t> old(before.begin(), before.end());
  const std::vector<std::uint8_t> undo = EncodeUndo(1, old);
  Plant(folder / "ASSIGN.UND", std::string(undo.begin(), undo.end()), colleague_, 0660);
  Put(folder / "ASSIGN.REC", Record('X').substr(0, 7) + before.substr(7));
  EXPECT_EQ(RunAs(kTeacher, folder,
                  [] {
                    PosixFiles files;
                    auto opened = OpenRecordFile(files, kNames);
                    return Said(opened.status()) + Notices(files);
                  }),
            "ok");
  EXPECT_EQ(Contents(folder / "ASSIGN.REC"), before);
  EXPECT_FALSE(fs::exists(folder / "ASSIGN.UND"));
}

// Whose undo file of record 1 the teacher's opening puts back: one the group
// may change, made by a member of the folder's group. An outsider's, though
// group-writable, in a folder anyone may write into, and a colleague's the
// group may not write, are left where they are, and the teacher is told why.
struct UndoOwnerCase {
  const char* what;
  mode_t folder_mode;
  const char* owner;
  mode_t undo_mode;
  bool put_back;
};

constexpr UndoOwnerCase kUndoOwners[] = {
    {"colleague's group-writable undo file", 02770, kColleague, 0660, true},
    {"colleague's undo file without the group's write", 02770, kColleague, 0640, false},
    {"outsider's group-writable undo file in an open shared folder", 03777, kOutsider, 0664, false},
};

TEST_F(SharedFolders, AnUndoFileIsTrustedOnlyFromTheGroup) {
  for (const UndoOwnerCase& c : kUndoOwners) {
    SCOPED_TRACE(c.what);
    const fs::path folder = Folder("undo-" + std::to_string(&c - kUndoOwners), c.folder_mode);
    Plant(folder / "ASSIGN.REC", Record('A') + Record('B'), teacher_, 0660);
    const std::vector<std::uint8_t> undo = EncodeUndo(1, std::vector<std::uint8_t>(kLength, 'F'));
    Plant(folder / "ASSIGN.UND", std::string(undo.begin(), undo.end()), UserNamed(c.owner),
          c.undo_mode);
    const std::string opening = RunAs(kTeacher, folder, [] {
      PosixFiles files;
      auto opened = OpenRecordFile(files, kNames);
      return Said(opened.status()) + Notices(files);
    });
    if (c.put_back) {
      EXPECT_EQ(opening, "ok");
      EXPECT_TRUE(testing::SameRecords(Contents(folder / "ASSIGN.REC"), Record('F') + Record('B'),
                                       kLength));
      EXPECT_FALSE(fs::exists(folder / "ASSIGN.UND"));
    } else {
      EXPECT_EQ(opening, "ok[ ASSIGN.UND left alone, not put back: it belongs to another user.]");
      EXPECT_TRUE(
          testing::SameRecords(Contents(folder / "ASSIGN.REC"), Record('A') + Record('B'), kLength))
          << "the undo file was put back";
      EXPECT_TRUE(fs::exists(folder / "ASSIGN.UND"));
    }
  }
}

// A shared folder with the sticky bit as well: a change of the colleague's
// cut short leaves their undo file, which the teacher's program puts back
// but may not remove. Every store is refused until then, saying whose the
// file is and what takes it away, and row 25 says it once.
TEST_F(SharedFolders, AColleaguesUndoFileInAStickyFolderIsToldWithItsOwner) {
  const fs::path folder = Folder("sticky-shared", 03770);
  Plant(folder / "ASSIGN.REC", Record('A') + Record('B'), teacher_, 0660);
  const std::vector<std::uint8_t> undo = EncodeUndo(1, std::vector<std::uint8_t>(kLength, 'F'));
  Plant(folder / "ASSIGN.UND", std::string(undo.begin(), undo.end()), colleague_, 0660);
  const std::string said = RunAs(kTeacher, folder, [] {
    PosixFiles files;
    std::string told;
    for (int store = 1; store <= 2; ++store) {
      auto opened = OpenForStoring(files, kNames);
      told += Said(opened.status()) + Notices(files) + "\n";
    }
    return told;
  });
  const std::string refused = std::string("Cannot remove ASSIGN.UND: it is ") + kColleague +
                              "'s, and only they may remove it in this folder: their next "
                              "program takes it away, or a technician can";
  EXPECT_EQ(said, refused + "[ ASSIGN.UND is " + kColleague +
                      "'s: their next program or a technician removes it.]\n" + refused + "\n");
  EXPECT_TRUE(
      testing::SameRecords(Contents(folder / "ASSIGN.REC"), Record('F') + Record('B'), kLength));
  EXPECT_TRUE(fs::exists(folder / "ASSIGN.UND"));
  // The colleague's next program takes it away, and the teacher stores again.
  EXPECT_EQ(RunAs(kColleague, folder,
                  [] {
                    PosixFiles files;
                    return Said(OpenForStoring(files, kNames).status());
                  }),
            "ok");
  EXPECT_FALSE(fs::exists(folder / "ASSIGN.UND"));
  EXPECT_EQ(RunAs(kTeacher, folder,
                  [] {
                    PosixFiles files;
                    return Said(OpenForStoring(files, kNames).status());
                  }),
            "ok");
}

// What someone else planted, in each kind of folder others may write into.
enum class Plant {
  kLinkToFile,
  kDanglingLink,
  kHardLink,
  kOtherUsersFile,
  kOtherUsersUndo,
  kUndoOfRecordZero,
  kUndoOfRecord10000,
  kUndoOfLargestNumber,
  kUndoTwoPastTheEnd,
};

struct PlantCase {
  const char* what;
  Plant plant;
  const char* file;  // where it is planted
};

constexpr PlantCase kPlants[] = {
    {"record file linked to the profile", Plant::kLinkToFile, "ASSIGN.REC"},
    {"undo file linked to the profile", Plant::kLinkToFile, "ASSIGN.UND"},
    {"scratch file linked to the profile", Plant::kLinkToFile, "TEMP1"},
    {"record file dangling link", Plant::kDanglingLink, "ASSIGN.REC"},
    {"undo file dangling link", Plant::kDanglingLink, "ASSIGN.UND"},
    {"scratch file dangling link", Plant::kDanglingLink, "TEMP1"},
    {"record file hard link to the profile", Plant::kHardLink, "ASSIGN.REC"},
    {"undo file hard link to the profile", Plant::kHardLink, "ASSIGN.UND"},
    {"scratch file hard link to the profile", Plant::kHardLink, "TEMP1"},
    {"record file of another user", Plant::kOtherUsersFile, "ASSIGN.REC"},
    {"scratch file of another user", Plant::kOtherUsersFile, "TEMP1"},
    {"valid undo file of another user", Plant::kOtherUsersUndo, "ASSIGN.UND"},
    {"undo file of record 0", Plant::kUndoOfRecordZero, "ASSIGN.UND"},
    {"undo file of record 10000", Plant::kUndoOfRecord10000, "ASSIGN.UND"},
    {"undo file of record 2147483647", Plant::kUndoOfLargestNumber, "ASSIGN.UND"},
    {"undo file two past the end", Plant::kUndoTwoPastTheEnd, "ASSIGN.UND"},
};

struct FolderCase {
  const char* what;
  mode_t mode;
  bool shared;
};

constexpr FolderCase kFolders[] = {
    {"shared", 02770, true},
    {"group-writable", 0770, false},
    {"sticky", 01777, false},
};

// The teacher's program never writes through what was planted, and a
// forged undo file changes no record: the profile is as it was, a dangling
// link's target is never made, and the teacher is told why.
TEST_F(SharedFolders, PlantedFilesLeadNowhere) {
  for (const FolderCase& place : kFolders) {
    for (const PlantCase& c : kPlants) {
      SCOPED_TRACE(std::string(place.what) + " folder, " + c.what);
      const fs::path folder =
          Folder(std::string(place.what) + "-" + std::to_string(&c - kPlants), place.mode);
      // The teacher's record file, as their program made it.
      Plant(folder / "ASSIGN.REC", Record('A') + Record('B'), teacher_, place.shared ? 0660 : 0600);
      // The one who plants: the colleague where the group may write, an
      // outsider in the sticky folder.
      const User& planter = place.mode & S_ISVTX ? outsider_ : colleague_;
      const fs::path target = folder / c.file;
      const fs::path made = home_ / "made-by-the-link";
      fs::remove(target);
      const std::vector<std::uint8_t> forged_record(kLength, 'F');
      // An undo file the teacher's own program could have made, but for the
      // record it names; or, of record 1, one the planter made.
      auto Undo = [&](std::int32_t number) {
        const std::vector<std::uint8_t> bytes = EncodeUndo(number, forged_record);
        Plant(target, std::string(bytes.begin(), bytes.end()), number == 1 ? planter : teacher_,
              number == 1 ? 0664 : 0600);
      };
      switch (c.plant) {
        case Plant::kLinkToFile:
          fs::create_symlink(profile_, target);
          break;
        case Plant::kDanglingLink:
          fs::create_symlink(made, target);
          break;
        case Plant::kHardLink:
          fs::create_hard_link(profile_, target);
          break;
        case Plant::kOtherUsersFile:
          Plant(target, Record('O') + Record('P'), planter, 0666);
          break;
        case Plant::kOtherUsersUndo:
          Undo(1);
          break;
        case Plant::kUndoOfRecordZero:
          Undo(0);
          break;
        case Plant::kUndoOfRecord10000:
          Undo(10000);
          break;
        case Plant::kUndoOfLargestNumber:
          Undo(2147483647);
          break;
        case Plant::kUndoTwoPastTheEnd:
          Undo(4);
          break;
      }
      const std::string records = Contents(folder / "ASSIGN.REC");

      // A lookup's opening alone changes no record.
      const std::string opening = RunAs(kTeacher, folder, [] {
        PosixFiles files;
        auto opened = OpenRecordFile(files, kNames);
        return Said(opened.status()) + Notices(files);
      });
      const bool colleagues_undo = place.shared && c.plant == Plant::kOtherUsersUndo;
      if (!colleagues_undo) {
        EXPECT_EQ(Contents(folder / "ASSIGN.REC"), records) << opening;
      } else {
        // A colleague's own undo file of the shared folder is theirs to
        // leave: it is put back, as the teacher's own would be.
        EXPECT_EQ(Contents(folder / "ASSIGN.REC"), Record('F') + Record('B')) << opening;
      }

      // Then a change and the scratch file's note.
      const std::string work = RunAs(kTeacher, folder, Work);
      const std::string said = opening + "\n" + work;
      EXPECT_EQ(Contents(profile_), "echo hello\n") << said;
      EXPECT_FALSE(fs::exists(made)) << said;
      if (c.plant == Plant::kLinkToFile || c.plant == Plant::kDanglingLink) {
        EXPECT_NE(said.find("it is a link to another file"), std::string::npos) << said;
      }
      if (c.plant == Plant::kHardLink) {
        EXPECT_NE(said.find("it is linked to another name"), std::string::npos) << said;
      }
      const bool colleagues_file =
          place.shared && (c.plant == Plant::kOtherUsersFile || c.plant == Plant::kOtherUsersUndo);
      if (!colleagues_file &&
          (c.plant == Plant::kOtherUsersFile || c.plant == Plant::kOtherUsersUndo)) {
        EXPECT_NE(said.find("it belongs to another user"), std::string::npos) << said;
      }
      if (c.plant == Plant::kUndoOfRecord10000 || c.plant == Plant::kUndoOfLargestNumber ||
          c.plant == Plant::kUndoTwoPastTheEnd) {
        EXPECT_NE(said.find("ASSIGN.UND left alone, not put back: it names record"),
                  std::string::npos)
            << said;
      }
      if (std::string(c.file) == "ASSIGN.REC" && !colleagues_file) {
        // Refused: the program stores nothing there.
        EXPECT_EQ(work.rfind("open: Cannot open ASSIGN.REC: ", 0), 0u) << said;
      }
      if (std::string(c.file) == "ASSIGN.UND" && work.find("change: ok") != std::string::npos) {
        // The change took the undo file's name away, and nothing it led to.
        EXPECT_EQ(Contents(folder / "ASSIGN.REC").substr(0, kLength), Record('C')) << said;
        EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << said;
      }
      // In the sticky folder the outsider's files cannot be removed by the
      // teacher: the change is refused with the reason, nothing is written.
      if ((place.mode & S_ISVTX) != 0 && c.plant == Plant::kOtherUsersUndo) {
        EXPECT_NE(work.find("change: Cannot remove ASSIGN.UND: "), std::string::npos) << said;
        EXPECT_EQ(Contents(folder / "ASSIGN.REC"), records) << said;
      }
    }
  }
}

}  // namespace
}  // namespace klas
