// Files made under a fresh name of their own (platform/fresh_name.h) beside
// the file they are to become, by the one loop that tries another name while
// the one it tried is taken.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "posix/descriptor.h"

namespace klas {

// Makes something under a fresh name for `name`: `make` makes it under the
// name it is given and returns 0, or the error number of its failure, EEXIST
// when that name is taken, which tries another. Returns 0, the name made in
// `fresh`; or the error number, EEXIST once every name it tried was taken.
int MakeUnderFreshName(const std::string& name,
                       const std::function<int(const std::string& fresh)>& make,
                       std::string& fresh);

// Makes a file for writing under a fresh name for `name` in `folder` (a
// descriptor, or AT_FDCWD), with `mode` as the umask lets it: never through
// a link, never a file that was there. The name made goes into `fresh`; on
// failure the descriptor is not open and errno says why.
Descriptor CreateFresh(int folder, const std::string& name, mode_t mode, std::string& fresh);

}  // namespace klas
