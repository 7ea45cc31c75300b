// The code page a folder's records are kept in: which character each byte of
// a record's text is, and which bytes are the two cases of one letter. A PC
// kept its records in its country's code page; the folder names it once
// (platform/code_page_setting.h) and the programs and klasdata read and write
// the records' text in it. The screen images are drawn in 437 whatever the
// folder's code page (text/cp437.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace klas {

class CodePage {
 public:
  // The code page numbered `number`, or none for a number KLAS does not know.
  static const CodePage* Find(int number);
  // 437, the American one: the records' code page where the folder names
  // none.
  static const CodePage& Pc437();

  // The numbers Find knows, in rising order.
  static constexpr std::array<int, 5> kNumbers = {437, 860, 861, 863, 865};

  int number() const { return number_; }

  // The Unicode character byte `byte` is in this code page; 00h-1Fh and 7Fh
  // are the PC's screen glyphs, 00h a blank, as in every code page here.
  char32_t GlyphOf(std::uint8_t byte) const { return glyphs_[byte]; }
  // The same as UTF-8 text.
  std::string GlyphUtf8(std::uint8_t byte) const;

  // The byte whose glyph is `glyph`, or none when the code page lacks it.
  // Ordinary text characters and the blank map to themselves.
  std::optional<std::uint8_t> ByteOf(char32_t glyph) const;

  // The same letter in the other case, for a letter whose capital and small
  // forms are both in the code page (a-z and the national letters); any other
  // byte as it is. The Greek signs of the mathematical block count as signs.
  std::uint8_t OtherCase(std::uint8_t byte) const { return other_case_[byte]; }

  // Whether `byte` is a letter of a name here: a to z in either case, or a
  // national letter (Latin, with an accent or of its own, such as ø or þ).
  // Signs (¢, ¥, ½, ª), frames and the Greek of the mathematical block are
  // not.
  bool IsLetter(std::uint8_t byte) const;

  // Text of this code page as UTF-8, every byte as its glyph.
  std::string ToUtf8(std::string_view text) const;
  // UTF-8 text as bytes of this code page; none when it is not valid UTF-8 or
  // holds a character the code page lacks.
  std::optional<std::string> FromUtf8(std::string_view utf8) const;

  // Every code page here keeps 437's glyphs but for these bytes, its
  // national letters and signs.
  static constexpr std::uint8_t kFirstNational = 0x80;
  static constexpr std::uint8_t kLastNational = 0xAF;
  static constexpr int kNationalBytes = kLastNational - kFirstNational + 1;
  using NationalGlyphs = std::array<char32_t, kNationalBytes>;

 private:
  CodePage(int number, const NationalGlyphs& national);

  int number_;
  std::array<char32_t, 256> glyphs_{};
  std::array<std::uint8_t, 256> other_case_{};
};

}  // namespace klas
