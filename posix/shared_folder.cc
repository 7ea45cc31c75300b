/*
 * Answers from a folder's mode bits and group, set against this process's own groups; without the
 * set-group-ID bit both answers are false.
 */
#include "posix/shared_folder.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

namespace klas {
namespace {

// Whether this process is in `group`, as its effective or a supplementary
// group.
bool InGroup(gid_t group) {
  if (group == ::getegid()) {
    return true;
  }
  // Size 0 asks only for the count, which sizes the list for the second call.
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) {
    return false;
  }
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, groups.data());
  if (got < 0) {
    // A failed lookup counts as not being in the group.
    return false;
  }
  groups.resize(static_cast<std::size_t>(got));
  return std::find(groups.begin(), groups.end(), group) != groups.end();
}

}  // namespace

bool SharedFolder(const struct stat& folder) {
  return (folder.st_mode & S_ISGID) != 0 && InGroup(folder.st_gid);
}

bool ForeignGroupFolder(const struct stat& folder) {
  return (folder.st_mode & S_ISGID) != 0 && !InGroup(folder.st_gid);
}

}  // namespace klas
