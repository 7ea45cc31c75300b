// Results of fallible operations: every failure of the operating system is
// handed back to the caller as a value that must be looked at.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace klas {

// What a failure comes down to, as far as the teacher can act on it. The
// messages on the screen name the cause in a few words from this list, so
// that they always fit on one row.
enum class Cause {
  kOther,           // anything the list below does not name
  kMissing,         // the file is not there
  kNoSpace,         // the disk, or the user's share of it, is full
  kFileReadOnly,    // the file's permissions forbid a change
  kFileUnreadable,  // the file's permissions forbid reading it
  kFolderReadOnly,  // the folder's permissions forbid making or removing a file
  kReadOnlyDisk,    // the whole medium is mounted read-only
  kFolder,          // a folder stands where the file should be
  kNotRegular,      // a FIFO, a device or the like stands there
  kTooLarge,        // the file would grow past the size the system allows
  kDiskError,       // the disk failed to read or write
  kDamaged,         // the file is there but its contents are not what they must be
  kSymbolicLink,    // a symbolic link stands where the file should be
  kHardLink,        // the file has other names as well: another file's link
  kOtherOwner,      // the file belongs to another user, who may change it
  kLocked,          // another program holds the file's lock, and the wait was given up
};

// The few words that name `cause` on the screen, never longer than
// kLongestCauseWords, so that a message naming a file and its cause always
// fits on one row.
std::string_view CauseInWords(Cause cause);
inline constexpr std::size_t kLongestCauseWords = 29;

// What a failing call was doing, which tells a refusal of the file from one
// of the folder.
enum class Target { kReadFile, kChangeFile, kChangeFolder };

// The cause that the error number `error` of a call on `target` stands for.
constexpr Cause CauseOfError(int error, Target target) {
  switch (error) {
    case ENOENT:
      return Cause::kMissing;
    case ENOSPC:
    case EDQUOT:
      return Cause::kNoSpace;
    case EACCES:
    case EPERM:
      switch (target) {
        case Target::kReadFile:
          return Cause::kFileUnreadable;
        case Target::kChangeFile:
          return Cause::kFileReadOnly;
        case Target::kChangeFolder:
          return Cause::kFolderReadOnly;
      }
      return Cause::kOther;
    case EROFS:
      return Cause::kReadOnlyDisk;
    case EISDIR:
      return Cause::kFolder;
    case EFBIG:
      return Cause::kTooLarge;
    case EIO:
      return Cause::kDiskError;
    default:
      return Cause::kOther;
  }
}

// The outcome of an operation that can fail: ok, or a message that says what
// failed and why, and the cause it comes down to.
class [[nodiscard]] Status {
 public:
  static Status Ok() { return Status(); }
  static Status Error(std::string message, Cause cause = Cause::kOther) {
    return Status(std::move(message), cause);
  }

  bool ok() const { return !failed_; }
  const std::string& message() const { return message_; }
  Cause cause() const { return cause_; }

  // The same outcome, told as one of `file` (the undo file, the folder)
  // rather than of the file the caller works on; file() is empty until then.
  Status Of(std::string file) const {
    Status told = *this;
    told.file_ = std::move(file);
    return told;
  }
  const std::string& file() const { return file_; }

 private:
  Status() = default;
  Status(std::string message, Cause cause)
      : failed_(true), message_(std::move(message)), cause_(cause) {}

  bool failed_ = false;
  std::string message_;
  Cause cause_ = Cause::kOther;
  std::string file_;
};

// A value, or the Status that explains why there is none.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}       // NOLINT: implicit by design
  Result(Status error) : value_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return std::holds_alternative<T>(value_); }
  T& value() { return std::get<T>(value_); }
  const T& value() const { return std::get<T>(value_); }
  Status status() const { return ok() ? Status::Ok() : std::get<Status>(value_); }

 private:
  std::variant<T, Status> value_;
};

namespace internal {

// What TRY looks at: the failure of a Status or of a Result, and the value
// that a Result carries on success.
inline Status FailureOf(const Status& status) {
  return status;
}
template <typename T>
Status FailureOf(const Result<T>& result) {
  return result.status();
}
inline void ValueOf(const Status&) {}
template <typename T>
T ValueOf(Result<T>&& result) {
  return std::move(result.value());
}

}  // namespace internal

}  // namespace klas

// Evaluates `expression`, a Status or a Result<T>. On failure the enclosing
// function returns its Status at once (a function returning a Status or any
// Result); on success the whole is the Result's value (nothing for a Status):
//   const std::uint64_t size = TRY(file.Size());
//   TRY(file.Sync());
#define TRY(expression)                              \
  __extension__({                                    \
    auto&& klas_try_ = (expression);                 \
    if (!klas_try_.ok()) {                           \
      return ::klas::internal::FailureOf(klas_try_); \
    }                                                \
    ::klas::internal::ValueOf(std::move(klas_try_)); \
  })
