// Whether a folder is shared: the files made in it are its group's too.
#pragma once

#include <sys/stat.h>

namespace klas {

// A folder with the set-group-ID bit is shared by the members of its group,
// when the user is one of them; a set-group-ID folder of a group the user is
// not in is the user's alone, for nobody in that group should read what the
// user makes there.
bool SharedFolder(const struct stat& folder);

// Whether the folder has the set-group-ID bit but belongs to a group the user
// is not in.
bool ForeignGroupFolder(const struct stat& folder);

}  // namespace klas
