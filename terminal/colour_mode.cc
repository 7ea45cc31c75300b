/*
 * Lets $COLORTERM decide first, and falls back on the terminfo colour count when it does not claim
 * 24-bit colour.
 */
#include "terminal/colour_mode.h"

#include <cstdlib>

// Last: terminfo defines a macro for every capability name.
#include <curses.h>
#include <term.h>

namespace klas {

ColourMode ColourModeFor(int colours, std::string_view colorterm) {
  if (colorterm == "truecolor" || colorterm == "24bit") {
    return ColourMode::kTrueColour;
  }
  // An unknown count (0 or less) falls through to kSixteen, as 256 does; 8 gives kEight.
  if (colours > 0 && colours < 16) {
    return ColourMode::kEight;
  }
  return ColourMode::kSixteen;
}

ColourMode ColourModeOfTerminal(int fd) {
  const char* colorterm = std::getenv("COLORTERM");
  int colours = 0;
  int error = 0;
  // Given somewhere to put the error, setupterm returns on failure instead of ending the program.
  if (setupterm(nullptr, fd, &error) == OK) {
    colours = tigetnum("colors");
    del_curterm(cur_term);
  }
  return ColourModeFor(colours, colorterm != nullptr ? colorterm : "");
}

}  // namespace klas
