#include "posix/tool_io_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace klas {
namespace {

// "Cannot read sheets.csv: No such file or directory".
Status Failure(const char* action, const std::string& path, int error) {
  return Status::Error(std::string("Cannot ") + action + " " + path + ": " +
                       std::generic_category().message(error));
}

// Holds a descriptor and closes it on every way out.
class Descriptor {
 public:
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  ~Descriptor() {
    if (descriptor_ >= 0) {
      ::close(descriptor_);
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return descriptor_; }
  // Closes it now; the error of a close that lost written data, or 0.
  int Close() {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    return ::close(descriptor) == 0 || errno == EINTR ? 0 : errno;
  }

 private:
  int descriptor_;
};

// Reads `descriptor` to its end; `path` names it in a failure.
Result<std::string> ReadToEnd(int descriptor, const std::string& path, std::size_t limit) {
  std::string text;
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(descriptor, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Failure("read", path, errno);
    }
    if (got == 0) {
      return text;
    }
    if (static_cast<std::size_t>(got) > limit - text.size()) {
      return Status::Error("Cannot read " + path + ": it is larger than " +
                           std::to_string(limit / (1024 * 1024)) + " MiB");
    }
    text.append(chunk, static_cast<std::size_t>(got));
  }
}

// Writes all of `text` to `descriptor`; the error number, or 0.
int WriteFully(int descriptor, std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = ::write(descriptor, text.data(), text.size());
    if (put < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(put));
  }
  return 0;
}

}  // namespace

PosixToolIo::PosixToolIo() : start_folder_(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

PosixToolIo::~PosixToolIo() {
  if (start_folder_ >= 0) {
    ::close(start_folder_);
  }
}

Result<std::string> PosixToolIo::ReadAll(const std::string& path, std::size_t limit) {
  if (path == "-") {
    return ReadToEnd(STDIN_FILENO, "the standard input", limit);
  }
  Descriptor file(::openat(StartFolder(), path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) {
    return Failure("read", path, errno);
  }
  return ReadToEnd(file.get(), path, limit);
}

Status PosixToolIo::WriteAll(const std::string& path, std::string_view text) {
  if (path == "-") {
    return Print(text);
  }
  Descriptor file(::openat(StartFolder(), path.c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0600));
  if (file.get() < 0) {
    return Failure("write", path, errno);
  }
  if (const int error = WriteFully(file.get(), text); error != 0) {
    return Failure("write", path, error);
  }
  // A copy kept as a backup must be on disk; a pipe or a terminal has
  // nothing to sync.
  struct stat info {};
  if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && ::fsync(file.get()) != 0) {
    return Failure("write", path, errno);
  }
  if (const int error = file.Close(); error != 0) {
    return Failure("write", path, error);
  }
  return Status::Ok();
}

Status PosixToolIo::Print(std::string_view text) {
  if (const int error = WriteFully(STDOUT_FILENO, text); error != 0) {
    return Failure("write", "the standard output", error);
  }
  return Status::Ok();
}

void PosixToolIo::Complain(std::string_view text) {
  (void)WriteFully(STDERR_FILENO, text);
}

Status PosixToolIo::EnterFolder(const std::string& folder) {
  Descriptor entered(::openat(StartFolder(), folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (entered.get() < 0 || ::fchdir(entered.get()) != 0) {
    return Failure("enter the folder", folder, errno);
  }
  return Status::Ok();
}

}  // namespace klas
