// The system calls that a signal can interrupt, each made again until it is
// not: a signal whose handler was installed without SA_RESTART (the
// terminal's resize and continue, for two) makes a call that waits fail
// with EINTR. Every call of posix/ that can wait goes through these.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <span>

#include "posix/descriptor.h"

namespace klas {

// Makes `call` again for as long as it fails with EINTR, and returns what it
// returned last; for calls that return -1 when they fail.
template <typename Call>
auto RetryOnInterrupt(const Call& call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) {
      return result;
    }
  }
}

// `path` opened as openat(2) opens it from the folder `folder` (AT_FDCWD:
// the current one); on failure the descriptor is not open and errno says
// why.
Descriptor OpenAt(int folder, const char* path, int flags, mode_t mode = 0);

// One read of up to `size` bytes into `bytes`: how many came, 0 at the end,
// -1 with errno. ReadSomeAt reads from `offset` and leaves the file offset
// where it was.
ssize_t ReadSome(int fd, void* bytes, std::size_t size);
ssize_t ReadSomeAt(int fd, void* bytes, std::size_t size, off_t offset);

// One write of up to `size` bytes: how many were taken, -1 with errno.
ssize_t WriteSome(int fd, const void* bytes, std::size_t size);

// What WriteAll does when `fd` does not block and can take nothing now.
enum class WhenFull {
  kFail,  // stops with EAGAIN
  kWait,  // waits until it can take more
};

// Writes all `size` bytes (WriteAllAt: from `offset` of the file): 0, or the
// error number of the write that failed, when part may have been written. A
// write that takes nothing fails with EIO. Safe in a signal handler.
int WriteAll(int fd, const void* bytes, std::size_t size, WhenFull when_full = WhenFull::kFail);
int WriteAllAt(int fd, const void* bytes, std::size_t size, off_t offset);

// fsync(2) and fdatasync(2): 0, or -1 with errno.
int SyncFile(int fd);
int SyncData(int fd);

// poll(2) for `fds`, waiting `timeout` in all however often a signal
// interrupts it (a negative one: for ever).
int PollFor(std::span<pollfd> fds, std::chrono::milliseconds timeout);

// waitpid(2).
pid_t WaitForChild(pid_t pid, int* wait_status, int options = 0);

}  // namespace klas
