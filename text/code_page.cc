/*
 * Builds for each code page a table from byte to Unicode character and one from byte to the
 * letter's other case, and answers lookups and UTF-8 conversions from them. The constructor starts
 * from 437's glyphs, lays the national ones over 80h-AFh and pairs the cases last, since the pairs
 * are found through the finished glyph table. Going to UTF-8 reads that table directly; coming
 * back searches it through ByteOf. Each code page is built once and shared.
 */
#include "text/code_page.h"

#include <cassert>

#include "text/cp437.h"
#include "text/utf8.h"

namespace klas {

namespace {

// 80h-AFh of each code page but 437, whose glyphs are text/cp437.cc's.
constexpr CodePage::NationalGlyphs kPortuguese860 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E3, 0x00E0, 0x00C1, 0x00E7, 0x00EA, 0x00CA, 0x00E8, 0x00CD,
    0x00D4, 0x00EC, 0x00C3, 0x00C2, 0x00C9, 0x00C0, 0x00C8, 0x00F4, 0x00F5, 0x00F2, 0x00DA, 0x00F9,
    0x00CC, 0x00D5, 0x00DC, 0x00A2, 0x00A3, 0x00D9, 0x20A7, 0x00D3, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x00D2, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
};
// An entry's place is its byte: entry k, counted from 0, is byte 80h + k. Here U+00D0 is entry 11,
// so byte 8Bh.
constexpr CodePage::NationalGlyphs kIcelandic861 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00D0,
    0x00F0, 0x00DE, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00FE, 0x00FB, 0x00DD,
    0x00FD, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00C1, 0x00CD, 0x00D3, 0x00DA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
};
constexpr CodePage::NationalGlyphs kCanadianFrench863 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00C2, 0x00E0, 0x00B6, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x2017, 0x00C0, 0x00A7, 0x00C9, 0x00C8, 0x00CA, 0x00F4, 0x00CB, 0x00CF, 0x00FB, 0x00F9,
    0x00A4, 0x00D4, 0x00DC, 0x00A2, 0x00A3, 0x00D9, 0x00DB, 0x0192, 0x00A6, 0x00B4, 0x00F3, 0x00FA,
    0x00A8, 0x00B8, 0x00B3, 0x00AF, 0x00CE, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00BE, 0x00AB, 0x00BB,
};
constexpr CodePage::NationalGlyphs kNordic865 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00A4,
};

CodePage::NationalGlyphs NationalOf437() {
  CodePage::NationalGlyphs national{};
  for (int k = 0; k < CodePage::kNationalBytes; ++k) {
    national[static_cast<std::size_t>(k)] =
        klas::GlyphOf(static_cast<std::uint8_t>(CodePage::kFirstNational + k));
  }
  return national;
}

// The capitals of the Latin letters the code pages hold, U+00C0 to U+00DE
// but the sign U+00D7; each one's small letter is 20h further on.
bool IsLatinCapital(char32_t glyph) {
  // Stopping at U+00DE matters: U+00DF is a small letter, and 20h further on lies U+00FF, which is
  // not its other case.
  return glyph >= 0x00C0 && glyph <= 0x00DE && glyph != 0x00D7;
}

}  // namespace

CodePage::CodePage(int number, const NationalGlyphs& national) : number_(number) {
  for (int b = 0; b < 256; ++b) {
    // The qualified name calls the 437 function; plain GlyphOf would be the member, which reads
    // the table still being filled.
    glyphs_[static_cast<std::size_t>(b)] = klas::GlyphOf(static_cast<std::uint8_t>(b));
    other_case_[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(b);
  }
  for (int k = 0; k < kNationalBytes; ++k) {
    glyphs_[static_cast<std::size_t>(kFirstNational + k)] = national[static_cast<std::size_t>(k)];
  }
  for (int b = 'A'; b <= 'Z'; ++b) {
    other_case_[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(b - 'A' + 'a');
    other_case_[static_cast<std::size_t>(b - 'A' + 'a')] = static_cast<std::uint8_t>(b);
  }
  // The national letters whose two cases are both here: every such pair of
  // the code page, whatever its bytes.
  for (int capital = 0x80; capital < 0x100; ++capital) {
    const char32_t glyph = glyphs_[static_cast<std::size_t>(capital)];
    if (!IsLatinCapital(glyph)) {
      continue;
    }
    // In 860, byte 80h is U+00C7; U+00E7 is found at 87h, so 80h and 87h become each other's other
    // case. A capital whose small letter is absent keeps itself.
    if (const auto small = ByteOf(glyph + 0x20)) {
      other_case_[static_cast<std::size_t>(capital)] = *small;
      other_case_[*small] = static_cast<std::uint8_t>(capital);
    }
  }
}

const CodePage& CodePage::Pc437() {
  static const CodePage pc437(437, NationalOf437());
  return pc437;
}

const CodePage* CodePage::Find(int number) {
  // The first call builds all four, whatever number it asks for. They last until the program ends,
  // so callers keep the pointer but never delete it.
  static const CodePage portuguese(860, kPortuguese860);
  static const CodePage icelandic(861, kIcelandic861);
  static const CodePage canadian_french(863, kCanadianFrench863);
  static const CodePage nordic(865, kNordic865);
  switch (number) {
    case 437:
      return &Pc437();
    case 860:
      return &portuguese;
    case 861:
      return &icelandic;
    case 863:
      return &canadian_french;
    case 865:
      return &nordic;
    default:
      return nullptr;
  }
}

bool CodePage::IsLetter(std::uint8_t byte) const {
  const char32_t glyph = glyphs_[byte];
  const bool ascii = (glyph >= 'A' && glyph <= 'Z') || (glyph >= 'a' && glyph <= 'z');
  // Judged by glyph, not by byte: 9Bh is a letter in 865 (U+00F8) but not in 860 (U+00A2).
  const bool latin = glyph >= 0x00C0 && glyph <= 0x00FF && glyph != 0x00D7 && glyph != 0x00F7;
  return ascii || latin;
}

std::string CodePage::GlyphUtf8(std::uint8_t byte) const {
  std::string out;
  AppendUtf8(out, glyphs_[byte]);
  return out;
}

std::optional<std::uint8_t> CodePage::ByteOf(char32_t glyph) const {
  // Text characters map to themselves; a blank is always 20h.
  if (glyph >= 0x20 && glyph < 0x7F) {
    return static_cast<std::uint8_t>(glyph);
  }
  // The high half is searched before the control bytes, so a glyph found in both gets its high
  // byte: in 863 U+00B6 gives 86h, not 14h. Byte 00h is never returned, as its blank has already
  // gone to 20h.
  for (int b = 0x80; b < 0x100; ++b) {
    if (glyphs_[static_cast<std::size_t>(b)] == glyph) {
      return static_cast<std::uint8_t>(b);
    }
  }
  for (int b = 0x01; b < 0x20; ++b) {
    if (glyphs_[static_cast<std::size_t>(b)] == glyph) {
      return static_cast<std::uint8_t>(b);
    }
  }
  if (glyph == glyphs_[0x7F]) {
    return 0x7F;
  }
  return std::nullopt;
}

std::string CodePage::ToUtf8(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // The cast keeps bytes from 80h up as indexes 128 to 255 where char is signed.
    AppendUtf8(out, glyphs_[static_cast<std::uint8_t>(c)]);
  }
  return out;
}

std::optional<std::string> CodePage::FromUtf8(std::string_view utf8) const {
  std::string out;
  while (!utf8.empty()) {
    const Utf8Char c = FirstUtf8(utf8);
    // One bad or unknown character drops the whole result, while empty input gives an empty
    // string, not none.
    const auto byte = c.kind == Utf8Char::Kind::kChar ? ByteOf(c.code) : std::nullopt;
    if (!byte) {
      return std::nullopt;
    }
    assert(c.length > 0 && c.length <= utf8.size());
    out.push_back(static_cast<char>(*byte));
    utf8.remove_prefix(c.length);
  }
  return out;
}

}  // namespace klas
