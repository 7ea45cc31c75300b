// Fixed-length records: text fields of fixed widths laid end to end.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace klas {

// The widths of a record's fields, in order from its first byte, and the
// names the fields go by outside the programs (a spreadsheet's column
// headers); a layout without names gives every field an empty one.
class RecordLayout {
 public:
  explicit RecordLayout(std::vector<int> widths, std::vector<std::string> names = {});

  int field_count() const { return static_cast<int>(widths_.size()); }
  int length() const { return length_; }
  // Fields are numbered from 1.
  int width(int field) const { return widths_[field - 1]; }
  int offset(int field) const { return offsets_[field - 1]; }
  const std::string& name(int field) const { return names_[field - 1]; }

 private:
  std::vector<int> widths_;
  std::vector<std::string> names_;
  std::vector<int> offsets_;
  int length_ = 0;
};

// One record's bytes, seen through its layout.
class RecordBuffer {
 public:
  explicit RecordBuffer(const RecordLayout& layout)
      : layout_(&layout), bytes_(static_cast<std::size_t>(layout.length()), 0) {}

  const RecordLayout& layout() const { return *layout_; }
  std::span<std::uint8_t> bytes() { return bytes_; }
  std::span<const std::uint8_t> bytes() const { return bytes_; }

  // The field's whole text, trailing blanks included.
  std::string Field(int field) const;
  // Stores `value` left-aligned: filled out with blanks, or cut at the width.
  void SetField(int field, std::string_view value);

  // True when the first four bytes of the first field, read as a
  // little-endian IEEE 754 single, equal zero: a record never written.
  bool IsEmpty() const;

 private:
  const RecordLayout* layout_;
  std::vector<std::uint8_t> bytes_;
};

// The value text of `width` characters: `value` blank-filled or cut.
std::string Padded(std::string_view value, int width);

// The first four bytes of `bytes` as a little-endian IEEE 754 single.
float RealFromText(std::span<const std::uint8_t> bytes);

}  // namespace klas
