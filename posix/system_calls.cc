/*
 * Makes interrupted system calls again and finishes partial writes. Both whole-buffer writers run
 * through PutAll, which returns an error number, while the other wrappers keep the plain -1 with
 * errno. PollFor has a loop of its own, since repeating a call with its full timeout would
 * lengthen the wait at each signal.
 */
#include "posix/system_calls.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>

namespace klas {
namespace {

// Writes all of `size` bytes through `put`, which writes at most as many as
// it is asked from the byte `done` on.
template <typename Put>
int PutAll(int fd, std::size_t size, WhenFull when_full, const Put& put) {
  // With 10 bytes to write and 4 taken, the next `put` starts at byte 4 and asks for 6. Size 0
  // makes no call and succeeds.
  std::size_t done = 0;
  while (done < size) {
    const ssize_t taken = RetryOnInterrupt([&] { return put(done); });
    if (taken > 0) {
      assert(static_cast<std::size_t>(taken) <= size - done);
      done += static_cast<std::size_t>(taken);
    } else if (taken == 0) {
      // Taking nothing sets no errno, and trying again could loop without end.
      return EIO;
    } else if (errno == EAGAIN && when_full == WhenFull::kWait) {
      // The poll's result is not needed: the next write reports whatever is wrong with `fd`.
      pollfd ready{fd, POLLOUT, 0};
      (void)PollFor(std::span(&ready, 1), std::chrono::milliseconds(-1));
    } else {
      return errno;
    }
  }
  return 0;
}

}  // namespace

Descriptor OpenAt(int folder, const char* path, int flags, mode_t mode) {
  return Descriptor(RetryOnInterrupt([&] { return ::openat(folder, path, flags, mode); }));
}

ssize_t ReadSome(int fd, void* bytes, std::size_t size) {
  return RetryOnInterrupt([&] { return ::read(fd, bytes, size); });
}

ssize_t ReadSomeAt(int fd, void* bytes, std::size_t size, off_t offset) {
  return RetryOnInterrupt([&] { return ::pread(fd, bytes, size, offset); });
}

ssize_t WriteSome(int fd, const void* bytes, std::size_t size) {
  return RetryOnInterrupt([&] { return ::write(fd, bytes, size); });
}

int WriteAll(int fd, const void* bytes, std::size_t size, WhenFull when_full) {
  const auto* from = static_cast<const char*>(bytes);
  return PutAll(fd, size, when_full,
                [&](std::size_t done) { return ::write(fd, from + done, size - done); });
}

int WriteAllAt(int fd, const void* bytes, std::size_t size, off_t offset) {
  const auto* from = static_cast<const char*>(bytes);
  return PutAll(fd, size, WhenFull::kFail, [&](std::size_t done) {
    // The file position moves with `done`: from offset 100, after 30 bytes, the next write goes to
    // 130.
    return ::pwrite(fd, from + done, size - done, offset + static_cast<off_t>(done));
  });
}

int SyncFile(int fd) {
  return RetryOnInterrupt([&] { return ::fsync(fd); });
}

int SyncData(int fd) {
  return RetryOnInterrupt([&] { return ::fdatasync(fd); });
}

int PollFor(std::span<pollfd> fds, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const bool forever = timeout < std::chrono::milliseconds::zero();
  const Clock::time_point deadline = forever ? Clock::time_point::max() : Clock::now() + timeout;
  for (;;) {
    int wait = -1;
    if (!forever) {
      // Rounded up, so 0.4 ms left waits 1 ms rather than polling with 0 and ending early. Past
      // the deadline the value is held at 0, because poll takes a negative one as no limit.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      wait = static_cast<int>(std::max(left, std::chrono::milliseconds::zero()).count());
    }
    const int ready = ::poll(fds.data(), fds.size(), wait);
    if (ready != -1 || errno != EINTR) {
      return ready;
    }
  }
}

pid_t WaitForChild(pid_t pid, int* wait_status, int options) {
  return RetryOnInterrupt([&] { return ::waitpid(pid, wait_status, options); });
}

}  // namespace klas
