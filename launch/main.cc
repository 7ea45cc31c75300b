// klas-folder PACKAGE FOLDER: what the launcher klas asks before the first
// program starts. Opens the teacher's folder FOLDER (a whole path), making
// it where it is missing, and brings the screens there up to date from the
// package's folder PACKAGE. Prints the folder's device and inode
// ("DEVICE:INODE"), by which klas knows that the folder it then enters is
// this one; a failure is said on stderr, as klas's own, and exits 1.
//
// klas-folder --share PACKAGE FOLDER GROUP: klas --share, which makes or
// repairs FOLDER as a folder the teachers of GROUP share, and prints what it
// changed.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "launch/prepare_folder.h"
#include "launch/share_folder.h"
#include "posix/shared_folder.h"

namespace {

// Prepares the folder and says what identifies it.
klas::Result<std::string> Prepare(const std::string& package, const std::string& path) {
  const std::vector<klas::PackageScreen> screens = TRY(klas::ReadPackageScreens(package));
  const klas::TeachersFolder teachers = TRY(klas::OpenTeachersFolder(path));
  struct stat info {};
  if (::fstat(teachers.folder.get(), &info) != 0) {
    return klas::Status::Error("could not open the folder " + path);
  }
  TRY(klas::UpdateScreens(teachers.folder.get(), path, screens, klas::SharedFolder(info)));
  return std::to_string(static_cast<std::uintmax_t>(teachers.device)) + ":" +
         std::to_string(static_cast<std::uintmax_t>(teachers.inode));
}

// Shares the folder and says what changed.
klas::Result<std::string> Share(const std::string& package, const std::string& path,
                                const std::string& group_name) {
  const klas::SharingGroup group = TRY(klas::GroupNamed(group_name));
  const std::vector<klas::PackageScreen> screens = TRY(klas::ReadPackageScreens(package));
  const klas::TeachersFolder opened = TRY(klas::OpenTeachersFolder(path));
  const std::vector<std::string> told =
      TRY(klas::ShareFolder(opened.folder.get(), path, group, screens));
  std::string text = path + " is shared by the group " + group.name + ".\n";
  if (told.empty()) {
    return text + "Nothing needed changing.\n";
  }
  for (const std::string& line : told) {
    text += "  " + line + "\n";
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--share" && argv[3][0] == '/') {
    try {
      const klas::Result<std::string> told = Share(argv[2], argv[3], argv[4]);
      if (!told.ok()) {
        std::fprintf(stderr, "klas: %s\n", told.status().message().c_str());
        return 1;
      }
      std::fputs(told.value().c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "klas: out of memory\n");
      return 1;
    }
  }
  if (argc != 3 || argv[2][0] != '/') {
    std::fprintf(stderr,
                 "usage: klas-folder PACKAGE-SCREENS /WHOLE/PATH/OF/THE/FOLDER\n"
                 "       klas-folder --share PACKAGE-SCREENS /WHOLE/PATH/OF/THE/FOLDER GROUP\n");
    return 2;
  }
  try {
    const klas::Result<std::string> identity = Prepare(argv[1], argv[2]);
    if (!identity.ok()) {
      std::fprintf(stderr, "klas: %s\n", identity.status().message().c_str());
      return 1;
    }
    std::printf("%s\n", identity.value().c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "klas: out of memory\n");
    return 1;
  }
}
