// Screen image files: a 7-byte header (FDh, segment, offset, length, each
// 16 bits low byte first) and then the bytes of the text buffer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/status.h"
#include "platform/system.h"
#include "text/text_buffer.h"

namespace klas {

inline constexpr std::uint8_t kImageMagic = 0xFD;
inline constexpr int kImageHeaderBytes = 7;

// The image file of a full screen, recorded from segment B800h, offset 0.
std::vector<std::uint8_t> EncodeImage(const TextBuffer& screen);

// Copies the data of image file `file` into `screen` from its first byte, at
// most 4,000 bytes. A file that is short or damaged changes nothing and gives
// an error.
Status DecodeImage(std::span<const std::uint8_t> file, TextBuffer& screen);

// Loads the image `name` from the current folder into `screen`. When it
// cannot be loaded the screen is left blank with one line on row 25 that
// names the file, and the program goes on.
void LoadImage(Files& files, const std::string& name, TextBuffer& screen);

}  // namespace klas
