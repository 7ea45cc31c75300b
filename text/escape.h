// Text from outside the package (a file or folder name, a spreadsheet cell,
// another program's error line) made safe to show: nothing in it can move the
// cursor, change colours, retitle the window or turn the line around.
#pragma once

#include <string>
#include <string_view>

namespace klas {

// `text` with every character a terminal would act on written out, the way
// a careful listing quotes a file name. Well-formed UTF-8 passes as it is,
// except:
//
//   backslash                   \\   (so that every escape below is unambiguous)
//   tab, line feed, return      \t  \n  \r
//   other C0 controls, DEL      \xHH           e.g. ESC is \x1B, DEL is \x7F
//   C1 controls U+0080-U+009F   \uHHHH         e.g. U+009B is \u009B
//   bidirectional overrides     \uHHHH         U+202A-U+202E, U+2066-U+2069
//   bytes not well-formed UTF-8 \xHH each      e.g. a lone 0xFF is \xFF
//
// Hex digits are capitals. The result holds only printable characters.
std::string Escaped(std::string_view text);

}  // namespace klas
