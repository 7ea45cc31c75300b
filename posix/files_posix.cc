// Record files and screen images in the current folder, through the POSIX
// file calls.
#include "posix/files_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace klas {
namespace {

// "Cannot write ASSIGN.REC: No space left on device", and its cause.
Status Failure(const char* action, const std::string& name, const std::string& reason,
               Cause cause) {
  return Status::Error(std::string("Cannot ") + action + " " + name + ": " + reason, cause);
}

// The failure of a call on `target` that set `error`.
Status Failure(const char* action, const std::string& name, int error, Target target) {
  return Failure(action, name, std::generic_category().message(error), CauseOfError(error, target));
}

// A name the programs may use: a plain file name of the current folder.
Status CheckPlainName(const std::string& name) {
  if (name.empty())
    return Status::Error("A file needs a name");
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
    return Status::Error("Cannot open " + name + ": not a plain file name of the current folder");
  }
  return Status::Ok();
}

// The errors of an open that would have worked for reading only.
bool OnlyReadable(int error) {
  return error == EACCES || error == EROFS || error == EPERM;
}

// What came of opening a file: a descriptor, the error number of an open
// that failed, or the refusal of something that is not a regular file.
struct Opened {
  int descriptor = -1;
  int error = 0;
  Status refusal = Status::Ok();
  off_t size = 0;  // the file's length when it was opened
};

// Opens `name` without ever waiting: a FIFO or a device opened without
// O_NONBLOCK can wait for a partner for ever. Anything but a regular file is
// refused; the descriptor is then made an ordinary blocking one again.
Opened OpenRegular(const std::string& name, int flags, const char* action) {
  int descriptor = ::open(name.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
  if (descriptor < 0)
    return {.error = errno};
  struct stat info {};
  if (::fstat(descriptor, &info) != 0) {
    const int error = errno;
    ::close(descriptor);
    return {.refusal = Failure(action, name, error, Target::kReadFile)};
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(descriptor);
    return {.refusal = S_ISDIR(info.st_mode)
                           ? Failure(action, name, EISDIR, Target::kReadFile)
                           : Failure(action, name, "not a regular file", Cause::kNotRegular)};
  }
  const int status_flags = ::fcntl(descriptor, F_GETFL);
  if (status_flags == -1 || ::fcntl(descriptor, F_SETFL, status_flags & ~O_NONBLOCK) == -1) {
    const int error = errno;
    ::close(descriptor);
    return {.refusal = Failure(action, name, error, Target::kReadFile)};
  }
  return {.descriptor = descriptor, .size = info.st_size};
}

// An open record file; its descriptor owns the file's lock, which ends with
// it. A file opened for reading only (or one that is missing and cannot be
// made, which reads as empty) answers every change with `write_error_`, a
// refusal of `write_target_`: the file itself, or the folder it cannot be
// made in.
class PosixRecordFile final : public RecordFile {
 public:
  PosixRecordFile(std::string name, int descriptor, int record_length, int write_error,
                  Target write_target)
      : name_(std::move(name)),
        descriptor_(descriptor),
        record_length_(record_length),
        write_error_(write_error),
        write_target_(write_target) {}
  ~PosixRecordFile() override {
    if (descriptor_ >= 0)
      ::close(descriptor_);
  }
  PosixRecordFile(const PosixRecordFile&) = delete;
  PosixRecordFile& operator=(const PosixRecordFile&) = delete;

  Status Read(std::int32_t number, std::span<std::uint8_t> record) override;
  Status ReadBytes(std::uint64_t offset, std::span<std::uint8_t> bytes) override;
  Status Write(std::int32_t number, std::size_t from, std::span<const std::uint8_t> bytes) override;
  Status WriteRun(std::int32_t number, std::size_t from, std::span<const std::uint8_t> bytes,
                  int record_length) override;
  Status Sync() override;
  Status Reserve(std::int32_t number) override;
  Result<std::uint64_t> Size() override;
  Status Truncate(std::uint64_t length) override;
  bool writable() const override { return write_error_ == 0; }
  Status Lock() override;
  void Unlock() override;

 private:
  // Where byte `from` of record `number` is, for `size` bytes; an error for a
  // number below 1 or bytes that do not lie inside one record.
  Result<off_t> OffsetOf(std::int32_t number, std::size_t from, std::size_t size) const;
  Status Unwritable() const { return Failure("write", name_, write_error_, write_target_); }
  Status WriteAt(off_t offset, std::span<const std::uint8_t> bytes);

  std::string name_;
  int descriptor_;
  int record_length_;
  int write_error_;  // 0 when the file may be changed
  Target write_target_;
};

Result<off_t> PosixRecordFile::OffsetOf(std::int32_t number, std::size_t from,
                                        std::size_t size) const {
  if (number < 1) {
    return Status::Error("Cannot use record " + std::to_string(number) + " of " + name_ +
                         ": records are numbered from 1");
  }
  if (from > static_cast<std::size_t>(record_length_) ||
      size > static_cast<std::size_t>(record_length_) - from) {
    return Status::Error("Cannot use " + std::to_string(size) + " bytes from byte " +
                         std::to_string(from) + " of the " + std::to_string(record_length_) +
                         "-byte records of " + name_);
  }
  return static_cast<off_t>(number - 1) * record_length_ + static_cast<off_t>(from);
}

Status PosixRecordFile::Read(std::int32_t number, std::span<std::uint8_t> record) {
  const auto length = static_cast<std::size_t>(record_length_);
  if (record.empty() || record.size() % length != 0) {
    return Status::Error("Cannot read " + std::to_string(record.size()) + " bytes as whole " +
                         std::to_string(record_length_) + "-byte records of " + name_);
  }
  auto offset = OffsetOf(number, 0, length);
  if (!offset.ok())
    return offset.status();
  return ReadBytes(static_cast<std::uint64_t>(offset.value()), record);
}

Status PosixRecordFile::ReadBytes(std::uint64_t offset, std::span<std::uint8_t> bytes) {
  std::size_t done = 0;
  while (descriptor_ >= 0 && done < bytes.size()) {
    ssize_t got = ::pread(descriptor_, bytes.data() + done, bytes.size() - done,
                          static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return Failure("read", name_, errno, Target::kReadFile);
    }
    if (got == 0)
      break;  // the end of the file
    done += static_cast<std::size_t>(got);
  }
  std::memset(bytes.data() + done, 0, bytes.size() - done);
  return Status::Ok();
}

Status PosixRecordFile::WriteAt(off_t offset, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = ::pwrite(descriptor_, bytes.data() + done, bytes.size() - done,
                           offset + static_cast<off_t>(done));
    if (put < 0) {
      if (errno == EINTR)
        continue;
      return Failure("write", name_, errno, Target::kChangeFile);
    }
    if (put == 0)
      return Failure("write", name_, EIO, Target::kChangeFile);
    done += static_cast<std::size_t>(put);
  }
  return Status::Ok();
}

Status PosixRecordFile::Write(std::int32_t number, std::size_t from,
                              std::span<const std::uint8_t> bytes) {
  auto offset = OffsetOf(number, from, bytes.size());
  if (!offset.ok())
    return offset.status();
  if (write_error_ != 0)
    return Unwritable();
  return WriteAt(offset.value(), bytes);
}

Status PosixRecordFile::WriteRun(std::int32_t number, std::size_t from,
                                 std::span<const std::uint8_t> bytes, int record_length) {
  auto offset = OffsetOf(number, from, 0);
  if (!offset.ok())
    return offset.status();
  if (record_length != record_length_)
    return Status::Error("Cannot write records of " + std::to_string(record_length) +
                         " bytes into " + name_ + ", whose records have " +
                         std::to_string(record_length_));
  if (write_error_ != 0)
    return Unwritable();
  return WriteAt(offset.value(), bytes);
}

Status PosixRecordFile::Sync() {
  if (write_error_ != 0)
    return Status::Ok();  // nothing was written
  while (::fdatasync(descriptor_) != 0) {
    if (errno != EINTR)
      return Failure("write", name_, errno, Target::kChangeFile);
  }
  return Status::Ok();
}

Status PosixRecordFile::Reserve(std::int32_t number) {
  auto offset = OffsetOf(number, 0, static_cast<std::size_t>(record_length_));
  if (!offset.ok())
    return offset.status();
  if (write_error_ != 0)
    return Unwritable();
  for (;;) {
    if (::fallocate(descriptor_, 0, offset.value(), record_length_) == 0)
      return Status::Ok();
    if (errno == EINTR)
      continue;
    if (errno != EOPNOTSUPP && errno != ENOSYS)
      return Failure("write", name_, errno, Target::kChangeFile);
    break;
  }
  // A file system that cannot set space aside gets the record's own bytes
  // written back over it: that allocates its blocks and changes nothing it
  // reads.
  std::vector<std::uint8_t> record(static_cast<std::size_t>(record_length_));
  if (Status read = Read(number, record); !read.ok())
    return read;
  return WriteAt(offset.value(), record);
}

Result<std::uint64_t> PosixRecordFile::Size() {
  if (descriptor_ < 0)
    return std::uint64_t{0};
  struct stat info {};
  if (::fstat(descriptor_, &info) != 0)
    return Failure("read", name_, errno, Target::kReadFile);
  return static_cast<std::uint64_t>(info.st_size);
}

Status PosixRecordFile::Truncate(std::uint64_t length) {
  if (write_error_ != 0)
    return Unwritable();
  while (::ftruncate(descriptor_, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR)
      return Failure("write", name_, errno, Target::kChangeFile);
  }
  return Status::Ok();
}

// An open-file-description lock belongs to this descriptor alone: closing
// another descriptor of the same file (another RecordFile, a screen image
// read) does not drop it, as it would a classic process lock, and two
// handles in one process exclude each other as two programs do.
Status PosixRecordFile::Lock() {
  if (write_error_ != 0)
    return Unwritable();  // only a change needs the lock
  struct flock whole_file {};
  whole_file.l_type = F_WRLCK;
  whole_file.l_whence = SEEK_SET;
  whole_file.l_start = 0;
  whole_file.l_len = 0;
  while (::fcntl(descriptor_, F_OFD_SETLKW, &whole_file) != 0) {
    if (errno != EINTR)
      return Failure("lock", name_, errno, Target::kChangeFile);
  }
  return Status::Ok();
}

void PosixRecordFile::Unlock() {
  if (descriptor_ < 0)
    return;
  struct flock whole_file {};
  whole_file.l_type = F_UNLCK;
  whole_file.l_whence = SEEK_SET;
  // Letting go of a lock on an open descriptor cannot fail; closing the
  // descriptor lets go in any case.
  (void)::fcntl(descriptor_, F_OFD_SETLK, &whole_file);
}

}  // namespace

Result<std::unique_ptr<RecordFile>> PosixFiles::Open(const std::string& name, int record_length) {
  if (Status plain = CheckPlainName(name); !plain.ok())
    return plain;
  if (record_length < 1) {
    return Status::Error("Cannot open " + name + " for records of " +
                         std::to_string(record_length) + " bytes");
  }
  // An existing file is refused for writing by its own permissions; a
  // missing one by the folder's, which forbid making it.
  auto Made = [&](int descriptor, int write_error, Target write_target) {
    return std::unique_ptr<RecordFile>(std::make_unique<PosixRecordFile>(
        name, descriptor, record_length, write_error, write_target));
  };
  Opened writable = OpenRegular(name, O_RDWR | O_CREAT, "open");
  if (writable.descriptor >= 0)
    return Made(writable.descriptor, 0, Target::kChangeFile);
  if (!writable.refusal.ok())
    return writable.refusal;
  if (!OnlyReadable(writable.error))
    return Failure("open", name, writable.error, Target::kChangeFile);
  Opened readable = OpenRegular(name, O_RDONLY, "open");
  if (readable.descriptor >= 0)
    return Made(readable.descriptor, writable.error, Target::kChangeFile);
  if (!readable.refusal.ok())
    return readable.refusal;
  if (readable.error == ENOENT)  // missing, and cannot be made: it reads as empty
    return Made(-1, writable.error, Target::kChangeFolder);
  return Failure("open", name, readable.error, Target::kReadFile);
}

Result<std::vector<std::uint8_t>> PosixFiles::ReadFile(const std::string& name, std::size_t limit) {
  if (Status plain = CheckPlainName(name); !plain.ok())
    return plain;
  Opened opened = OpenRegular(name, O_RDONLY, "read");
  if (!opened.refusal.ok())
    return opened.refusal;
  if (opened.descriptor < 0)
    return Failure("read", name, opened.error, Target::kReadFile);
  const int descriptor = opened.descriptor;
  // A buffer of the file's length, and one byte more to see that it ends
  // there; should it have grown meanwhile, the buffer grows with it, never
  // beyond `limit`.
  constexpr std::size_t kChunk = 64 * 1024;
  std::vector<std::uint8_t> bytes;
  std::size_t next = static_cast<std::size_t>(opened.size) + 1;
  while (bytes.size() < limit) {
    std::size_t done = bytes.size();
    const std::size_t asked = std::min(next, limit - done);
    bytes.resize(done + asked);
    ssize_t got = ::read(descriptor, bytes.data() + done, asked);
    bytes.resize(done + static_cast<std::size_t>(got > 0 ? got : 0));
    if (got < 0) {
      if (errno == EINTR)
        continue;
      int error = errno;
      ::close(descriptor);
      return Failure("read", name, error, Target::kReadFile);
    }
    // A regular file reads short only at its end.
    if (static_cast<std::size_t>(got) < asked)
      break;
    next = kChunk;
  }
  ::close(descriptor);
  return bytes;
}

Result<bool> PosixFiles::Exists(const std::string& name) {
  if (Status plain = CheckPlainName(name); !plain.ok())
    return plain;
  struct stat info {};
  if (::lstat(name.c_str(), &info) == 0)
    return true;
  if (errno == ENOENT)
    return false;
  return Failure("read", name, errno, Target::kReadFile);
}

Status PosixFiles::Remove(const std::string& name) {
  if (Status plain = CheckPlainName(name); !plain.ok())
    return plain;
  if (::unlink(name.c_str()) != 0)
    return Failure("remove", name, errno, Target::kChangeFolder);
  return Status::Ok();
}

Status PosixFiles::SyncFolder() {
  int folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0)
    return Failure("write", "the folder", errno, Target::kChangeFolder);
  int error = 0;
  while (::fsync(folder) != 0) {
    if (errno == EINTR)
      continue;
    // Some file systems keep their folders without a sync to ask for.
    if (errno != EINVAL)
      error = errno;
    break;
  }
  ::close(folder);
  return error == 0 ? Status::Ok() : Failure("write", "the folder", error, Target::kChangeFolder);
}

}  // namespace klas
