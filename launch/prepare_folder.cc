#include "launch/prepare_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "posix/fresh_file.h"
#include "posix/system_calls.h"

namespace klas {
namespace {

// No screen image is nearly this long; a longer file is no screen.
constexpr std::size_t kLongestScreen = 1 << 20;

// Names the package's folder never gives the teacher's folder, should one
// stand there: the records, what the programs keep beside them, and the
// folder's own settings.
constexpr const char* kNeverCopied[] = {"ASSIGN.REC", "TESTS.REC",  "ASSIGN.UND",
                                        "TESTS.UND",  "ASSIGN.LOG", "TESTS.LOG",
                                        "TEMP1",      "TEMP2",      "KLAS.CFG"};

std::string Reason(int error) {
  return std::generic_category().message(error);
}

Status Failure(const std::string& what, int error) {
  return Status::Error(what + ": " + Reason(error));
}

// The parts of the whole path `path` between its slashes.
std::vector<std::string> PartsOf(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (from <= path.size()) {
    const std::size_t slash = std::min(path.find('/', from), path.size());
    if (slash > from && path.compare(from, slash - from, ".") != 0) {
      parts.push_back(path.substr(from, slash - from));
    }
    from = slash + 1;
  }
  return parts;
}

// Whether `name` in `parent` is a link.
bool IsLink(int parent, const std::string& name) {
  struct stat info {};
  return ::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// The folder `name` in `parent`, made with `mode` where it is missing, open
// only to name what is in it (O_PATH): a folder the user may enter but not
// list is opened as well. `follow` is O_NOFOLLOW where a link at the name
// is refused, else 0. A folder made here is opened without following a link
// and must be the user's: whoever may write `parent` could have put another
// in its place.
Result<Descriptor> OpenOrMake(int parent, const std::string& name, mode_t mode, int follow,
                              bool& made, const std::string& path) {
  made = false;
  Descriptor opened = OpenAt(parent, name.c_str(), O_PATH | O_DIRECTORY | follow | O_CLOEXEC);
  if (opened.open()) {
    return opened;
  }
  if ((errno == ENOTDIR || errno == ELOOP) && follow != 0 && IsLink(parent, name)) {
    return Status::Error(path +
                         " is a link, not a folder: set KLAS_HOME to the folder it leads to");
  }
  if (errno != ENOENT) {
    return Failure("could not open the folder " + path, errno);
  }
  made = ::mkdirat(parent, name.c_str(), mode) == 0;
  if (!made && errno != EEXIST) {  // EEXIST: made by another meanwhile
    return Failure("could not make the folder " + path, errno);
  }
  opened = OpenAt(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (!opened.open()) {
    return Failure("could not open the folder " + path, errno);
  }
  struct stat info {};
  if (::fstat(opened.get(), &info) != 0) {
    return Failure("could not open the folder " + path, errno);
  }
  if (made && info.st_uid != ::geteuid()) {
    return Status::Error("the folder " + path +
                         " was put in place of the one klas made there by someone else");
  }
  return opened;
}

// Whether what stands at `name` in `folder` is a plain file holding `bytes`.
// It is opened without following a link, and without waiting on a pipe.
bool HoldsBytes(int folder, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const Descriptor file =
      OpenAt(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat info {};
  if (!file.open() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) != bytes.size()) {
    return false;
  }
  std::vector<std::uint8_t> held(bytes.size() + 1);
  std::size_t got = 0;
  while (got < held.size()) {
    const ssize_t read = ReadSome(file.get(), held.data() + got, held.size() - got);
    if (read <= 0) {
      break;
    }
    got += static_cast<std::size_t>(read);
  }
  return got == bytes.size() && std::equal(bytes.begin(), bytes.end(), held.begin());
}

// The whole of the open file `fd`, up to kLongestScreen bytes.
Result<std::vector<std::uint8_t>> ReadWhole(int fd, const std::string& what) {
  std::vector<std::uint8_t> bytes;
  std::uint8_t block[16384];
  for (;;) {
    const ssize_t read = ReadSome(fd, block, sizeof block);
    if (read < 0) {
      return Failure("could not read " + what, errno);
    }
    if (read == 0) {
      return bytes;
    }
    bytes.insert(bytes.end(), block, block + read);
    if (bytes.size() > kLongestScreen) {
      return Status::Error("could not read " + what + ": it is too long for a screen");
    }
  }
}

// The mode a new screen gets: what a copy of the package's 0644 would get
// under the umask, and readable by a shared folder's group whatever that is.
mode_t ScreenMode(bool shared) {
  const mode_t mask = ::umask(077);
  ::umask(mask);
  return (0644 & ~mask) | (shared ? S_IRGRP : 0);
}

// Puts `screen` into `folder` under a fresh name and renames it onto its own.
Status PutScreen(int folder, const std::string& where, const PackageScreen& screen, mode_t mode) {
  std::string fresh;
  Descriptor made = CreateFresh(folder, screen.name, mode, fresh);
  if (!made.open()) {
    return Failure("the screens could not be copied into " + where, errno);
  }
  const auto give_up = [&](const char* what, int error) {
    (void)::unlinkat(folder, fresh.c_str(), 0);
    return Failure(std::string(what) + where, error);
  };
  if (const int error = WriteAll(made.get(), screen.bytes.data(), screen.bytes.size());
      error != 0) {
    return give_up("the screens could not be copied into ", error);
  }
  if (::fchmod(made.get(), mode) != 0) {
    return give_up("the screens could not be copied into ", errno);
  }
  if (::renameat(folder, fresh.c_str(), folder, screen.name.c_str()) != 0) {
    return give_up("the screens could not be brought up to date in ", errno);
  }
  // Whoever may write the folder may have swapped the fresh file before the
  // rename; what now stands at the name must be the file written.
  struct stat written {};
  struct stat placed {};
  if (::fstat(made.get(), &written) != 0 ||
      ::fstatat(folder, screen.name.c_str(), &placed, AT_SYMLINK_NOFOLLOW) != 0 ||
      written.st_dev != placed.st_dev || written.st_ino != placed.st_ino) {
    return Status::Error("the screens could not be brought up to date in " + where + ": " +
                         screen.name + " was replaced by someone else meanwhile");
  }
  return Status::Ok();
}

}  // namespace

Result<TeachersFolder> OpenTeachersFolder(const std::string& path) {
  assert(!path.empty() && path.front() == '/');
  TeachersFolder teachers;
  teachers.folder = OpenAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (!teachers.folder.open()) {
    return Failure("could not open the folder /", errno);
  }
  const std::vector<std::string> parts = PartsOf(path);
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const bool last = index + 1 == parts.size();
    // The teacher's folder itself is never reached through a link: whoever
    // may write the folder above it could have put one there. The folders
    // above it are named as the teacher named them.
    teachers.folder = TRY(OpenOrMake(teachers.folder.get(), parts[index], last ? 0700 : 0777,
                                     last ? O_NOFOLLOW : 0, teachers.made, path));
  }
  struct stat info {};
  if (::fstat(teachers.folder.get(), &info) != 0) {
    return Failure("could not open the folder " + path, errno);
  }
  teachers.device = info.st_dev;
  teachers.inode = info.st_ino;
  return teachers;
}

Result<std::vector<PackageScreen>> ReadPackageScreens(const std::string& package) {
  Descriptor folder = OpenAt(AT_FDCWD, package.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!folder.open()) {
    return Failure("the screens of KLAS are not in " + package, errno);
  }
  // The list of names reads from a descriptor of its own.
  const Descriptor listed = OpenAt(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* names = listed.open() ? ::fdopendir(::dup(listed.get())) : nullptr;
  if (names == nullptr) {
    return Failure("could not read " + package, errno);
  }
  std::vector<std::string> found;
  while (const dirent* entry = ::readdir(names)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." &&
        std::none_of(std::begin(kNeverCopied), std::end(kNeverCopied),
                     [&](const char* never) { return name == never; })) {
      found.push_back(name);
    }
  }
  ::closedir(names);
  std::sort(found.begin(), found.end());
  std::vector<PackageScreen> screens;
  for (const std::string& name : found) {
    const Descriptor file =
        OpenAt(folder.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat info {};
    if (!file.open() || ::fstat(file.get(), &info) != 0) {
      return Failure("could not read " + package + "/" + name, errno);
    }
    if (S_ISREG(info.st_mode)) {
      screens.push_back({name, TRY(ReadWhole(file.get(), package + "/" + name))});
    }
  }
  return screens;
}

Result<std::vector<std::string>> UpdateScreens(int folder, const std::string& where,
                                               const std::vector<PackageScreen>& screens,
                                               bool shared) {
  const mode_t mode = ScreenMode(shared);
  std::vector<std::string> replaced;
  for (const PackageScreen& screen : screens) {
    assert(screen.name.find('/') == std::string::npos);
    if (!HoldsBytes(folder, screen.name, screen.bytes)) {
      TRY(PutScreen(folder, where, screen, mode));
      replaced.push_back(screen.name);
    }
  }
  return replaced;
}

}  // namespace klas
