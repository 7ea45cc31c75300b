// Record files and screen images in the current folder, through the POSIX
// file calls.
#include "posix/files_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <system_error>
#include <vector>

#include "posix/descriptor.h"
#include "posix/fresh_file.h"
#include "posix/shared_folder.h"
#include "posix/system_calls.h"
#include "text/escape.h"

namespace klas {
namespace {

// "Cannot write ASSIGN.REC: No space left on device", and its cause.
Status Failure(const char* action, const std::string& name, const std::string& reason,
               Cause cause) {
  return Status::Error(std::string("Cannot ") + action + " " + Escaped(name) + ": " + reason,
                       cause);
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
    return Status::Error("Cannot open " + Escaped(name) +
                         ": not a plain file name of the current folder");
  }
  return Status::Ok();
}

// The errors of an open that would have worked for reading only.
bool OnlyReadable(int error) {
  return error == EACCES || error == EROFS || error == EPERM;
}

// File systems that keep no owners, permissions or links of their own: a
// memory stick's FAT or exFAT, NTFS. Their files show the owner and mode the
// medium was mounted with, and nothing is asked of them.
constexpr long kFatMagic = 0x4d44;
constexpr long kExfatMagic = 0x2011BAB0;
constexpr long kNtfsMagic = 0x5346544e;

// The current folder, as the rules for its files see it.
struct Folder {
  bool shared = false;   // set-group-ID of one of the user's groups: it shares its files
  bool foreign = false;  // set-group-ID of a group the user is not in
  gid_t group = 0;
  bool keeps_modes = true;  // false on a medium without owners and permissions
};

// What the user is told, once, in a set-group-ID folder of another group.
constexpr char kForeignGroupNotice[] =
    " The folder is shared by a group you are not in: your files are yours alone.";

// What the user is told, once, when a folder others may write into holds
// screens of its own.
constexpr char kForeignScreensNotice[] =
    " The screens in this folder are not the package's: the package's are shown.";

// Whether anyone but the user may write into the current folder: a shared
// folder, one open to its group or to everyone, or another user's.
bool OpenToOthers() {
  struct stat info {};
  if (::stat(".", &info) != 0) {
    return true;
  }
  return info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

Folder CurrentFolder() {
  Folder folder;
  struct stat info {};
  if (::stat(".", &info) == 0) {
    folder.shared = SharedFolder(info);
    folder.foreign = ForeignGroupFolder(info);
    folder.group = info.st_gid;
  }
  struct statfs medium {};
  if (::statfs(".", &medium) == 0) {
    const long type = static_cast<long>(medium.f_type);
    folder.keeps_modes = type != kFatMagic && type != kExfatMagic && type != kNtfsMagic;
  }
  return folder;
}

// The access bits of a file made in `folder`.
mode_t MadeMode(const Folder& folder) {
  return folder.shared ? 0660 : 0600;
}

// Whether the user `owner` belongs to `group`.
bool MemberOf(uid_t owner, gid_t group) {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(owner, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return false;
  }
  if (entry.pw_gid == group) {
    return true;
  }
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  while (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) == -1) {
    groups.resize(static_cast<std::size_t>(count) + 64);
    count = static_cast<int>(groups.size());
  }
  return std::find(groups.begin(), groups.begin() + count, group) != groups.begin() + count;
}

// The name of the user `uid`, or their number.
std::string UserName(uid_t uid) {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::to_string(uid);
  }
  return Escaped(found->pw_name);
}

// The owner of `name`, when the removal that failed with `error` was
// refused by the current folder's sticky bit: another user's file in a
// folder that is not the user's either.
std::optional<std::string> StickyOwner(const std::string& name, int error) {
  struct stat folder {};
  struct stat file {};
  if ((error != EPERM && error != EACCES) || ::stat(".", &folder) != 0 ||
      (folder.st_mode & S_ISVTX) == 0 || folder.st_uid == ::geteuid() ||
      ::lstat(name.c_str(), &file) != 0 || file.st_uid == ::geteuid()) {
    return std::nullopt;
  }
  return UserName(file.st_uid);
}

// The row-25 notice of a file of `owner`'s that only they may remove, in 80
// columns.
std::string StickyNotice(const std::string& name, const std::string& owner) {
  std::string notice =
      " " + Escaped(name) + " is " + owner + "'s: their next program or a technician removes it.";
  if (notice.size() > static_cast<std::size_t>(kColumns)) {
    notice = " " + Escaped(name) +
             " is another user's: their next program or a technician "
             "removes it.";
  }
  return notice;
}

// Whom a file must belong to.
enum class Owners {
  kChange,  // a file to be changed: the user's, or the shared folder's group's
  kMade,    // also made by a member of the shared folder's group
};

// Why the file `info` describes may not be used as `owners` asks, if it may
// not.
Status Untrusted(const char* action, const std::string& name, const struct stat& info,
                 const Folder& folder, Owners owners) {
  if (!folder.keeps_modes) {
    return Status::Ok();
  }
  if (info.st_nlink != 1) {
    return Failure(action, name, "it is linked to another name", Cause::kHardLink);
  }
  if (info.st_uid == ::geteuid()) {
    return Status::Ok();
  }
  const bool group_may_change =
      folder.shared && info.st_gid == folder.group && (info.st_mode & S_IWGRP) != 0;
  if (group_may_change && (owners == Owners::kChange || MemberOf(info.st_uid, folder.group))) {
    return Status::Ok();
  }
  return Failure(action, name, "it belongs to another user", Cause::kOtherOwner);
}

// What came of opening a file: a descriptor, the error number of an open
// that failed, or the refusal of something that is not a regular file.
struct Opened {
  Descriptor descriptor{};
  int error = 0;
  Status refusal = Status::Ok();
  struct stat info {};  // the file as it was when it was opened
};

// Opens `name` without ever waiting and without following a symbolic link: a
// FIFO or a device opened without O_NONBLOCK can wait for a partner for ever.
// Anything but a regular file is refused; the descriptor is then made an
// ordinary blocking one again.
Opened OpenRegular(const std::string& name, int flags, const char* action, mode_t mode = 0600) {
  Descriptor descriptor =
      OpenAt(AT_FDCWD, name.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, mode);
  if (!descriptor.open()) {
    if (errno == ELOOP) {
      return {.refusal =
                  Failure(action, name, "it is a link to another file", Cause::kSymbolicLink)};
    }
    return {.error = errno};
  }
  struct stat info {};
  if (::fstat(descriptor.get(), &info) != 0) {
    return {.refusal = Failure(action, name, errno, Target::kReadFile)};
  }
  if (!S_ISREG(info.st_mode)) {
    return {.refusal = S_ISDIR(info.st_mode)
                           ? Failure(action, name, EISDIR, Target::kReadFile)
                           : Failure(action, name, "not a regular file", Cause::kNotRegular)};
  }
  const int status_flags = ::fcntl(descriptor.get(), F_GETFL);
  if (status_flags == -1 || ::fcntl(descriptor.get(), F_SETFL, status_flags & ~O_NONBLOCK) == -1) {
    return {.refusal = Failure(action, name, errno, Target::kReadFile)};
  }
  return {.descriptor = std::move(descriptor), .info = info};
}

// Opens `name` to be changed, making it when it is missing, and holds it to
// the folder's rules: a file made here gets the folder's access bits, a file
// found here must be one the user may trust. A file of the user's own gets
// the access the folder gives, and loses any beyond it; `notices` are told
// when it lost some.
Opened OpenToChange(const std::string& name, const Folder& folder, FileNotices& notices) {
  const mode_t made_mode = MadeMode(folder);
  Opened opened = OpenRegular(name, O_RDWR, "open");
  bool made = false;
  if (!opened.descriptor.open() && opened.refusal.ok() && opened.error == ENOENT) {
    opened = OpenRegular(name, O_RDWR | O_CREAT | O_EXCL, "open", made_mode);
    made = opened.descriptor.open();
    if (opened.error == EEXIST) {  // made by another program meanwhile
      opened = OpenRegular(name, O_RDWR, "open");
    }
  }
  if (!opened.descriptor.open() || !folder.keeps_modes) {
    return opened;
  }
  if (Status refused = Untrusted("open", name, opened.info, folder, Owners::kChange);
      !refused.ok()) {
    return {.refusal = refused};
  }
  if (opened.info.st_uid != ::geteuid()) {
    return opened;  // a colleague's file of the shared folder, as they made it
  }
  // The user's own file: the folder's access bits, whatever the umask took
  // away when it was made, and none for anyone outside the folder's group.
  const mode_t mode = opened.info.st_mode & 07777;
  const mode_t beyond = mode & (folder.shared ? 0007 : 0077);
  mode_t wanted = mode & ~beyond;
  if (made || folder.shared) {
    wanted |= made_mode;
  }
  if (folder.shared && opened.info.st_gid != folder.group) {
    // Possible only for a member of the group; a file that keeps another
    // group stays readable by its owner alone.
    if (::fchown(opened.descriptor.get(), static_cast<uid_t>(-1), folder.group) != 0) {
      wanted &= ~static_cast<mode_t>(0070);
    }
  }
  if (wanted != mode && ::fchmod(opened.descriptor.get(), wanted) == 0) {
    struct stat now {};
    // A file system that ignores the bits keeps them as they were: nothing
    // was taken away then, and nothing is said.
    if (beyond != 0 && ::fstat(opened.descriptor.get(), &now) == 0 && (now.st_mode & beyond) == 0) {
      notices.Tell(" " + Escaped(name) +
                   (folder.shared ? " was open to users outside the folder's group: no longer."
                                  : " was open to other users: now it is yours alone."));
    }
    opened.info.st_mode = (opened.info.st_mode & ~07777) | wanted;
  }
  return opened;
}

// Reads what is left of the open file `descriptor`, `size` bytes long when it
// was opened, up to `limit` bytes in all.
Result<std::vector<std::uint8_t>> ReadOpened(const std::string& name, const Descriptor& descriptor,
                                             off_t size, std::size_t limit) {
  // A buffer of the file's length, and one byte more to see that it ends
  // there; should it have grown meanwhile, the buffer grows with it, never
  // beyond `limit`.
  constexpr std::size_t kChunk = 64 * 1024;
  std::vector<std::uint8_t> bytes;
  std::size_t next = static_cast<std::size_t>(size) + 1;
  while (bytes.size() < limit) {
    std::size_t done = bytes.size();
    const std::size_t asked = std::min(next, limit - done);
    bytes.resize(done + asked);
    const ssize_t got = ReadSome(descriptor.get(), bytes.data() + done, asked);
    if (got < 0)
      return Failure("read", name, errno, Target::kReadFile);
    assert(static_cast<std::size_t>(got) <= asked);
    bytes.resize(done + static_cast<std::size_t>(got));
    // A regular file reads short only at its end.
    if (static_cast<std::size_t>(got) < asked)
      break;
    next = kChunk;
  }
  return bytes;
}

// The whole of the regular file `name` of this folder, up to `limit` bytes;
// with `owners`, only a file whose owner that rule trusts.
Result<std::vector<std::uint8_t>> ReadRegular(const std::string& name, std::size_t limit,
                                              std::optional<Owners> owners) {
  TRY(CheckPlainName(name));
  const Opened opened = OpenRegular(name, O_RDONLY, "read");
  TRY(opened.refusal);
  if (!opened.descriptor.open())
    return Failure("read", name, opened.error, Target::kReadFile);
  if (owners)
    TRY(Untrusted("read", name, opened.info, CurrentFolder(), *owners));
  return ReadOpened(name, opened.descriptor, opened.info.st_size, limit);
}

// An open record file; its descriptor owns the file's lock, which ends with
// it. A file opened for reading only (or one that is missing and cannot be
// made, which reads as empty) answers every change with `write_error_`, a
// refusal of `write_target_`: the file itself, or the folder it cannot be
// made in.
class PosixRecordFile final : public RecordFile {
 public:
  PosixRecordFile(std::string name, Descriptor descriptor, int record_length, int write_error,
                  Target write_target)
      : name_(std::move(name)),
        descriptor_(std::move(descriptor)),
        record_length_(record_length),
        write_error_(write_error),
        write_target_(write_target) {
    assert(record_length_ > 0);
    // Only a file that is open may be changed.
    assert(write_error_ != 0 || descriptor_.open());
  }

  Status Read(std::int32_t number, std::span<std::uint8_t> record) override;
  Status ReadBytes(std::uint64_t offset, std::span<std::uint8_t> bytes) override;
  Status Write(std::int32_t number, std::size_t from, std::span<const std::uint8_t> bytes) override;
  Status WriteRun(std::int32_t number, std::size_t from, std::span<const std::uint8_t> bytes,
                  int record_length) override;
  Status Sync() override;
  Status Reserve(std::int32_t number) override;
  Result<std::uint64_t> Size() override;
  Result<std::uint64_t> NextData(std::uint64_t offset) override;
  Status Truncate(std::uint64_t length) override;
  Result<bool> StillNamed() override;
  bool writable() const override { return write_error_ == 0; }
  Status Lock() override;
  Result<bool> TryLock() override;
  void Unlock() override;

 private:
  // Where byte `from` of record `number` is, for `size` bytes; an error for a
  // number below 1 or bytes that do not lie inside one record.
  Result<off_t> OffsetOf(std::int32_t number, std::size_t from, std::size_t size) const;
  Status Unwritable() const { return Failure("write", name_, write_error_, write_target_); }
  Status WriteAt(off_t offset, std::span<const std::uint8_t> bytes);

  std::string name_;
  Descriptor descriptor_;  // not open for a missing file that could not be made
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
  const off_t offset = TRY(OffsetOf(number, 0, length));
  return ReadBytes(static_cast<std::uint64_t>(offset), record);
}

Status PosixRecordFile::ReadBytes(std::uint64_t offset, std::span<std::uint8_t> bytes) {
  std::size_t done = 0;
  while (descriptor_.open() && done < bytes.size()) {
    const ssize_t got = ReadSomeAt(descriptor_.get(), bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + done));
    if (got < 0)
      return Failure("read", name_, errno, Target::kReadFile);
    if (got == 0)
      break;  // the end of the file
    done += static_cast<std::size_t>(got);
  }
  assert(done <= bytes.size());
  std::memset(bytes.data() + done, 0, bytes.size() - done);
  return Status::Ok();
}

Status PosixRecordFile::WriteAt(off_t offset, std::span<const std::uint8_t> bytes) {
  assert(offset >= 0);
  if (const int error = WriteAllAt(descriptor_.get(), bytes.data(), bytes.size(), offset);
      error != 0) {
    return Failure("write", name_, error, Target::kChangeFile);
  }
  return Status::Ok();
}

Status PosixRecordFile::Write(std::int32_t number, std::size_t from,
                              std::span<const std::uint8_t> bytes) {
  const off_t offset = TRY(OffsetOf(number, from, bytes.size()));
  if (write_error_ != 0)
    return Unwritable();
  return WriteAt(offset, bytes);
}

Status PosixRecordFile::WriteRun(std::int32_t number, std::size_t from,
                                 std::span<const std::uint8_t> bytes, int record_length) {
  const off_t offset = TRY(OffsetOf(number, from, 0));
  if (record_length != record_length_)
    return Status::Error("Cannot write records of " + std::to_string(record_length) +
                         " bytes into " + name_ + ", whose records have " +
                         std::to_string(record_length_));
  if (write_error_ != 0)
    return Unwritable();
  return WriteAt(offset, bytes);
}

Status PosixRecordFile::Sync() {
  if (write_error_ != 0)
    return Status::Ok();  // nothing was written
  if (SyncData(descriptor_.get()) != 0)
    return Failure("write", name_, errno, Target::kChangeFile);
  return Status::Ok();
}

Status PosixRecordFile::Reserve(std::int32_t number) {
  const off_t offset = TRY(OffsetOf(number, 0, static_cast<std::size_t>(record_length_)));
  if (write_error_ != 0)
    return Unwritable();
  if (RetryOnInterrupt([&] { return ::fallocate(descriptor_.get(), 0, offset, record_length_); }) ==
      0)
    return Status::Ok();
  if (errno != EOPNOTSUPP && errno != ENOSYS)
    return Failure("write", name_, errno, Target::kChangeFile);
  // A file system that cannot set space aside gets the record's own bytes
  // written back over it: that allocates its blocks and changes nothing it
  // reads.
  std::vector<std::uint8_t> record(static_cast<std::size_t>(record_length_));
  TRY(Read(number, record));
  return WriteAt(offset, record);
}

Result<std::uint64_t> PosixRecordFile::Size() {
  if (!descriptor_.open())
    return std::uint64_t{0};
  struct stat info {};
  if (::fstat(descriptor_.get(), &info) != 0)
    return Failure("read", name_, errno, Target::kReadFile);
  return static_cast<std::uint64_t>(info.st_size);
}

Result<std::uint64_t> PosixRecordFile::NextData(std::uint64_t offset) {
  if (!descriptor_.open())
    return offset;
  const off_t data = ::lseek(descriptor_.get(), static_cast<off_t>(offset), SEEK_DATA);
  if (data >= 0)
    return std::max(offset, static_cast<std::uint64_t>(data));
  if (errno != ENXIO) {
    // The file system cannot tell (EINVAL): the walk reads every byte, and
    // a read that fails says so.
    return offset;
  }
  // Nothing but a hole from `offset` to the end.
  return std::max(offset, TRY(Size()));
}

Status PosixRecordFile::Truncate(std::uint64_t length) {
  if (write_error_ != 0)
    return Unwritable();
  if (RetryOnInterrupt(
          [&] { return ::ftruncate(descriptor_.get(), static_cast<off_t>(length)); }) != 0)
    return Failure("write", name_, errno, Target::kChangeFile);
  return Status::Ok();
}

Result<bool> PosixRecordFile::StillNamed() {
  struct stat named {};
  if (::lstat(name_.c_str(), &named) != 0) {
    if (errno != ENOENT)
      return Failure("read", name_, errno, Target::kReadFile);
    return !descriptor_.open();  // a file that could not be made is still missing
  }
  if (!descriptor_.open())
    return false;
  struct stat held {};
  if (::fstat(descriptor_.get(), &held) != 0)
    return Failure("read", name_, errno, Target::kReadFile);
  return named.st_dev == held.st_dev && named.st_ino == held.st_ino;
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
  if (RetryOnInterrupt([&] { return ::fcntl(descriptor_.get(), F_OFD_SETLKW, &whole_file); }) != 0)
    return Failure("lock", name_, errno, Target::kChangeFile);
  return Status::Ok();
}

Result<bool> PosixRecordFile::TryLock() {
  if (write_error_ != 0)
    return Unwritable();
  struct flock whole_file {};
  whole_file.l_type = F_WRLCK;
  whole_file.l_whence = SEEK_SET;
  whole_file.l_start = 0;
  whole_file.l_len = 0;
  if (RetryOnInterrupt([&] { return ::fcntl(descriptor_.get(), F_OFD_SETLK, &whole_file); }) == 0)
    return true;
  if (errno == EAGAIN || errno == EACCES)
    return false;  // another program holds it, or a part of it
  return Failure("lock", name_, errno, Target::kChangeFile);
}

void PosixRecordFile::Unlock() {
  if (!descriptor_.open())
    return;
  struct flock whole_file {};
  whole_file.l_type = F_UNLCK;
  whole_file.l_whence = SEEK_SET;
  // Letting go of a lock on an open descriptor cannot fail; closing the
  // descriptor lets go in any case.
  (void)::fcntl(descriptor_.get(), F_OFD_SETLK, &whole_file);
}

}  // namespace

Result<std::unique_ptr<RecordFile>> PosixFiles::Open(const std::string& name, int record_length) {
  TRY(CheckPlainName(name));
  if (record_length < 1) {
    return Status::Error("Cannot open " + name + " for records of " +
                         std::to_string(record_length) + " bytes");
  }
  // An existing file is refused for writing by its own permissions; a
  // missing one by the folder's, which forbid making it.
  auto Made = [&](Descriptor descriptor, int write_error, Target write_target) {
    return std::unique_ptr<RecordFile>(std::make_unique<PosixRecordFile>(
        name, std::move(descriptor), record_length, write_error, write_target));
  };
  const Folder folder = CurrentFolder();
  if (folder.foreign && folder.keeps_modes) {
    notices().Tell(kForeignGroupNotice);
  }
  Opened writable = OpenToChange(name, folder, notices());
  if (writable.descriptor.open())
    return Made(std::move(writable.descriptor), 0, Target::kChangeFile);
  TRY(writable.refusal);
  if (!OnlyReadable(writable.error))
    return Failure("open", name, writable.error, Target::kChangeFile);
  Opened readable = OpenRegular(name, O_RDONLY, "open");
  if (readable.descriptor.open())
    return Made(std::move(readable.descriptor), writable.error, Target::kChangeFile);
  TRY(readable.refusal);
  if (readable.error == ENOENT)  // missing, and cannot be made: it reads as empty
    return Made(Descriptor(), writable.error, Target::kChangeFolder);
  return Failure("open", name, readable.error, Target::kReadFile);
}

Result<std::vector<std::uint8_t>> PosixFiles::ReadFile(const std::string& name, std::size_t limit) {
  if (package_screens_.empty() || !OpenToOthers()) {
    return ReadRegular(name, limit, std::nullopt);
  }
  TRY(CheckPlainName(name));
  const std::string path = package_screens_ + "/" + name;
  const Descriptor package =
      OpenAt(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat info {};
  if (!package.open() || ::fstat(package.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return ReadRegular(name, limit, std::nullopt);  // no screen of the package's
  }
  std::vector<std::uint8_t> bytes = TRY(ReadOpened(name, package, info.st_size, limit));
  const Result<std::vector<std::uint8_t>> here = ReadRegular(name, limit, std::nullopt);
  if (!here.ok() || here.value() != bytes) {
    notices().Tell(kForeignScreensNotice);
  }
  return bytes;
}

Result<std::vector<std::uint8_t>> PosixFiles::ReadOwnFile(const std::string& name,
                                                          std::size_t limit) {
  return ReadRegular(name, limit, Owners::kMade);
}

Status PosixFiles::Replace(const std::string& name, std::span<const std::uint8_t> bytes) {
  TRY(CheckPlainName(name));
  const Folder folder = CurrentFolder();
  // A fresh name of its own beside `name`: made here, never found.
  std::string fresh;
  Descriptor file = CreateFresh(AT_FDCWD, name, MadeMode(folder), fresh);
  if (!file.open())
    return Failure("write", name, errno, Target::kChangeFolder);
  auto Fail = [&](int error, Target target) {
    file.Close();
    ::unlink(fresh.c_str());
    return Failure("write", name, error, target);
  };
  // The umask may have taken the group's bits away.
  if (folder.shared && folder.keeps_modes && ::fchmod(file.get(), MadeMode(folder)) != 0)
    return Fail(errno, Target::kChangeFile);
  if (const int error = WriteAll(file.get(), bytes.data(), bytes.size()); error != 0)
    return Fail(error, Target::kChangeFile);
  if (SyncData(file.get()) != 0)
    return Fail(errno, Target::kChangeFile);
  if (::rename(fresh.c_str(), name.c_str()) != 0)
    return Fail(errno, Target::kChangeFolder);
  return Status::Ok();
}

Result<bool> PosixFiles::Exists(const std::string& name) {
  TRY(CheckPlainName(name));
  struct stat info {};
  if (::lstat(name.c_str(), &info) == 0)
    return true;
  if (errno == ENOENT)
    return false;
  return Failure("read", name, errno, Target::kReadFile);
}

Result<std::vector<std::string>> PosixFiles::Names() {
  DIR* folder = ::opendir(".");
  if (folder == nullptr)
    return Failure("read", "the folder", errno, Target::kReadFile);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..")
      names.emplace_back(name);
  }
  const int error = errno;
  ::closedir(folder);
  if (error != 0)
    return Failure("read", "the folder", error, Target::kReadFile);
  return names;
}

Status PosixFiles::Remove(const std::string& name) {
  TRY(CheckPlainName(name));
  if (::unlink(name.c_str()) == 0)
    return Status::Ok();
  const int error = errno;
  if (std::optional<std::string> owner = StickyOwner(name, error)) {
    // In a folder with the sticky bit only a file's owner removes it: said
    // with whose it is and what takes it away, here and once on row 25.
    notices().Tell(StickyNotice(name, *owner));
    return Failure("remove", name,
                   "it is " + *owner + "'s, and only they may remove it in this folder: " +
                       "their next program takes it away, or a technician can",
                   Cause::kOtherOwner);
  }
  return Failure("remove", name, error, Target::kChangeFolder);
}

ChangeStamp PosixFiles::StampNow() {
  ChangeStamp stamp;
  stamp.seconds = static_cast<std::int64_t>(std::time(nullptr));
  stamp.uid = static_cast<std::uint32_t>(geteuid());
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16 * 1024);
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr) {
    stamp.login = found->pw_name;
  }
  return stamp;
}

Status PosixFiles::SyncFolder() {
  const Descriptor folder = OpenAt(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!folder.open())
    return Failure("write", "the folder", errno, Target::kChangeFolder);
  // Some file systems keep their folders without a sync to ask for.
  if (SyncFile(folder.get()) != 0 && errno != EINVAL)
    return Failure("write", "the folder", errno, Target::kChangeFolder);
  return Status::Ok();
}

}  // namespace klas
