// Real users for the tests of shared folders: two teachers of one group, an
// outsider and a latecomer, whom a test adds to the group for a while. Only
// root can make them; the same fixed names serve every run, so they are made
// once and reused.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace klas::testing {

inline constexpr char kStaffGroup[] = "klas-staff";
inline constexpr char kTeacher[] = "klas-teacher1";     // the teacher whose program runs
inline constexpr char kColleague[] = "klas-teacher2";   // shares the group with the teacher
inline constexpr char kOutsider[] = "klas-outsider";    // in no group of theirs
inline constexpr char kLatecomer[] = "klas-latecomer";  // in the group only while LateMember lives

struct RealUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // every group the user is in
};

// Runs `command` without a word on the terminal; whether it succeeded.
inline bool RunQuietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Makes the group and the users unless an earlier run made them.
inline bool MakeRealUsers() {
  if (::getgrnam(kStaffGroup) == nullptr && !RunQuietly(std::string("groupadd ") + kStaffGroup)) {
    return false;
  }
  for (const std::string name : {kTeacher, kColleague, kOutsider, kLatecomer}) {
    const bool member = name == kTeacher || name == kColleague;
    const std::string groups = member ? std::string("-G ") + kStaffGroup + " " : "";
    if (::getpwnam(name.c_str()) == nullptr &&
        !RunQuietly("useradd -M -N -s /usr/sbin/nologin " + groups + name)) {
      return false;
    }
  }
  return true;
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
  user.groups.resize(static_cast<std::size_t>(count));
  return user;
}

inline gid_t StaffGroup() {
  const struct group* entry = ::getgrnam(kStaffGroup);
  return entry == nullptr ? 0 : entry->gr_gid;
}

// The latecomer added to the staff group, as a technician's usermod adds a
// teacher, for as long as this lives, and taken out again afterwards.
// before() has their groups as they were: those of a login begun before they
// were added. Tests in other processes that make one wait for this one to
// end, so that none takes the latecomer out of the group under another.
class LateMember {
 public:
  LateMember() {
    lock_ =
        ::open("/run/lock/klas-latecomer.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock_ < 0 || ::flock(lock_, LOCK_EX) != 0) {
      return;
    }
    // A run that was killed may have left them in it.
    (void)RunQuietly(std::string("gpasswd -d ") + kLatecomer + " " + kStaffGroup);
    before_ = RealUserNamed(kLatecomer);
    added_ = before_.uid != 0 &&
             RunQuietly(std::string("usermod -a -G ") + kStaffGroup + " " + kLatecomer);
  }
  ~LateMember() {
    if (added_) {
      (void)RunQuietly(std::string("gpasswd -d ") + kLatecomer + " " + kStaffGroup);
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
  int lock_ = -1;
  bool added_ = false;
  RealUser before_;
};

}  // namespace klas::testing
