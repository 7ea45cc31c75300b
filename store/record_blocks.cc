/*
 * Serves records from one page-aligned buffer that a single read fills with many neighbours. A
 * lookup tries the bytes held first, then reads a whole block, and goes record by record where a
 * block met a disk error. The buffer passes from one walk to the next through a per-thread spare.
 */
#include "store/record_blocks.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <new>
#include <string>
#include <utility>

namespace klas {

namespace {

// Blocks and buffers start on a page.
constexpr std::size_t kPage = 4096;

}  // namespace

thread_local RecordBlocks::Block RecordBlocks::spare_;
thread_local std::size_t RecordBlocks::spare_size_ = 0;

RecordBlocks::RecordBlocks(RecordFile& file, int record_length)
    : file_(file),
      length_(static_cast<std::size_t>(record_length)),
      size_((std::max(kBlockBytes, length_) + kPage - 1) / kPage * kPage + kPage) {
  assert(record_length > 0);
  if (spare_ && spare_size_ == size_) {
    block_ = std::move(spare_);
    return;
  }
  block_.reset(static_cast<std::uint8_t*>(std::aligned_alloc(kPage, size_)));
  if (!block_) {
    throw std::bad_alloc();
  }
}

RecordBlocks::~RecordBlocks() {
  // When a spare of this size is already there, as after two overlapping walks, this block is
  // freed instead.
  if (!spare_ || spare_size_ != size_) {
    spare_ = std::move(block_);
    spare_size_ = size_;
  }
}

Result<std::span<const std::uint8_t>> RecordBlocks::Record(std::int32_t number, Walk walk) {
  if (std::span<const std::uint8_t> held = Held(number); !held.empty()) {
    return held;
  }
  if (number < 1) {
    return Status::Error("Cannot read record " + std::to_string(number) +
                         ": records are numbered from 1");
  }
  const std::uint64_t begin = static_cast<std::uint64_t>(number - 1) * length_;
  const std::uint64_t end = begin + length_;
  // From the page holding the record's start; or, walking back, so that the
  // block ends past the record's end.
  std::uint64_t start = begin;
  // Rounding down to a page moves the block's end back by less than the extra page: with a block
  // of 266240 bytes, a record ending at 300000 gives 37856, rounded to 36864, and the block
  // reaches 303104.
  if (walk == Walk::kBack) {
    start = end > size_ - kPage ? end - (size_ - kPage) : 0;
  }
  start -= start % kPage;
  // The read overwrites the buffer, so nothing counts as held until it succeeds.
  start_ = end_ = 0;
  if (begin < failed_start_ || end > failed_end_) {
    const Status read = file_.ReadBytes(start, std::span<std::uint8_t>(block_.get(), size_));
    if (read.ok()) {
      start_ = start;
      end_ = start + size_;
      return Held(number);
    }
    if (read.cause() != Cause::kDiskError) {
      return read;
    }
    // Later records wholly inside this range skip the block read and go straight to single reads.
    failed_start_ = start;
    failed_end_ = start + size_;
  }
  // Inside a block that failed: this record alone.
  const Status read = file_.Read(number, std::span<std::uint8_t>(block_.get(), length_));
  if (!read.ok()) {
    if (read.cause() != Cause::kDiskError) {
      return read;
    }
    if (std::find(unreadable_.begin(), unreadable_.end(), number) == unreadable_.end()) {
      unreadable_.push_back(number);
    }
    return std::span<const std::uint8_t>();
  }
  // Only this record is held now, so the next number misses and comes back here.
  start_ = begin;
  end_ = end;
  return Held(number);
}

Result<std::int32_t> RecordBlocks::FirstWritten(std::int32_t number) {
  if (number < 1 || !Held(number).empty()) {
    return number;
  }
  const std::uint64_t begin = static_cast<std::uint64_t>(number - 1) * length_;
  const std::uint64_t data = TRY(file_.NextData(begin));
  if (data <= begin) {
    return number;
  }
  // The record holding the first byte that may be written.
  const std::uint64_t first = data / length_ + 1;
  // With 100-byte records, data at byte 4096 gives record 41, which spans bytes 4000 to 4099; the
  // cap keeps the narrowing in range.
  return static_cast<std::int32_t>(std::min<std::uint64_t>(first, INT32_MAX));
}

}  // namespace klas
