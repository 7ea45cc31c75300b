// The paper the system prints on, as a teacher's machine is set up.
#pragma once

#include <string>

namespace klas {

// The name of the system's paper size in small letters ("a4", "letter",
// ...), found as Debian's paper library finds it: $PAPERSIZE, else the first
// name in `papersize_file` (/etc/papersize), else the one the locale's
// LC_PAPER measures, else "a4".
std::string SystemPaperName(const std::string& papersize_file = "/etc/papersize");

}  // namespace klas
