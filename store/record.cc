/*
 * Turns field widths into byte offsets and keeps blank-padded text at those offsets in one flat
 * buffer, whose first four bytes also decide whether the record counts as empty.
 */
#include "store/record.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

namespace klas {

RecordLayout::RecordLayout(std::vector<int> widths, std::vector<std::string> names)
    : widths_(std::move(widths)), names_(std::move(names)) {
  names_.resize(widths_.size());
  // Each offset is the sum of the widths before it: widths 4, 10, 6 give offsets 0, 4, 14 and
  // length 20.
  for (int w : widths_) {
    offsets_.push_back(length_);
    length_ += w;
  }
}

std::string RecordBuffer::Field(int field) const {
  assert(field >= 1 && field <= layout_->field_count());
  const auto begin = bytes_.begin() + layout_->offset(field);
  return std::string(begin, begin + layout_->width(field));
}

void RecordBuffer::SetField(int field, std::string_view value) {
  assert(field >= 1 && field <= layout_->field_count());
  const std::string text = Padded(value, layout_->width(field));
  std::copy(text.begin(), text.end(), bytes_.begin() + layout_->offset(field));
}

bool RecordBuffer::IsEmpty() const {
  // Negative zero compares equal and counts as empty too; four blanks, 0x20202020, do not.
  return RealFromText(bytes_) == 0.0f;
}

std::string Padded(std::string_view value, int width) {
  std::string text(value.substr(0, static_cast<std::size_t>(width)));
  text.resize(static_cast<std::size_t>(width), ' ');
  return text;
}

float RealFromText(std::span<const std::uint8_t> bytes) {
  assert(bytes.size() >= 4);
  // Shifting keeps the result independent of the host's byte order: 00 00 80 3F gives 1.0.
  const std::uint32_t bits =
      static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
      static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  return std::bit_cast<float>(bits);
}

}  // namespace klas
