// The undo file beside a record file: the old bytes of the one record that a
// change is writing over, kept until the change is on disk, so that a change
// cut short by a crash or a kill can be put back.
//
// Layout, numbers low byte first: the 8 bytes "KLASUNDO", the record number
// (4 bytes), the record length (4 bytes), the old record, and a 64-bit FNV-1a
// checksum of everything before it (8 bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace klas {

struct UndoEntry {
  std::int32_t number = 0;
  std::vector<std::uint8_t> record;
};

// The length of the undo file for records of `record_length` bytes.
std::size_t UndoFileLength(int record_length);

// The undo file that keeps `record` as record `number`.
std::vector<std::uint8_t> EncodeUndo(std::int32_t number, std::span<const std::uint8_t> record);

// What `file` keeps for records of `record_length` bytes: none when it is
// torn (its writing was cut short), damaged, or made for other records.
std::optional<UndoEntry> DecodeUndo(std::span<const std::uint8_t> file, int record_length);

}  // namespace klas
