// The console operations the programs are written against: clear, colour,
// cursor, print, line entry, the wait for a key, beep, tone, pause and the
// keyboard flag byte. They draw into the text buffer; the terminal only shows
// it, and is brought up to date whenever the program waits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/system.h"
#include "text/code_page.h"
#include "text/text_buffer.h"

namespace klas {

enum class LineEnd { kNo, kYes };

// The keyboard flag byte's Caps Lock bit.
inline constexpr std::uint8_t kCapsLock = 0x40;

class Console {
 public:
  static constexpr int kLongestLine = 255;

  // What the console prints and reads is text of `code_page`, the code page
  // of the folder's records; Caps Lock turns its letters' cases.
  Console(Terminal& terminal, Clock& clock, const CodePage& code_page)
      : terminal_(terminal), clock_(clock), code_page_(code_page) {}

  TextBuffer& buffer() { return buffer_; }
  const TextBuffer& buffer() const { return buffer_; }

  // Blanks every cell in the current colour and puts the cursor home.
  void ClearScreen();
  // Later printing and line entry use this colour; a foreground of 16-31 blinks.
  void SetColour(int foreground, int background);
  std::uint8_t colour() const { return colour_; }
  void Locate(int row, int column);
  int row() const { return row_; }
  int column() const { return column_; }

  // Shows `text` from the cursor in the current colour, wrapping at column 80;
  // a line end moves to column 1 of the next row. The screen never scrolls:
  // the cursor stays on row 25. Its cells show the records' code page.
  void Print(std::string_view text, LineEnd end);

  // Reads a typed line, echoing it from the cursor in the current colour, and
  // returns it without its Enter. Backspace removes the last character.
  std::string LineEntry();

  // Sleeps until a key comes and returns it: the programs' every wait for a
  // key, so that a waiting screen costs nothing.
  std::string WaitKey();

  // A short tone: the terminal's bell, and a quarter of a second.
  void Beep();
  // A tone of `hertz` for `ticks` timer ticks (18.2 a second).
  void Tone(int hertz, double ticks);
  // Waits whole seconds; keys typed meanwhile stay queued.
  void Pause(int seconds);

  void SetKeyboardFlags(std::uint8_t flags) { keyboard_flags_ = flags; }
  std::uint8_t keyboard_flags() const { return keyboard_flags_; }

  // Brings the terminal up to date with the buffer and the cursor.
  void Present();

 private:
  void PutChar(std::uint8_t character);

  Terminal& terminal_;
  Clock& clock_;
  const CodePage& code_page_;
  TextBuffer buffer_;
  std::uint8_t colour_ = Attribute(7, 0);
  int row_ = 1;
  int column_ = 1;
  bool cursor_visible_ = false;
  std::uint8_t keyboard_flags_ = 0;
};

}  // namespace klas
