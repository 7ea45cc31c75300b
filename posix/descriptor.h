// An open file descriptor that has one owner and is closed when that owner
// lets go of it.
#pragma once

#include <utility>

namespace klas {

// Owns the descriptor it was given (-1: none) and closes it on every way
// out. It moves and never copies, so that a descriptor is closed exactly
// once.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { Close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }

  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  // Hands the descriptor to the caller, who closes it from then on.
  [[nodiscard]] int Release() { return std::exchange(fd_, -1); }
  // Closes it now: 0, or the error number of a close that lost written data.
  // An interrupted close has closed the descriptor all the same.
  int Close();

 private:
  int fd_ = -1;
};

}  // namespace klas
