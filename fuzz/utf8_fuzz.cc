// UTF-8 and code page 437 on arbitrary bytes. The decoder reads no byte past
// its text, decodes exactly the well-formed sequences (checked against the
// table of well-formed UTF-8 here, not against the decoder's own rules) and
// always moves on; code-page text comes back from its UTF-8 unchanged; UTF-8
// text converts exactly when it is made of the code page's glyphs.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/code_page.h"
#include "text/cp437.h"
#include "text/utf8.h"

namespace klas {
namespace {

void Check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "utf8 fuzz: %s\n", what);
    std::abort();
  }
}

std::uint8_t At(std::string_view text, std::size_t i) {
  return static_cast<std::uint8_t>(text[i]);
}

// The length of the well-formed UTF-8 sequence `text` begins with, or 0:
// the byte ranges of the Unicode standard's table of well-formed sequences.
std::size_t WellFormed(std::string_view text) {
  struct Row {
    std::uint8_t lead_low, lead_high;
    std::uint8_t second_low, second_high;
    std::size_t length;
  };
  static constexpr Row kRows[] = {
      {0x00, 0x7F, 0, 0, 1},       {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
      {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
      {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
  };
  const std::uint8_t lead = At(text, 0);
  for (const Row& row : kRows) {
    if (lead < row.lead_low || lead > row.lead_high) {
      continue;
    }
    if (text.size() < row.length) {
      return 0;
    }
    if (row.length > 1 && (At(text, 1) < row.second_low || At(text, 1) > row.second_high)) {
      return 0;
    }
    for (std::size_t i = 2; i < row.length; ++i) {
      if (At(text, i) < 0x80 || At(text, i) > 0xBF) {
        return 0;
      }
    }
    return row.length;
  }
  return 0;
}

// The UTF-8 of every code-page byte; 00h shows as a blank and reads back as
// 20h, the blank.
const std::array<std::string, 256>& Glyphs() {
  static const std::array<std::string, 256> glyphs = [] {
    std::array<std::string, 256> all;
    for (int b = 0; b < 256; ++b) {
      all[static_cast<std::size_t>(b)] = GlyphUtf8(static_cast<std::uint8_t>(b));
    }
    return all;
  }();
  return glyphs;
}

// The code-page bytes of `utf8` by matching it glyph by glyph against the
// table; none when some part is no glyph.
std::optional<std::string> ByGlyphs(std::string_view utf8) {
  std::string out;
  while (!utf8.empty()) {
    bool found = false;
    for (int b = 1; b < 256 && !found; ++b) {
      const std::string& glyph = Glyphs()[static_cast<std::size_t>(b)];
      if (utf8.starts_with(glyph)) {
        out.push_back(static_cast<char>(b));
        utf8.remove_prefix(glyph.size());
        found = true;
      }
    }
    if (!found) {
      return std::nullopt;
    }
  }
  return out;
}

void CheckDecoder(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::string_view rest = text.substr(at);
    const Utf8Char c = FirstUtf8(rest);
    const std::size_t well_formed = WellFormed(rest);
    const std::size_t wanted = Utf8Length(At(rest, 0));
    switch (c.kind) {
      case Utf8Char::Kind::kChar: {
        Check(well_formed != 0 && c.length == well_formed, "decoded a sequence that is not UTF-8");
        std::string again;
        AppendUtf8(again, c.code);
        Check(again == rest.substr(0, c.length), "a decoded character encodes to other bytes");
        break;
      }
      case Utf8Char::Kind::kIncomplete:
        Check(well_formed == 0 && wanted > rest.size() && c.length == rest.size(),
              "incomplete, but the text holds the whole sequence");
        for (std::size_t i = 1; i < rest.size(); ++i) {
          Check(At(rest, i) >= 0x80 && At(rest, i) <= 0xBF, "incomplete at a byte that ends it");
        }
        break;
      case Utf8Char::Kind::kInvalid:
        Check(well_formed == 0, "refused well-formed UTF-8");
        Check(c.length >= 1 && c.length <= 4, "an invalid sequence passed over by 0 or 5+ bytes");
        break;
    }
    Check(c.length >= 1 && c.length <= rest.size(),
          "the decoder moved past its text or not at all");
    at += c.length;
  }
}

}  // namespace
}  // namespace klas

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace klas;
  static const bool table_checked = [] {
    for (int b = 0; b < 256; ++b) {
      const char32_t glyph = GlyphOf(static_cast<std::uint8_t>(b));
      Check(ByteOf(glyph) == (b == 0 ? 0x20 : b), "a glyph does not lead back to its byte");
    }
    return true;
  }();
  static_cast<void>(table_checked);

  // An exact copy on the heap: a read past its end is reported.
  const std::vector<char> copy(data, data + size);
  const std::string_view text(copy.data(), copy.size());
  CheckDecoder(text);

  // The bytes as code-page text: out as UTF-8 and back, 00h as the blank.
  const std::string utf8 = ToUtf8(text);
  std::string blanked(text);
  for (char& c : blanked) {
    c = c == '\0' ? ' ' : c;
  }
  const std::optional<std::string> back = FromUtf8(utf8);
  Check(back.has_value() && *back == blanked, "code-page text did not come back from UTF-8");
  CheckDecoder(utf8);
  // The same in each code page a folder's records may be kept in, where a
  // glyph that two bytes show (863's national pilcrow and section sign are
  // the PC's screen glyphs of 14h and 15h too) comes back as its letter's.
  for (const int number : CodePage::kNumbers) {
    const CodePage& code_page = *CodePage::Find(number);
    std::string expected(text);
    for (char& c : expected) {
      c = static_cast<char>(*code_page.ByteOf(code_page.GlyphOf(static_cast<std::uint8_t>(c))));
    }
    const std::optional<std::string> again = code_page.FromUtf8(code_page.ToUtf8(text));
    Check(again == expected, "text of a folder's code page did not come back from UTF-8");
  }

  // The bytes as UTF-8: converted exactly when they are glyphs of the code
  // page, and then they are the UTF-8 of what they converted to.
  const std::optional<std::string> converted = FromUtf8(text);
  Check(converted == ByGlyphs(text), "UTF-8 converted other than glyph by glyph");
  if (converted) {
    Check(ToUtf8(*converted) == text, "converted text does not show as the UTF-8 it came from");
  }
  return 0;
}
