// A failure that compares causes names them ("kNoSpace"), not their bytes.
// Every test that compares causes includes it.
#pragma once

#include <cstddef>
#include <iterator>
#include <ostream>

#include "platform/status.h"

namespace klas {

inline void PrintTo(Cause cause, std::ostream* os) {
  // In the order of the enumeration.
  static constexpr const char* kNames[] = {
      "kOther",          "kMissing",        "kNoSpace",      "kFileReadOnly",
      "kFileUnreadable", "kFolderReadOnly", "kReadOnlyDisk", "kFolder",
      "kNotRegular",     "kTooLarge",       "kDiskError",    "kDamaged",
      "kSymbolicLink",   "kHardLink",       "kOtherOwner",   "kLocked",
  };
  static_assert(std::size(kNames) == static_cast<std::size_t>(Cause::kLocked) + 1);
  const auto k = static_cast<std::size_t>(cause);
  if (k < std::size(kNames)) {
    *os << kNames[k];
  } else {
    *os << "Cause " << k;
  }
}

}  // namespace klas
