// A record file read many records at a time, for the walks that look at one
// record after another: the lookup's scan and the search for an empty record.
// What it holds is read afresh for each walk, so the walk sees what is on
// disk when it runs.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "services/status.h"
#include "services/system.h"

namespace klas {

class RecordBlocks {
 public:
  // About this many bytes are read at a time.
  static constexpr std::size_t kBlockBytes = 256 * 1024;

  RecordBlocks(RecordFile& file, int record_length);

  // The bytes of record `number`, valid until the next call. When the block
  // held does not contain it, reads the block that does: the one starting at
  // `number` for a walk forward, the one ending at it for a walk back.
  enum class Walk { kForward, kBack };
  [[nodiscard]] Result<std::span<const std::uint8_t>> Record(std::int32_t number,
                                                             Walk walk = Walk::kForward);

 private:
  struct Free {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
  };

  RecordFile& file_;
  std::size_t length_;
  std::int32_t records_;  // in a block
  std::unique_ptr<std::uint8_t, Free> block_;
  std::int32_t first_ = 0;  // the record at the block's start; 0 while nothing is held
};

}  // namespace klas
