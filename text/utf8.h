// UTF-8, the way terminals and the screen sources write text: one encoder and
// one decoder for the whole package.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace klas {

// Appends `c` to `out` as UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// The number of bytes of the UTF-8 character that `lead` begins; 0 when it
// can begin none (a continuation byte, or a lead of an overlong form).
std::size_t Utf8Length(std::uint8_t lead);

// The first character of a UTF-8 text.
struct Utf8Char {
  enum class Kind { kChar, kIncomplete, kInvalid };
  Kind kind;
  char32_t code = 0;
  // kChar: the character's bytes; kInvalid: the bytes to pass over (the lead
  // alone, the lead up to a wrong continuation byte, or the whole overlong
  // form or surrogate); kIncomplete: the bytes there are.
  std::size_t length = 0;
};

// Decodes the character that `text` (not empty) begins with.
Utf8Char FirstUtf8(std::string_view text);

}  // namespace klas
