// Real users for the tests of shared folders: two teachers of one group, an
// outsider and a latecomer, whom a test adds to the group for a while. Only
// root can make them; the same fixed names serve every run, so they are made
// once and kept (scripts/remove-test-users.sh removes them). The suite makes
// them in its set-up test before any test that needs them
// (make_real_users.cc); a test run on its own makes them too, under a lock,
// so that test programs started together neither race nor fail on a name
// another one has just taken.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/status.h"

namespace klas::testing {

inline constexpr char kStaffGroup[] = "klas-staff";
inline constexpr char kTeacher[] = "klas-teacher1";     // the teacher whose program runs
inline constexpr char kColleague[] = "klas-teacher2";   // shares the group with the teacher
inline constexpr char kOutsider[] = "klas-outsider";    // in no group of theirs
inline constexpr char kLatecomer[] = "klas-latecomer";  // in the group only while LateMember lives

// Held by whoever makes the users; it lives in /run, which is emptied at
// every start of the machine.
inline constexpr char kRealUsersLock[] = "/run/lock/klas-test-users.lock";
// Held by a test while the latecomer is in the staff group (LateMember).
inline constexpr char kLatecomerLock[] = "/run/lock/klas-latecomer.lock";

// What groupadd and useradd exit with when the name is taken already.
inline constexpr int kNameInUse = 9;

struct RealUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // every group the user is in
};

// Runs `command` without a word on the terminal; whether it succeeded.
inline bool RunQuietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline RealUser RealUserNamed(const char* name) {
  const struct passwd* entry = ::getpwnam(name);
  if (entry == nullptr) {
    return {};
  }
  RealUser user{entry->pw_uid, entry->pw_gid, {}};
  int count = 64;
  user.groups.resize(static_cast<std::size_t>(count));
  if (::getgrouplist(name, user.gid, user.groups.data(), &count) == -1) {
    user.groups.resize(static_cast<std::size_t>(count));
    (void)::getgrouplist(name, user.gid, user.groups.data(), &count);
  }
  assert(count >= 1);  // the user's own group is always among them
  user.groups.resize(static_cast<std::size_t>(count));
  return user;
}

inline gid_t StaffGroup() {
  const struct group* entry = ::getgrnam(kStaffGroup);
  return entry == nullptr ? 0 : entry->gr_gid;
}

namespace internal {

// The lock on kRealUsersLock, held for the object's life.
class RealUsersLock {
 public:
  RealUsersLock() : fd_(::open(kRealUsersLock, O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ == -1) {
      error_ = errno;
      return;
    }
    while (::flock(fd_, LOCK_EX) == -1) {
      if (errno != EINTR) {
        error_ = errno;
        return;
      }
    }
  }
  ~RealUsersLock() {
    if (fd_ != -1) {
      ::close(fd_);
    }
  }
  RealUsersLock(const RealUsersLock&) = delete;
  RealUsersLock& operator=(const RealUsersLock&) = delete;

  Status status() const {
    if (error_ == 0) {
      return Status::Ok();
    }
    return Status::Error(std::string("cannot lock ") + kRealUsersLock + ": " +
                         std::strerror(error_));
  }

 private:
  int fd_;
  int error_ = 0;
};

// Runs `command`; fails, with what it said, unless it exits 0 or, where
// `name_in_use_is_done`, kNameInUse.
inline Status Run(const std::string& command, bool name_in_use_is_done) {
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    return Status::Error(command + ": cannot start: " + std::strerror(errno));
  }
  std::string said;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    said += buffer;
  }
  const int status = ::pclose(pipe);
  if (status != -1 && WIFEXITED(status)) {
    const int code = WEXITSTATUS(status);
    if (code == 0 || (name_in_use_is_done && code == kNameInUse)) {
      return Status::Ok();
    }
    return Status::Error(command + " exited with " + std::to_string(code) + ": " + said);
  }
  return Status::Error(command + " did not finish: " + said);
}

inline bool InGroup(const char* name, gid_t group) {
  const std::vector<gid_t> groups = RealUserNamed(name).groups;
  return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// Makes user `name`, in the staff group where `in_staff`, unless it is there;
// a teacher whom a group made again has left out is put back in it.
inline Status MakeUser(const char* name, bool in_staff) {
  const std::string staff = in_staff ? std::string("-G ") + kStaffGroup + " " : "";
  if (::getpwnam(name) == nullptr) {
    TRY(Run("useradd -M -N -s /usr/sbin/nologin " + staff + name, true));
    if (::getpwnam(name) == nullptr) {
      return Status::Error(std::string("useradd found ") + name +
                           " taken, yet there is no such user");
    }
  }
  if (in_staff && !InGroup(name, StaffGroup())) {
    TRY(Run(std::string("usermod -a ") + staff + name, false));
  }
  return Status::Ok();
}

}  // namespace internal

// Makes the group and the users unless they are there; callers must be root.
// Any number of processes may call it at once.
inline Status MakeRealUsers() {
  const internal::RealUsersLock lock;
  TRY(lock.status());
  if (::getgrnam(kStaffGroup) == nullptr) {
    TRY(internal::Run(std::string("groupadd ") + kStaffGroup, true));
    if (::getgrnam(kStaffGroup) == nullptr) {
      return Status::Error(std::string("groupadd found ") + kStaffGroup +
                           " taken, yet there is no such group");
    }
  }
  TRY(internal::MakeUser(kTeacher, true));
  TRY(internal::MakeUser(kColleague, true));
  TRY(internal::MakeUser(kOutsider, false));
  TRY(internal::MakeUser(kLatecomer, false));
  assert(internal::InGroup(kTeacher, StaffGroup()) && internal::InGroup(kColleague, StaffGroup()));
  return Status::Ok();
}

// The latecomer added to the staff group, as a technician's usermod adds a
// teacher, for as long as this lives, and taken out again afterwards.
// before() has their groups as they were: those of a login begun before they
// were added. Tests in other processes that make one wait for this one to
// end, so that none takes the latecomer out of the group under another.
class LateMember {
 public:
  LateMember() {
    lock_ = ::open(kLatecomerLock, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock_ < 0 || ::flock(lock_, LOCK_EX) != 0) {
      return;
    }
    // A run that was killed may have left them in it.
    (void)ChangeGroup(std::string("gpasswd -d ") + kLatecomer + " " + kStaffGroup);
    before_ = RealUserNamed(kLatecomer);
    added_ = before_.uid != 0 &&
             ChangeGroup(std::string("usermod -a -G ") + kStaffGroup + " " + kLatecomer);
  }
  ~LateMember() {
    if (added_) {
      (void)ChangeGroup(std::string("gpasswd -d ") + kLatecomer + " " + kStaffGroup);
    }
    if (lock_ >= 0) {
      ::close(lock_);
    }
  }
  LateMember(const LateMember&) = delete;
  LateMember& operator=(const LateMember&) = delete;

  bool added() const { return added_; }
  const RealUser& before() const { return before_; }

 private:
  // Runs `command`, which changes the group database, under the lock that
  // the making of the users holds, so that neither finds the database locked
  // by the other; whether it succeeded.
  static bool ChangeGroup(const std::string& command) {
    const internal::RealUsersLock users;
    return users.status().ok() && RunQuietly(command);
  }

  int lock_ = -1;
  bool added_ = false;
  RealUser before_;
};

}  // namespace klas::testing
