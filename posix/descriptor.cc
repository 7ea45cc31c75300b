/*
 * Closes an owned descriptor, forgetting its number before the call.
 */
#include "posix/descriptor.h"

#include <unistd.h>

#include <cerrno>

namespace klas {

int Descriptor::Close() {
  const int fd = std::exchange(fd_, -1);
  if (fd < 0 || ::close(fd) == 0 || errno == EINTR) {
    return 0;
  }
  // With EIO, say, a second Close returns 0.
  return errno;
}

}  // namespace klas
