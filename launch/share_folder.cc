/*
 * Turns an open folder into one whose files a group can use, gathering a line for what was changed
 * or left alone. The folder itself comes first, then the screens, and last the files by name, so
 * the listing takes in screens just put there. A failure on the folder, the screens or the listing
 * ends the work with an error, while trouble with a single file becomes a line and the walk goes
 * on. What already has the right group and mode gives no line.
 */
#include "launch/share_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "posix/system_calls.h"

namespace klas {
namespace {

// The leading 2 is the set-group-ID bit: files made in the folder later take its group, not their
// maker's.
constexpr mode_t kSharedFolderMode = 02770;
constexpr mode_t kScreenMode = 0644;
constexpr mode_t kDataMode = 0660;

std::string Octal(mode_t mode) {
  // Four octal digits and the closing zero fit, as the mask drops the file type bits: 02770 gives
  // "2770", 0644 gives "0644".
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string OwnerName(uid_t uid) {
  const struct passwd* entry = ::getpwuid(uid);
  return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

Status Failure(const std::string& what, int error) {
  return Status::Error(what + ": " + std::generic_category().message(error));
}

// The folder's own group and mode.
Status ShareTheFolder(int folder, const std::string& path, const SharingGroup& group,
                      std::vector<std::string>& told) {
  struct stat info {};
  if (::fstat(folder, &info) != 0) {
    return Failure("could not read the folder " + path, errno);
  }
  if (::geteuid() != 0 && info.st_uid != ::geteuid()) {
    return Status::Error("only root or the owner of " + path + " (" + OwnerName(info.st_uid) +
                         ") may share it");
  }
  if (info.st_gid != group.gid) {
    // An owner of -1 leaves the owner as it is. The group goes before the mode, because an owner
    // outside the file's group who is not root loses the set-group-ID bit in fchmod.
    if (::fchown(folder, static_cast<uid_t>(-1), group.gid) != 0) {
      return Failure("could not give " + path + " the group " + group.name, errno);
    }
    told.push_back(path + ": the group " + group.name);
  }
  if ((info.st_mode & 07777) != kSharedFolderMode) {
    if (::fchmod(folder, kSharedFolderMode) != 0) {
      return Failure("could not set the mode of " + path, errno);
    }
    told.push_back(path + ": mode " + Octal(kSharedFolderMode) + " (was " + Octal(info.st_mode) +
                   ")");
  }
  return Status::Ok();
}

// The names in the open folder `folder`, sorted.
Result<std::vector<std::string>> NamesIn(int folder, const std::string& path) {
  const Descriptor listed = OpenAt(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // closedir closes the duplicate, and `listed` closes its own descriptor, so neither is closed
  // twice.
  DIR* names = listed.open() ? ::fdopendir(::dup(listed.get())) : nullptr;
  if (names == nullptr) {
    return Failure("could not read the folder " + path, errno);
  }
  std::vector<std::string> found;
  while (const dirent* entry = ::readdir(names)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      found.push_back(name);
    }
  }
  ::closedir(names);
  std::sort(found.begin(), found.end());
  return found;
}

// One file of the folder made the group's with `mode`, through a
// descriptor of it opened without following a link; a line of what was
// changed or left, or none.
std::string ShareFile(int folder, const std::string& name, const SharingGroup& group, mode_t mode) {
  const Descriptor file =
      OpenAt(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat info {};
  if (!file.open()) {
    // Kept at once, since the fstatat calls below may overwrite errno.
    const int error = errno;
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
      return name + ": left alone: it is a link";
    }
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        info.st_uid != ::geteuid()) {
      return name + ": left alone: it belongs to " + OwnerName(info.st_uid) +
             " (root may change it)";
    }
    return name + ": left alone: " + std::generic_category().message(error);
  }
  if (::fstat(file.get(), &info) != 0) {
    return name + ": left alone: " + std::generic_category().message(errno);
  }
  if (S_ISDIR(info.st_mode)) {
    // A folder inside is skipped without a line; the caller drops empty ones.
    return {};
  }
  if (!S_ISREG(info.st_mode)) {
    return name + ": left alone: it is not a plain file";
  }
  // Group and mode belong to the file, not the name, so a change here would also reach it under
  // its other name, perhaps in another folder.
  if (info.st_nlink != 1) {
    return name + ": left alone: it has another name too";
  }
  if (info.st_gid == group.gid && (info.st_mode & 07777) == mode) {
    return {};
  }
  // Opening for reading can succeed on another user's file, so ownership is checked here too.
  if (::geteuid() != 0 && info.st_uid != ::geteuid()) {
    return name + ": left alone: it belongs to " + OwnerName(info.st_uid) + " (root may change it)";
  }
  if (::fchown(file.get(), static_cast<uid_t>(-1), group.gid) != 0 ||
      ::fchmod(file.get(), mode) != 0) {
    return name + ": left alone: " + std::generic_category().message(errno);
  }
  // `info` still holds the mode from before the change: a data file found at 0600 is told as "mode
  // 0660 (was 0600)".
  return name + ": the group " + group.name + ", mode " + Octal(mode) + " (was " +
         Octal(info.st_mode) + ")";
}

}  // namespace

Result<SharingGroup> GroupNamed(const std::string& name) {
  // The name is tried before the number, so a group actually named "100" wins over the group
  // numbered 100.
  const struct group* entry = ::getgrnam(name.c_str());
  if (entry == nullptr && !name.empty() &&
      std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    entry = ::getgrgid(static_cast<gid_t>(std::stoul(name)));
  }
  if (entry == nullptr) {
    return Status::Error("there is no group " + name + " (make it with groupadd)");
  }
  return SharingGroup{entry->gr_gid, entry->gr_name};
}

Result<std::vector<std::string>> ShareFolder(int folder, const std::string& path,
                                             const SharingGroup& group,
                                             const std::vector<PackageScreen>& screens) {
  std::vector<std::string> told;
  // The folder opened for itself to be changed (an O_PATH descriptor names
  // it only).
  const Descriptor opened = OpenAt(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!opened.open()) {
    return Failure("could not open the folder " + path, errno);
  }
  TRY(ShareTheFolder(opened.get(), path, group, told));
  for (const std::string& name : TRY(UpdateScreens(folder, path, screens, true))) {
    told.push_back(name + ": the package's screen");
  }
  for (const std::string& name : TRY(NamesIn(folder, path))) {
    const bool screen = std::any_of(screens.begin(), screens.end(),
                                    [&](const PackageScreen& s) { return s.name == name; });
    // A screen just put in may still need this: under umask 077 it was made 0640, and becomes 0644
    // here, with a second line of its own.
    if (std::string line = ShareFile(folder, name, group, screen ? kScreenMode : kDataMode);
        !line.empty()) {
      told.push_back(std::move(line));
    }
  }
  return told;
}

}  // namespace klas
