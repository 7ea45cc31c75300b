/*
 * Encodes and decodes single characters. FirstUtf8 gets the expected length from Utf8Length,
 * gathers the bits, then checks the finished code.
 */
#include "text/utf8.h"

namespace klas {

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::size_t Utf8Length(std::uint8_t lead) {
  if (lead < 0x80) {
    return 1;
  }
  // C0 and C1 are left out because they could only begin codes below 0x80.
  if (lead >= 0xC2 && lead <= 0xDF) {
    return 2;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    return 4;
  }
  return 0;
}

Utf8Char FirstUtf8(std::string_view text) {
  const auto byte = [&text](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::size_t length = Utf8Length(byte(0));
  if (length == 0) {
    return {Utf8Char::Kind::kInvalid, 0, 1};
  }
  // The mask drops the length bits of the lead: for E2 it is 0x0F and leaves 2. ASCII skips it,
  // since it would cut 0x41 to 1.
  char32_t code = length == 1 ? byte(0) : byte(0) & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    // Must come before the byte is read, which would otherwise lie past the end.
    if (i >= text.size()) {
      return {Utf8Char::Kind::kIncomplete, 0, text.size()};
    }
    if ((byte(i) & 0xC0) != 0x80) {
      // The wrong byte is not counted, so a caller meets it next as a possible start.
      return {Utf8Char::Kind::kInvalid, 0, i};
    }
    code = (code << 6) | (byte(i) & 0x3F);
  }
  // Two-byte forms need no test, as Utf8Length already refuses their overlong leads.
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
    return {Utf8Char::Kind::kInvalid, 0, length};
  }
  return {Utf8Char::Kind::kChar, code, length};
}

}  // namespace klas
