// How a terminal is told the PC's colours.
#pragma once

#include <string_view>

namespace klas {

enum class ColourMode {
  kEight,       // SGR 30-37 and 40-47; bright foregrounds as bold
  kSixteen,     // SGR 30-37 and 90-97 on 40-47
  kTrueColour,  // the exact VGA colours as 24-bit RGB
};

// The mode for a terminal that announces `colours` colours in its terminfo
// entry (0 or less when unknown) and `colorterm` in $COLORTERM.
ColourMode ColourModeFor(int colours, std::string_view colorterm);

// The mode for the terminal on `fd`, from $TERM's terminfo entry and
// $COLORTERM.
ColourMode ColourModeOfTerminal(int fd);

}  // namespace klas
