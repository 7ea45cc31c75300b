// klas --share FOLDER GROUP: a technician's making or repair of a folder two
// teachers share, as the README's four commands set one up by hand.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "launch/prepare_folder.h"
#include "platform/status.h"

namespace klas {

// The group `name` (or its number), and its name as told.
struct SharingGroup {
  gid_t gid = 0;
  std::string name;
};
Result<SharingGroup> GroupNamed(const std::string& name);

// Makes the open folder `folder` (`path` in messages) shared by `group`:
// the folder's group and the mode 2770, the package's `screens` readable by
// the group, and every plain file of the folder the group's, the screens
// 0644 and every other file 0660 (its group may read and change it, nobody
// else may use it). Only root or the folder's owner may; a file of another
// user's is left to root, and a file with a second name or anything but a
// plain file is left alone. What it changed and what it left, a line each.
Result<std::vector<std::string>> ShareFolder(int folder, const std::string& path,
                                             const SharingGroup& group,
                                             const std::vector<PackageScreen>& screens);

}  // namespace klas
