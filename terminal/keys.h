// The keyboard decoder: the bytes a terminal sends for key presses in, the
// PC's key texts out. It does no input or output of its own, so that every
// sequence can be tested on its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "text/code_page.h"

namespace klas {

// How long the bytes of one escape sequence may lie apart. A lone Esc is told
// from the start of a sequence by nothing following within this time.
inline constexpr std::chrono::milliseconds kEscapeTimeout{25};

// One key press as the decoder hands it on.
struct DecodedKey {
  enum class Kind {
    kKey,      // `text` is the key text
    kRefused,  // a typed character that the code page lacks: ring the bell
  };
  Kind kind = Kind::kKey;
  std::string text;
  bool operator==(const DecodedKey&) const = default;
};

// Turns the bytes typed at a terminal into key texts: one byte of the code
// page of the folder's records for an ordinary key, a NUL and the PC scan
// code for an extended key. Unknown escape sequences are swallowed whole and
// never typed as text.
class KeyDecoder {
 public:
  explicit KeyDecoder(const CodePage& code_page) : code_page_(code_page) {}

  // Whether held bytes may still be followed by more of the same sequence.
  enum class Input { kMayGrow, kComplete };

  // Takes bytes as they came from the terminal; they need not end on a key.
  void Feed(std::string_view bytes);

  // Tells the decoder that no more bytes came within kEscapeTimeout: held
  // bytes are taken as they stand (a lone ESC is the Esc key, an unfinished
  // sequence is dropped).
  void TimedOut();

  // The next decoded key, or none yet.
  std::optional<DecodedKey> Next();

  // True when bytes are held that may still grow into a longer sequence; the
  // caller then waits kEscapeTimeout for more before calling TimedOut.
  bool Unfinished() const { return !held_.empty(); }

 private:
  void Decode(Input input);

  const CodePage& code_page_;
  std::string held_;
  std::deque<DecodedKey> ready_;
};

}  // namespace klas
