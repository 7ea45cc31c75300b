/*
 * Hands out records as views into one reused buffer, and calls the file's Read only when the
 * number asked for lies outside the records_ numbers that start at first_.
 */
#include "services/record_blocks.h"

#include <algorithm>
#include <new>

namespace klas {

namespace {

// Buffers start on a page, as the fastest reads of the file system want.
constexpr std::size_t kPage = 4096;

}  // namespace

RecordBlocks::RecordBlocks(RecordFile& file, int record_length)
    : file_(file),
      length_(static_cast<std::size_t>(record_length)),
      records_(static_cast<std::int32_t>(std::max<std::size_t>(1, kBlockBytes / length_))) {
  // aligned_alloc wants a size that is a multiple of the alignment: 262 records of 1000 bytes are
  // 262000 bytes, rounded up to 64 pages or 262144.
  const std::size_t bytes = static_cast<std::size_t>(records_) * length_;
  block_.reset(
      static_cast<std::uint8_t*>(std::aligned_alloc(kPage, (bytes + kPage - 1) / kPage * kPage)));
  if (!block_) {
    throw std::bad_alloc();
  }
}

Result<std::span<const std::uint8_t>> RecordBlocks::Record(std::int32_t number, Walk walk) {
  if (first_ == 0 || number < first_ || number >= first_ + records_) {
    const std::int32_t first = walk == Walk::kForward ? number : std::max(1, number - records_ + 1);
    // Forgotten before the read, because a failed read may leave the buffer half overwritten.
    first_ = 0;
    const Status read = file_.Read(
        first, std::span<std::uint8_t>(block_.get(), static_cast<std::size_t>(records_) * length_));
    if (!read.ok()) {
      return read;
    }
    first_ = first;
  }
  return std::span<const std::uint8_t>(
      block_.get() + static_cast<std::size_t>(number - first_) * length_, length_);
}

}  // namespace klas
