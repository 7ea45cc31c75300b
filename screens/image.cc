#include "screens/image.h"

#include <algorithm>

namespace klas {

namespace {
constexpr std::uint16_t kTextSegment = 0xB800;

void PutWord(std::vector<std::uint8_t>& out, std::uint16_t word) {
  out.push_back(static_cast<std::uint8_t>(word & 0xFF));
  out.push_back(static_cast<std::uint8_t>(word >> 8));
}
}  // namespace

std::vector<std::uint8_t> EncodeImage(const TextBuffer& screen) {
  std::vector<std::uint8_t> out{kImageMagic};
  PutWord(out, kTextSegment);
  PutWord(out, 0);
  PutWord(out, kBufferBytes);
  out.insert(out.end(), screen.bytes().begin(), screen.bytes().end());
  return out;
}

Status DecodeImage(std::span<const std::uint8_t> file, TextBuffer& screen) {
  if (file.size() < static_cast<std::size_t>(kImageHeaderBytes)) {
    return Status::Error("too short for a screen image", Cause::kDamaged);
  }
  if (file[0] != kImageMagic) {
    return Status::Error("not a screen image", Cause::kDamaged);
  }
  const std::size_t length = static_cast<std::size_t>(file[5]) | (file[6] << 8);
  const auto data = file.subspan(kImageHeaderBytes);
  if (length > data.size()) {
    return Status::Error("screen image cut short", Cause::kDamaged);
  }
  const std::size_t count = std::min<std::size_t>(length, kBufferBytes);
  std::copy_n(data.begin(), count, screen.bytes().begin());
  screen.MarkScreen();  // drawn in the screens' code page, whatever prints over it
  return Status::Ok();
}

void LoadImage(Files& files, const std::string& name, TextBuffer& screen) {
  // Enough for the longest length the header can give, so that an image
  // recorded with more than one screen is not taken for a short one.
  auto file = files.ReadFile(name, kImageHeaderBytes + 0xFFFF);
  Status status = file.ok() ? DecodeImage(file.value(), screen) : file.status();
  if (status.ok()) {
    return;
  }
  screen.Fill(kBlank, Attribute(7, 0));
  const std::string line = "The screen image " + name +
                           " could not be loaded: " + std::string(CauseInWords(status.cause()));
  // A long file name is cut at the right edge.
  for (int c = 0; c < kColumns && c < static_cast<int>(line.size()); ++c) {
    screen.Put(kRows, c + 1, static_cast<std::uint8_t>(line[c]), Attribute(15, 4));
  }
}

}  // namespace klas
