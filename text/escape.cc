/*
 * Walks the text one FirstUtf8 result at a time, copying the character's bytes or appending an
 * escape. Bytes that do not decode are escaped singly, so no input is refused.
 */
#include "text/escape.h"

#include <cstdint>

#include "text/utf8.h"

namespace klas {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void AppendByte(std::string& out, std::uint8_t byte) {
  out += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
}

void AppendCode(std::string& out, char32_t code) {
  out += "\\u";
  // Takes four bits at a time from the top, so 0x9B gives 009B; IsShownAsCode passes no code that
  // needs more digits.
  for (int shift = 12; shift >= 0; shift -= 4) {
    out += kHex[(code >> shift) & 15];
  }
}

bool IsShownAsCode(char32_t code) {
  return (code >= 0x80 && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Char c = FirstUtf8(text);
    // Covers kIncomplete too: a text ending in E2 95 gives \xE2\x95.
    if (c.kind != Utf8Char::Kind::kChar) {
      for (std::size_t i = 0; i < c.length; ++i) {
        AppendByte(out, static_cast<std::uint8_t>(text[i]));
      }
    } else if (c.code == U'\\') {
      out += "\\\\";
    } else if (c.code == U'\t') {
      out += "\\t";
    } else if (c.code == U'\n') {
      out += "\\n";
    } else if (c.code == U'\r') {
      out += "\\r";
    } else if (c.code < 0x20 || c.code == 0x7F) {
      AppendByte(out, static_cast<std::uint8_t>(c.code));
    } else if (IsShownAsCode(c.code)) {
      AppendCode(out, c.code);
    } else {
      out += text.substr(0, c.length);
    }
    // Every kind has a length of at least 1 here, so the loop ends.
    text.remove_prefix(c.length);
  }
  return out;
}

}  // namespace klas
