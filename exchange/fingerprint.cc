/*
 * Makes a record's checksum into a nine-character text and recognises such a text in a cell. Both
 * functions give capital letters, so their results can be compared as plain strings.
 */
#include "exchange/fingerprint.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace klas {

std::string Fingerprint(std::span<const std::uint8_t> record) {
  // A record is a few hundred bytes, well within what one call takes.
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), record.data(), static_cast<uInt>(record.size()));
  char text[16];
  // Padded with zeros to eight digits, as FingerprintIn takes no other length: a checksum of 1F
  // hexadecimal gives K0000001F. With the ending zero byte that fills ten of the sixteen
  // characters.
  std::snprintf(text, sizeof text, "K%08lX", static_cast<unsigned long>(crc & 0xFFFFFFFFUL));
  return text;
}

std::optional<std::string> FingerprintIn(std::string_view cell) {
  const std::size_t first = cell.find_first_not_of(' ');
  if (first == std::string_view::npos) {
    return std::nullopt;
  }
  cell = cell.substr(first, cell.find_last_not_of(' ') - first + 1);
  if (cell.size() != 9 || (cell[0] != 'K' && cell[0] != 'k') ||
      !std::all_of(cell.begin() + 1, cell.end(),
                   [](unsigned char c) { return std::isxdigit(c) != 0; })) {
    return std::nullopt;
  }
  std::string fingerprint(cell);
  std::transform(fingerprint.begin(), fingerprint.end(), fingerprint.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return fingerprint;
}

}  // namespace klas
