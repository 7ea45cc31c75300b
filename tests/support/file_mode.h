// A file's mode as a failure shows it: in octal, as chmod takes it ("0640"),
// not as the decimal number gtest prints for an integer or for
// std::filesystem::perms.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>

namespace klas::testing {

// `mode`'s permission, set-id and sticky bits in four octal digits.
inline std::string OctalMode(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

// The permission, set-id and sticky bits of a file's mode; the type of file
// is left out.
struct Mode {
  constexpr explicit Mode(unsigned mode) : bits(mode & 07777) {}
  explicit Mode(std::filesystem::perms perms) : Mode(static_cast<unsigned>(perms)) {}

  unsigned bits;

  friend bool operator==(Mode, Mode) = default;
  friend void PrintTo(Mode mode, std::ostream* os) { *os << OctalMode(mode.bits); }
};

inline Mode ModeOf(const struct stat& info) {
  return Mode(info.st_mode);
}

}  // namespace klas::testing
