/*
 * Makes a file by trying random names until one is free, the exclusive open itself being the test,
 * so no gap lies between check and creation.
 */
#include "posix/fresh_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <random>

#include "platform/fresh_name.h"
#include "posix/system_calls.h"

namespace klas {

int MakeUnderFreshName(const std::string& name,
                       const std::function<int(const std::string& fresh)>& make,
                       std::string& fresh) {
  constexpr int kTries = 100;
  std::random_device random;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    fresh = FreshName(name, static_cast<std::uint32_t>(random()));
    // Success (0) and failures such as EACCES both end the loop here; only a taken name is worth
    // another draw.
    if (const int error = make(fresh); error != EEXIST) {
      return error;
    }
  }
  return EEXIST;
}

Descriptor CreateFresh(int folder, const std::string& name, mode_t mode, std::string& fresh) {
  Descriptor made;
  const int error = MakeUnderFreshName(
      name,
      [&](const std::string& candidate) {
        made = OpenAt(folder, candidate.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
        return made.open() ? 0 : errno;
      },
      fresh);
  // Set last, since work after the failed open may change errno; on success it becomes 0.
  errno = error;
  return made;
}

}  // namespace klas
