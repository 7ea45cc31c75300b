// Real users for the tests of shared folders: two teachers of one group and
// an outsider. Only root can make them; the same fixed names serve every run,
// so they are made once and reused.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace klas::testing {

inline constexpr char kStaffGroup[] = "klas-staff";
inline constexpr char kTeacher[] = "klas-teacher1";    // the teacher whose program runs
inline constexpr char kColleague[] = "klas-teacher2";  // shares the group with the teacher
inline constexpr char kOutsider[] = "klas-outsider";   // in no group of theirs

struct RealUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // every group the user is in
};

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

// Makes the group and the users unless an earlier run made them.
inline bool MakeRealUsers() {
  const auto run = [](const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  };
  if (::getgrnam(kStaffGroup) == nullptr && !run(std::string("groupadd ") + kStaffGroup)) {
    return false;
  }
  for (const std::string name : {kTeacher, kColleague, kOutsider}) {
    const std::string groups = name == kOutsider ? "" : std::string("-G ") + kStaffGroup + " ";
    if (::getpwnam(name.c_str()) == nullptr &&
        !run("useradd -M -N -s /usr/sbin/nologin " + groups + name)) {
      return false;
    }
  }
  return true;
}

}  // namespace klas::testing
