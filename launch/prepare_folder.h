// What klas does in the teacher's folder before the first program starts:
// the folder opened (made where it is missing) and the package's screens put
// there. Everything works from descriptors of the folders, never from a
// path named twice, so that nobody who may write a folder on the way can
// turn a write of the teacher's somewhere else between two steps.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/status.h"
#include "posix/descriptor.h"

namespace klas {

// The teacher's folder, open.
struct TeachersFolder {
  Descriptor folder;
  dev_t device = 0;
  ino_t inode = 0;
  bool made = false;  // made just now, for the teacher alone
};

// Opens the folder at the whole path `path`, making it (0700) and any folder
// above it that is missing (as the umask lets). A folder made here must be
// the teacher's when it is opened: one put in its place meanwhile is
// refused.
Result<TeachersFolder> OpenTeachersFolder(const std::string& path);

// A screen image of the package: its name and bytes.
struct PackageScreen {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// Every screen image in the package's folder `package` (its path), sorted
// by name.
Result<std::vector<PackageScreen>> ReadPackageScreens(const std::string& package);

// Puts each of `screens` into the open folder `folder` where what stands at
// its name is not a plain file with the same bytes: a new file made under a
// fresh name there and renamed onto the name, so that nothing is ever
// written through a link or into a file that was there. In a shared folder
// its group may read them. `where` names the folder in messages. The names
// of the screens replaced.
Result<std::vector<std::string>> UpdateScreens(int folder, const std::string& where,
                                               const std::vector<PackageScreen>& screens,
                                               bool shared);

}  // namespace klas
