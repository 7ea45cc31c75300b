// Commands are fixed words compared with the whole typed line or key text.
#pragma once

#include <cctype>
#include <string_view>

namespace klas {

// True when `text` is the command word `upper` in capitals or in small
// letters, and in no other form: "BU" and "bu", never "Bu".
inline bool IsCommand(std::string_view text, std::string_view upper) {
  if (text == upper) {
    return true;
  }
  if (text.size() != upper.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != static_cast<char>(std::tolower(static_cast<unsigned char>(upper[i])))) {
      return false;
    }
  }
  return true;
}

// True when the last character of `key` is `upper` or its small letter.
inline bool EndsIn(std::string_view key, char upper) {
  return !key.empty() &&
         (key.back() == upper || key.back() == static_cast<char>(std::tolower(upper)));
}

}  // namespace klas
