// Record files and screen images in the current folder, through the POSIX
// file calls.
#include "services/posix/files_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace klas {
namespace {

// The operating system's own words for `error`.
std::string Cause(int error) {
  return std::generic_category().message(error);
}

// "Cannot write ASSIGN.REC: No space left on device".
Status Failure(const char* action, const std::string& name, int error) {
  return Status::Error(std::string("Cannot ") + action + " " + name + ": " + Cause(error));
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

// An open record file; its descriptor owns the file's lock, which ends with
// it.
class PosixRecordFile final : public RecordFile {
 public:
  PosixRecordFile(std::string name, int descriptor, int record_length)
      : name_(std::move(name)), descriptor_(descriptor), record_length_(record_length) {}
  ~PosixRecordFile() override { ::close(descriptor_); }
  PosixRecordFile(const PosixRecordFile&) = delete;
  PosixRecordFile& operator=(const PosixRecordFile&) = delete;

  Status Read(std::int32_t number, std::span<std::uint8_t> record) override;
  Status Write(std::int32_t number, std::span<const std::uint8_t> record) override;
  Status Lock() override;
  void Unlock() override;

 private:
  // Where record `number` starts, or an error for a number below 1 or a
  // buffer that is not one record long.
  Result<off_t> OffsetOf(std::int32_t number, std::size_t size) const;

  std::string name_;
  int descriptor_;
  int record_length_;
};

Result<off_t> PosixRecordFile::OffsetOf(std::int32_t number, std::size_t size) const {
  if (number < 1) {
    return Status::Error("Cannot use record " + std::to_string(number) + " of " + name_ +
                         ": records are numbered from 1");
  }
  if (size != static_cast<std::size_t>(record_length_)) {
    return Status::Error("Cannot use a buffer of " + std::to_string(size) + " bytes for the " +
                         std::to_string(record_length_) + "-byte records of " + name_);
  }
  return static_cast<off_t>(number - 1) * record_length_;
}

Status PosixRecordFile::Read(std::int32_t number, std::span<std::uint8_t> record) {
  auto offset = OffsetOf(number, record.size());
  if (!offset.ok())
    return offset.status();
  std::size_t done = 0;
  while (done < record.size()) {
    ssize_t got = ::pread(descriptor_, record.data() + done, record.size() - done,
                          offset.value() + static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return Failure("read", name_, errno);
    }
    if (got == 0)
      break;  // the end of the file
    done += static_cast<std::size_t>(got);
  }
  std::memset(record.data() + done, 0, record.size() - done);
  return Status::Ok();
}

Status PosixRecordFile::Write(std::int32_t number, std::span<const std::uint8_t> record) {
  auto offset = OffsetOf(number, record.size());
  if (!offset.ok())
    return offset.status();
  std::size_t done = 0;
  while (done < record.size()) {
    ssize_t put = ::pwrite(descriptor_, record.data() + done, record.size() - done,
                           offset.value() + static_cast<off_t>(done));
    if (put < 0) {
      if (errno == EINTR)
        continue;
      return Failure("write", name_, errno);
    }
    if (put == 0)
      return Failure("write", name_, EIO);
    done += static_cast<std::size_t>(put);
  }
  while (::fdatasync(descriptor_) != 0) {
    if (errno != EINTR)
      return Failure("write", name_, errno);
  }
  return Status::Ok();
}

// An open-file-description lock belongs to this descriptor alone: closing
// another descriptor of the same file (another RecordFile, a screen image
// read) does not drop it, as it would a classic process lock, and two
// handles in one process exclude each other as two programs do.
Status PosixRecordFile::Lock() {
  struct flock whole_file {};
  whole_file.l_type = F_WRLCK;
  whole_file.l_whence = SEEK_SET;
  whole_file.l_start = 0;
  whole_file.l_len = 0;
  while (::fcntl(descriptor_, F_OFD_SETLKW, &whole_file) != 0) {
    if (errno != EINTR)
      return Failure("lock", name_, errno);
  }
  return Status::Ok();
}

void PosixRecordFile::Unlock() {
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
  int descriptor = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor < 0)
    return Failure("open", name, errno);
  return std::unique_ptr<RecordFile>(
      std::make_unique<PosixRecordFile>(name, descriptor, record_length));
}

Result<std::vector<std::uint8_t>> PosixFiles::ReadFile(const std::string& name, std::size_t limit) {
  int descriptor = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0)
    return Failure("read", name, errno);
  // The buffer grows with what the file holds, never beyond `limit`.
  constexpr std::size_t kChunk = 64 * 1024;
  std::vector<std::uint8_t> bytes;
  while (bytes.size() < limit) {
    std::size_t done = bytes.size();
    bytes.resize(done + std::min(kChunk, limit - done));
    ssize_t got = ::read(descriptor, bytes.data() + done, bytes.size() - done);
    bytes.resize(done + static_cast<std::size_t>(got > 0 ? got : 0));
    if (got < 0) {
      if (errno == EINTR)
        continue;
      int error = errno;
      ::close(descriptor);
      return Failure("read", name, error);
    }
    if (got == 0)
      break;
  }
  ::close(descriptor);
  return bytes;
}

}  // namespace klas
