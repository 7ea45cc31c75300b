#include "posix/tool_io_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <vector>

#include "posix/descriptor.h"
#include "posix/fresh_file.h"
#include "posix/shared_folder.h"
#include "posix/system_calls.h"
#include "text/escape.h"

namespace klas {
namespace {

// "Cannot read sheets.csv: No such file or directory".
Status Failure(const char* action, const std::string& path, int error) {
  return Status::Error(std::string("Cannot ") + action + " " + Escaped(path) + ": " +
                       std::generic_category().message(error));
}

Status TooLarge(const std::string& path, std::size_t limit) {
  return Status::Error("Cannot read " + Escaped(path) + ": it is larger than " +
                       std::to_string(limit / (1024 * 1024)) + " MiB");
}

// Reads `descriptor` to its end, a piece at a time; `path` names it in a
// failure.
Status ReadToEnd(int descriptor, const std::string& path, std::size_t limit,
                 const std::function<Status(std::string_view)>& piece) {
  std::vector<char> chunk(64 * 1024);
  std::size_t total = 0;
  for (;;) {
    const ssize_t got = ReadSome(descriptor, chunk.data(), chunk.size());
    if (got < 0) {
      return Failure("read", path, errno);
    }
    if (got == 0) {
      return Status::Ok();
    }
    assert(total <= limit);
    if (static_cast<std::size_t>(got) > limit - total) {
      return TooLarge(path, limit);
    }
    total += static_cast<std::size_t>(got);
    TRY(piece(std::string_view(chunk.data(), static_cast<std::size_t>(got))));
  }
}

// Standard output: each write goes straight out.
class StandardOutput final : public ToolIo::Output {
 public:
  explicit StandardOutput(ToolIo& io) : io_(io) {}
  Status Write(std::string_view text) override { return io_.Print(text); }
  Status Commit() override { return Status::Ok(); }

 private:
  ToolIo& io_;
};

// A file in the folder of the file it is to become, written through a
// buffer, that takes its name only in Commit. Where the file system makes
// files without a name (O_TMPFILE), it has none until then, so that a
// program killed while it writes leaves nothing behind; elsewhere it is
// written under a fresh name, taken away when left uncommitted.
class FileOutput final : public ToolIo::Output {
 public:
  // `fresh` is empty for a file without a name.
  FileOutput(std::string path, std::string name, std::string fresh, Descriptor folder,
             Descriptor file)
      : path_(std::move(path)),
        name_(std::move(name)),
        fresh_(std::move(fresh)),
        folder_(std::move(folder)),
        file_(std::move(file)) {
    buffer_.reserve(kBufferBytes);
  }
  ~FileOutput() override {
    if (!committed_ && !fresh_.empty()) {
      ::unlinkat(folder_.get(), fresh_.c_str(), 0);
    }
  }
  FileOutput(const FileOutput&) = delete;
  FileOutput& operator=(const FileOutput&) = delete;

  Status Write(std::string_view text) override {
    if (buffer_.size() + text.size() > kBufferBytes) {
      TRY(Flush());
    }
    if (text.size() >= kBufferBytes) {
      return Put(text);
    }
    buffer_.append(text);
    return Status::Ok();
  }

  Status Commit() override {
    TRY(Flush());
    // A copy kept as a backup must be on disk before it takes the name.
    if (SyncFile(file_.get()) != 0) {
      return Failure("write", path_, errno);
    }
    if (fresh_.empty()) {
      TRY(Name());
      committed_ = true;
    }
    if (const int error = file_.Close(); error != 0) {
      return Failure("write", path_, error);
    }
    if (!committed_) {
      if (::renameat(folder_.get(), fresh_.c_str(), folder_.get(), name_.c_str()) != 0) {
        return Failure("write", path_, errno);
      }
      committed_ = true;
    }
    if (SyncFile(folder_.get()) != 0) {
      return Failure("write", path_, errno);
    }
    return Status::Ok();
  }

 private:
  static constexpr std::size_t kBufferBytes = 256 * 1024;

  // Gives the file without a name its own name: at once where nothing stands
  // under it; else through a fresh name renamed onto it straight away, so
  // that whatever stands there (a link planted there too) is replaced, never
  // written through.
  Status Name() {
    const std::string self = "/proc/self/fd/" + std::to_string(file_.get());
    if (::linkat(AT_FDCWD, self.c_str(), folder_.get(), name_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return Status::Ok();
    }
    if (errno != EEXIST) {
      return Failure("write", path_, errno);
    }
    std::string fresh;
    const int linked = MakeUnderFreshName(
        name_,
        [&](const std::string& candidate) {
          return ::linkat(AT_FDCWD, self.c_str(), folder_.get(), candidate.c_str(),
                          AT_SYMLINK_FOLLOW) == 0
                     ? 0
                     : errno;
        },
        fresh);
    if (linked == EEXIST) {
      return Status::Error("Cannot write " + Escaped(path_) +
                           ": no fresh name for it could be made");
    }
    if (linked != 0) {
      return Failure("write", path_, linked);
    }
    if (::renameat(folder_.get(), fresh.c_str(), folder_.get(), name_.c_str()) != 0) {
      const int error = errno;
      ::unlinkat(folder_.get(), fresh.c_str(), 0);
      return Failure("write", path_, error);
    }
    return Status::Ok();
  }

  Status Flush() {
    Status put = Put(buffer_);
    buffer_.clear();
    return put;
  }
  Status Put(std::string_view text) {
    if (const int error = WriteAll(file_.get(), text.data(), text.size()); error != 0) {
      return Failure("write", path_, error);
    }
    return Status::Ok();
  }

  std::string path_;   // as the teacher gave it
  std::string name_;   // in its folder
  std::string fresh_;  // the name written under until Commit
  Descriptor folder_;
  Descriptor file_;
  std::string buffer_;
  bool committed_ = false;
};

}  // namespace

PosixToolIo::PosixToolIo()
    : start_folder_(OpenAt(AT_FDCWD, ".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

Status PosixToolIo::ReadPieces(const std::string& path, std::size_t limit,
                               const std::function<Status(std::string_view)>& piece) {
  if (path == "-") {
    return ReadToEnd(STDIN_FILENO, "the standard input", limit, piece);
  }
  // Not blocking: a FIFO is refused below instead of waiting for a writer.
  const Descriptor file =
      OpenAt(StartFolder(), path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (!file.open()) {
    return Failure("read", path, errno);
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    return Failure("read", path, errno);
  }
  if (!S_ISREG(info.st_mode)) {
    return Status::Error("Cannot read " + Escaped(path) + ": it is not a regular file");
  }
  if (static_cast<std::uint64_t>(info.st_size) > limit) {
    return TooLarge(path, limit);
  }
  return ReadToEnd(file.get(), path, limit, piece);
}

Result<std::unique_ptr<ToolIo::Output>> PosixToolIo::Create(const std::string& path) {
  if (path == "-") {
    return std::unique_ptr<Output>(std::make_unique<StandardOutput>(*this));
  }
  const std::size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    return Status::Error("Cannot write " + Escaped(path) + ": it names a folder, not a file");
  }
  Descriptor folder_descriptor =
      OpenAt(StartFolder(), folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!folder_descriptor.open()) {
    return Failure("write", path, errno);
  }
  struct stat info {};
  if (::fstat(folder_descriptor.get(), &info) != 0) {
    return Failure("write", path, errno);
  }
  // A shared folder: its group may read and write what is made in it, and
  // the set-group-ID bit gives the file that group. A set-group-ID folder of
  // a group the user is not in shares nothing.
  const mode_t mode = SharedFolder(info) ? 0660 : 0600;
  TRY(CheckKept(folder_descriptor.get(), name, path));
  // A file without a name where the file system makes one and it can be
  // named later through /proc; else one under a fresh name.
  std::string fresh;
  Descriptor made;
  if (::access("/proc/self/fd", X_OK) == 0) {
    made = OpenAt(folder_descriptor.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  }
  if (!made.open()) {
    made = CreateFresh(folder_descriptor.get(), name, mode, fresh);
  }
  if (!made.open()) {
    return errno == EEXIST ? Status::Error("Cannot write " + Escaped(path) +
                                           ": no fresh name for it could be made")
                           : Failure("write", path, errno);
  }
  const int made_fd = made.get();
  auto output = std::make_unique<FileOutput>(path, name, fresh, std::move(folder_descriptor),
                                             std::move(made));
  // The umask may have taken bits away that the folder's sharing wants.
  if (::fchmod(made_fd, mode) != 0) {
    return Failure("write", path, errno);
  }
  return std::unique_ptr<Output>(std::move(output));
}

Status PosixToolIo::CheckKept(int folder, const std::string& name, const std::string& path) const {
  const auto same_letters = [](const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) ==
                    std::tolower(static_cast<unsigned char>(y));
           });
  };
  for (const std::string& kept_name : kept()) {
    if (same_letters(name, kept_name)) {
      return Status::Error("Cannot write " + Escaped(path) + ": " + Escaped(kept_name) +
                           " is the name of a record program's own file");
    }
  }
  // What stands at the name already, by device and inode: a record file
  // under another name (a second name of it, a file system's short name).
  struct stat output {};
  if (::fstatat(folder, name.c_str(), &output, AT_SYMLINK_NOFOLLOW) != 0) {
    return Status::Ok();
  }
  for (const std::string& kept_name : kept()) {
    struct stat kept_file {};
    if (::fstatat(AT_FDCWD, kept_name.c_str(), &kept_file, AT_SYMLINK_NOFOLLOW) == 0 &&
        kept_file.st_dev == output.st_dev && kept_file.st_ino == output.st_ino) {
      return Status::Error("Cannot write " + Escaped(path) + ": it is the record program's file " +
                           Escaped(kept_name));
    }
  }
  return Status::Ok();
}

Status PosixToolIo::Print(std::string_view text) {
  if (const int error = klas::WriteAll(STDOUT_FILENO, text.data(), text.size()); error != 0) {
    return Failure("write", "the standard output", error);
  }
  return Status::Ok();
}

void PosixToolIo::Complain(std::string_view text) {
  (void)klas::WriteAll(STDERR_FILENO, text.data(), text.size());
}

Status PosixToolIo::EnterFolder(const std::string& folder) {
  const Descriptor entered =
      OpenAt(StartFolder(), folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (!entered.open() || ::fchdir(entered.get()) != 0) {
    return Failure("enter the folder", folder, errno);
  }
  return Status::Ok();
}

}  // namespace klas
