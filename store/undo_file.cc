/*
 * Packs the old bytes of one record into a block that can prove itself whole, and unpacks it
 * again. Encoding appends header, record and checksum in that order; decoding tests size and
 * magic, then checksum and length, then the number, and copies the record last. Neither side
 * touches a file.
 */
#include "store/undo_file.h"

#include <algorithm>
#include <string_view>

namespace klas {

namespace {

constexpr std::string_view kMagic = "KLASUNDO";
constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kChecksumBytes = 8;

std::uint64_t Checksum(std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (std::uint8_t byte : bytes) {
    hash = (hash ^ byte) * 0x100000001b3u;
  }
  return hash;
}

void Put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    // Low byte first whatever the machine's own order: 1037 (0x040D) in 4 bytes gives 0D 04 00 00.
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

std::uint64_t Get(std::span<const std::uint8_t> in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    value |= static_cast<std::uint64_t>(in[at + static_cast<std::size_t>(i)]) << (8 * i);
  }
  return value;
}

}  // namespace

std::size_t UndoFileLength(int record_length) {
  return kHeaderBytes + static_cast<std::size_t>(record_length) + kChecksumBytes;
}

std::vector<std::uint8_t> EncodeUndo(std::int32_t number, std::span<const std::uint8_t> record) {
  std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
  Put(out, static_cast<std::uint32_t>(number), 4);
  Put(out, record.size(), 4);
  out.insert(out.end(), record.begin(), record.end());
  // The checksum is computed before Put grows `out`, so it covers header and record but not
  // itself.
  Put(out, Checksum(out), 8);
  return out;
}

std::optional<UndoEntry> DecodeUndo(std::span<const std::uint8_t> file, int record_length) {
  // The exact size is settled first, so the fixed offsets read below lie inside `file`.
  if (record_length < 1 || file.size() != UndoFileLength(record_length) ||
      !std::equal(kMagic.begin(), kMagic.end(), file.begin())) {
    return std::nullopt;
  }
  const std::size_t body = file.size() - kChecksumBytes;
  if (Get(file, body, 8) != Checksum(file.first(body)) ||
      Get(file, 12, 4) != static_cast<std::uint64_t>(record_length)) {
    return std::nullopt;
  }
  const auto number = static_cast<std::int32_t>(Get(file, 8, 4));
  if (number < 1) {
    return std::nullopt;
  }
  const auto record = file.subspan(kHeaderBytes, static_cast<std::size_t>(record_length));
  return UndoEntry{number, std::vector<std::uint8_t>(record.begin(), record.end())};
}

}  // namespace klas
