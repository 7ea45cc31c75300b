// The text source of a screen image: a full screen written so that a person
// can edit it and a diff can show what changed.
//
// A source holds, in this order:
//   - comment lines beginning with "#" (kept, as the source's header);
//   - the line "legend", then one line per attribute: a letter, "=", and the
//     colour as "FG on BG" (FG 0-31, 16-31 blinking; BG 0-7), optionally
//     followed by "# a note";
//   - the line "screen", then the 25 rows of characters, each written as a
//     bar, the 80 cells in UTF-8 (the glyphs of code page 437, so a frame
//     reads as a frame; "␀" for a 00h cell), a bar and, optionally, the row
//     number;
//   - the line "colours", then the 25 rows of legend letters in the same form,
//     one letter per cell giving its attribute.
// Blank lines are ignored everywhere; lines beginning with "#" after the
// header are ignored too (the writer puts column rulers there).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "text/text_buffer.h"

namespace klas {

// One legend line: the letter that stands for an attribute in the colours.
struct LegendEntry {
  char32_t letter;
  std::uint8_t attribute;
  std::string note;  // the text after "#" on the line, empty when none

  bool operator==(const LegendEntry&) const = default;
};

// What a source says besides its cells: the header and the legend, so that a
// source written again from its image keeps them.
struct SourceStyle {
  std::vector<std::string> comments;  // header lines, each without its "#"
  std::vector<LegendEntry> legend;

  bool operator==(const SourceStyle&) const = default;
};

struct ImageSource {
  TextBuffer screen;
  SourceStyle style;
};

// Reads source `text`. A malformed source gives an error whose message begins
// with `file_name` and the line number ("SCHOOL.MEN.txt:12: ...").
Result<ImageSource> ParseImageSource(std::string_view text, std::string_view file_name);

// Writes `screen` as source text. Attributes that `style`'s legend names keep
// their letters (and the whole legend is kept, in its order); any other
// attribute gets a free letter, the most used attribute first. Parsing the
// text gives back `screen` exactly, and the text of a source that was itself
// written this way comes back unchanged.
std::string WriteImageSource(const TextBuffer& screen, const SourceStyle& style = {});

// The colour of an attribute as the legend writes it: "15 on 1", "31 on 4".
std::string ColourText(std::uint8_t attribute);

}  // namespace klas
