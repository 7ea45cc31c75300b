// A record file read many records at a time, for the walks that look at one
// record after another: the lookup's scan and the search for an empty record.
// What it holds is read afresh for each walk, so the walk sees what is on
// disk when it runs.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "platform/status.h"
#include "platform/system.h"

namespace klas {

class RecordBlocks {
 public:
  // About this many bytes are read at a time.
  static constexpr std::size_t kBlockBytes = 256 * 1024;

  // The block of the walk before is taken again when there is one of the
  // same size: memory new to the program costs a fault for each of its pages
  // at its first read, several times what the read of a warm block costs,
  // and a lookup walks afresh at every Enter and every browse move.
  RecordBlocks(RecordFile& file, int record_length);
  ~RecordBlocks();
  RecordBlocks(const RecordBlocks&) = delete;
  RecordBlocks& operator=(const RecordBlocks&) = delete;

  // The bytes of record `number` when the block held contains them, else
  // nothing: the quick look a walk makes at each record.
  std::span<const std::uint8_t> Held(std::int32_t number) const {
    const std::uint64_t begin = static_cast<std::uint64_t>(number - 1) * length_;
    if (number < 1 || begin < start_ || begin + length_ > end_) {
      return {};
    }
    return {block_.get() + (begin - start_), length_};
  }

  // The bytes of record `number`, valid until the next call. When the block
  // held does not contain it, reads the block that does: the one from
  // `number` on for a walk forward, the one ending with it for a walk back.
  // Blocks start on a page of the file, as the fastest reads want.
  //
  // A block the disk fails to read is read record by record instead, so that
  // a bad place costs only the records in it: a record that fails with a
  // disk error comes back as no bytes at all, for the walk to pass over, and
  // its number joins unreadable().
  enum class Walk { kForward, kBack };
  [[nodiscard]] Result<std::span<const std::uint8_t>> Record(std::int32_t number,
                                                             Walk walk = Walk::kForward);

  // The first record from `number` on that may hold a byte other than zero,
  // for a walk forward that takes records of zero bytes as empty: past a
  // hole in a sparse file, read as zero bytes, without reading it. `number`
  // itself when the block held contains it or the file tells of no hole
  // there; past the last record when only a hole follows.
  [[nodiscard]] Result<std::int32_t> FirstWritten(std::int32_t number);

  // The records that could not be read, in the order the walk met them.
  const std::vector<std::int32_t>& unreadable() const { return unreadable_; }

 private:
  struct Free {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
  };
  using Block = std::unique_ptr<std::uint8_t, Free>;
  // The block a walk that ended left for the next, of `spare_size_` bytes.
  static thread_local Block spare_;
  static thread_local std::size_t spare_size_;

  RecordFile& file_;
  std::size_t length_;
  std::size_t size_;  // of the block: kBlockBytes and a page for the alignment
  Block block_;
  // The bytes of the file the block holds: none until the first read.
  std::uint64_t start_ = 0;
  std::uint64_t end_ = 0;
  // The bytes of the last block that failed, read record by record.
  std::uint64_t failed_start_ = 0;
  std::uint64_t failed_end_ = 0;
  std::vector<std::int32_t> unreadable_;
};

}  // namespace klas
