// The screen of the terminal probe, shared by the probe and its tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "text/text_buffer.h"

namespace klas::e2e {

// Every byte in a 16 x 16 grid from the top-left corner, each cell in the
// attribute of its own number: all 256 characters and all 256 colours.
inline int ProbeRow(int byte) {
  return 1 + byte / 16;
}
inline int ProbeColumn(int byte) {
  return 1 + byte % 16;
}

inline constexpr int kProbeKeyRow = 25;   // the key text of the last key, in hex
inline constexpr int kProbeLineRow = 23;  // the last line typed after "l"
inline constexpr int kProbeEntryRow = 22;

inline void DrawProbe(TextBuffer& screen) {
  for (int byte = 0; byte < 256; ++byte) {
    screen.Put(ProbeRow(byte), ProbeColumn(byte), static_cast<std::uint8_t>(byte),
               static_cast<std::uint8_t>(byte));
  }
}

// "KEY" and each byte of `key` as two hex digits: "KEY 00 48".
inline std::string KeyLine(const std::string& key) {
  std::string line = "KEY";
  for (char c : key) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", static_cast<unsigned char>(c));
    line += hex;
  }
  return line;
}

}  // namespace klas::e2e
