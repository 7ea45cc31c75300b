#include "terminal/keys.h"

#include <array>
#include <optional>
#include <vector>

#include "text/utf8.h"

namespace klas {

namespace {

constexpr char kEsc = 0x1B;

// An extended key: the sequences terminals send for it (after the ESC and
// without a modifier parameter) and its PC scan code when pressed alone, with
// Shift, with Ctrl and with Alt. The xterm forms come in normal and
// application cursor mode ("[A", "OA"); "[1~"/"[4~" are Home and End on the
// Linux console and in tmux, "[[A".."[[E" the Linux console's F1-F5.
struct ExtendedKey {
  std::array<std::string_view, 4> sequences;
  std::uint8_t plain, shift, ctrl, alt;
};

constexpr ExtendedKey kExtendedKeys[] = {
    {{"[A", "OA"}, 0x48, 0x48, 0x8D, 0x98},                 // Up
    {{"[B", "OB"}, 0x50, 0x50, 0x91, 0xA0},                 // Down
    {{"[D", "OD"}, 0x4B, 0x4B, 0x73, 0x9B},                 // Left
    {{"[C", "OC"}, 0x4D, 0x4D, 0x74, 0x9D},                 // Right
    {{"[H", "OH", "[1~", "[7~"}, 0x47, 0x47, 0x77, 0x97},   // Home
    {{"[F", "OF", "[4~", "[8~"}, 0x4F, 0x4F, 0x75, 0x9F},   // End
    {{"[5~"}, 0x49, 0x49, 0x84, 0x99},                      // PgUp
    {{"[6~"}, 0x51, 0x51, 0x76, 0xA1},                      // PgDn
    {{"[2~"}, 0x52, 0x52, 0x92, 0xA2},                      // Ins
    {{"[3~"}, 0x53, 0x53, 0x93, 0xA3},                      // Del
    {{"OP", "[P", "[11~", "[[A"}, 0x3B, 0x54, 0x5E, 0x68},  // F1
    {{"OQ", "[Q", "[12~", "[[B"}, 0x3C, 0x55, 0x5F, 0x69},  // F2
    {{"OR", "[R", "[13~", "[[C"}, 0x3D, 0x56, 0x60, 0x6A},  // F3
    {{"OS", "[S", "[14~", "[[D"}, 0x3E, 0x57, 0x61, 0x6B},  // F4
    {{"[15~", "[[E"}, 0x3F, 0x58, 0x62, 0x6C},              // F5
    {{"[17~"}, 0x40, 0x59, 0x63, 0x6D},                     // F6
    {{"[18~"}, 0x41, 0x5A, 0x64, 0x6E},                     // F7
    {{"[19~"}, 0x42, 0x5B, 0x65, 0x6F},                     // F8
    {{"[20~"}, 0x43, 0x5C, 0x66, 0x70},                     // F9
    {{"[21~"}, 0x44, 0x5D, 0x67, 0x71},                     // F10
    {{"[23~"}, 0x85, 0x87, 0x89, 0x8B},                     // F11
    {{"[24~"}, 0x86, 0x88, 0x8A, 0x8C},                     // F12
    {{"[Z"}, 0x0F, 0x0F, 0x0F, 0x0F},                       // Shift+Tab
};

// Alt with a letter, digit, "-" or "=" arrives as ESC and the key, and gives
// the key's scan code: each row of the PC keyboard numbers its keys on from
// its first scan code.
struct AltRow {
  std::string_view keys;
  std::uint8_t first;
};

constexpr AltRow kAltRows[] = {
    {"QWERTYUIOP", 0x10}, {"ASDFGHJKL", 0x1E}, {"ZXCVBNM", 0x2C},
    {"1234567890", 0x78}, {"-=", 0x82},
};

// What the bytes at the front of the held input make.
struct Step {
  enum class Kind { kNeedMore, kKey, kRefused, kDrop };
  Kind kind;
  std::size_t length = 0;  // bytes used
  std::string text;        // the key text of kKey
};

Step NeedMore() {
  return {Step::Kind::kNeedMore, 0, {}};
}
Step Key(std::size_t length, std::string text) {
  return {Step::Kind::kKey, length, std::move(text)};
}
Step Extended(std::size_t length, std::uint8_t scan_code) {
  return Key(length, std::string{'\0', static_cast<char>(scan_code)});
}
Step Refused(std::size_t length) {
  return {Step::Kind::kRefused, length, {}};
}
Step Drop(std::size_t length) {
  return {Step::Kind::kDrop, length, {}};
}

std::uint8_t Byte(std::string_view held, std::size_t i) {
  return static_cast<std::uint8_t>(held[i]);
}

// A typed character beyond ASCII: its byte in `code_page`, or refused when it
// is not valid UTF-8, the code page lacks it or its byte is a control key's.
Step DecodeUtf8(std::string_view held, KeyDecoder::Input input, const CodePage& code_page) {
  const Utf8Char c = FirstUtf8(held);
  switch (c.kind) {
    case Utf8Char::Kind::kIncomplete:
      return input == KeyDecoder::Input::kMayGrow ? NeedMore() : Refused(c.length);
    case Utf8Char::Kind::kInvalid:
      return Refused(c.length);
    case Utf8Char::Kind::kChar:
      break;
  }
  const std::optional<std::uint8_t> byte = code_page.ByteOf(c.code);
  // The glyphs of bytes below 20h are typed as text, yet the bytes are the
  // control keys (0Dh is Enter, 1Bh Esc): refused, so that a pasted glyph
  // never acts as a key.
  if (!byte || *byte < 0x20) {
    return Refused(c.length);
  }
  return Key(c.length, std::string(1, static_cast<char>(*byte)));
}

// An ordinary key of one byte. Enter comes as CR or LF, Backspace as DEL or
// BS; NUL is Ctrl+Space, which the PC gives as Ctrl+2 (NUL, 03h).
Step DecodeControlOrText(std::uint8_t c) {
  switch (c) {
    case 0x0A:
    case 0x0D:
      return Key(1, "\r");
    case 0x08:
    case 0x7F:
      return Key(1, "\b");
    case 0x00:
      return Extended(1, 0x03);
    default:
      return Key(1, std::string(1, static_cast<char>(c)));
  }
}

// Where a control sequence whose parameters start at `from` ends.
struct Scan {
  enum class Kind { kUnfinished, kFinished, kBroken };
  Kind kind;
  std::size_t length;  // kFinished: up to and including the final byte
};

Scan ScanParameters(std::string_view held, std::size_t from) {
  std::size_t i = from;
  while (i < held.size() && Byte(held, i) >= 0x20 && Byte(held, i) <= 0x3F) {
    ++i;
  }
  if (i == held.size()) {
    return {Scan::Kind::kUnfinished, i};
  }
  if (Byte(held, i) >= 0x40 && Byte(held, i) <= 0x7E) {
    return {Scan::Kind::kFinished, i + 1};
  }
  return {Scan::Kind::kBroken, i};
}

// The numbers of a parameter text such as "15;5"; none when it holds
// anything else. An empty parameter counts as 1.
std::optional<std::vector<int>> Parameters(std::string_view text) {
  std::vector<int> numbers;
  if (text.empty()) {
    return numbers;
  }
  int value = 0;
  bool empty = true;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ';') {
      numbers.push_back(empty ? 1 : value);
      value = 0;
      empty = true;
    } else if (text[i] >= '0' && text[i] <= '9' && value < 1000) {
      value = value * 10 + (text[i] - '0');
      empty = false;
    } else {
      return std::nullopt;
    }
  }
  return numbers;
}

// A sequence (after its ESC) split into the form the key table lists and
// the xterm modifier parameter: 1 plain, plus 1 Shift, 2 Alt, 4 Ctrl, 8 Meta.
struct Form {
  std::string sequence;
  int modifier = 1;
};

std::optional<Form> FormOf(std::string_view sequence) {
  if (sequence.starts_with("[[")) {
    return Form{std::string(sequence)};
  }
  const char introducer = sequence.front();
  const char final = sequence.back();
  const auto numbers = Parameters(sequence.substr(1, sequence.size() - 2));
  if (!numbers) {
    return std::nullopt;
  }
  const std::vector<int>& n = *numbers;
  if (final == '~') {
    if (introducer != '[' || n.empty() || n.size() > 2) {
      return std::nullopt;
    }
    std::string key = "[";
    key += std::to_string(n[0]);
    key += '~';
    return Form{key, n.size() == 2 ? n[1] : 1};
  }
  const std::string form{introducer, final};
  if (n.empty()) {
    return Form{form};
  }
  if (n.size() == 1 && introducer == 'O') {
    return Form{form, n[0]};  // an older form: ESC O 5 A
  }
  if (n.size() == 2 && n[0] == 1) {
    return Form{form, n[1]};
  }
  return std::nullopt;
}

// The scan code of a complete escape sequence, or none for an unknown one.
std::optional<std::uint8_t> ScanCodeOf(std::string_view sequence) {
  const std::optional<Form> form = FormOf(sequence);
  if (!form || form->modifier < 1 || form->modifier > 16) {
    return std::nullopt;
  }
  const int held = form->modifier - 1;
  for (const ExtendedKey& key : kExtendedKeys) {
    for (std::string_view s : key.sequences) {
      if (!s.empty() && s == form->sequence) {
        if (held & (2 | 8)) {
          return key.alt;
        }
        if (held & 4) {
          return key.ctrl;
        }
        return (held & 1) ? key.shift : key.plain;
      }
    }
  }
  return std::nullopt;
}

// The key of a finished escape sequence `length` bytes long.
Step Finished(std::string_view held, std::size_t length) {
  const std::optional<std::uint8_t> scan = ScanCodeOf(held.substr(1, length - 1));
  return scan ? Extended(length, *scan) : Drop(length);
}

// ESC [ ...: a control sequence, or the Linux console's ESC [ [ X.
Step DecodeCsi(std::string_view held, KeyDecoder::Input input) {
  Scan scan{Scan::Kind::kUnfinished, held.size()};
  if (held.size() > 2 && held[2] == '[') {
    if (held.size() > 3) {
      const bool final = Byte(held, 3) >= 0x40 && Byte(held, 3) <= 0x7E;
      scan = final ? Scan{Scan::Kind::kFinished, 4} : Scan{Scan::Kind::kBroken, 3};
    }
  } else {
    scan = ScanParameters(held, 2);
  }
  switch (scan.kind) {
    case Scan::Kind::kUnfinished:
      return input == KeyDecoder::Input::kMayGrow ? NeedMore() : Drop(held.size());
    case Scan::Kind::kBroken:
      return Drop(scan.length);
    case Scan::Kind::kFinished:
      break;
  }
  return Finished(held, scan.length);
}

// The Alt key that ESC and `key` make, if the PC has one.
std::optional<std::uint8_t> AltScanCode(std::uint8_t key) {
  const char upper = static_cast<char>(key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key);
  for (const AltRow& row : kAltRows) {
    const std::size_t at = row.keys.find(upper);
    if (at != std::string_view::npos) {
      return static_cast<std::uint8_t>(row.first + at);
    }
  }
  return std::nullopt;
}

// ESC O ...: a key in application mode; ESC O alone is Alt+O.
Step DecodeSs3(std::string_view held, KeyDecoder::Input input) {
  const Scan scan = ScanParameters(held, 2);
  switch (scan.kind) {
    case Scan::Kind::kUnfinished:
      if (input == KeyDecoder::Input::kMayGrow) {
        return NeedMore();
      }
      return held.size() == 2 ? Extended(2, *AltScanCode('O')) : Drop(held.size());
    case Scan::Kind::kBroken:
      return scan.length == 2 ? Extended(2, *AltScanCode('O')) : Drop(scan.length);
    case Scan::Kind::kFinished:
      break;
  }
  return Finished(held, scan.length);
}

// ESC and a key: Alt with that key. Alt with a key the PC gives no code for
// is dropped, the key with it.
Step DecodeAlt(std::string_view held, KeyDecoder::Input input) {
  const std::uint8_t key = Byte(held, 1);
  if (const auto scan = AltScanCode(key)) {
    return Extended(2, *scan);
  }
  const std::size_t length = Utf8Length(key);
  if (length <= 1) {
    return Drop(2);
  }
  if (held.size() < 1 + length) {
    return input == KeyDecoder::Input::kMayGrow ? NeedMore() : Drop(held.size());
  }
  return Drop(1 + length);
}

Step DecodeEscape(std::string_view held, KeyDecoder::Input input) {
  if (held.size() == 1) {
    return input == KeyDecoder::Input::kMayGrow ? NeedMore() : Key(1, "\x1b");
  }
  switch (held[1]) {
    case '[':
      return DecodeCsi(held, input);
    case 'O':
      return DecodeSs3(held, input);
    case kEsc:
      return Key(1, "\x1b");  // Esc pressed twice
    default:
      return DecodeAlt(held, input);
  }
}

Step DecodeFront(std::string_view held, KeyDecoder::Input input, const CodePage& code_page) {
  const std::uint8_t c = Byte(held, 0);
  if (c == kEsc) {
    return DecodeEscape(held, input);
  }
  if (c >= 0x80) {
    return DecodeUtf8(held, input, code_page);
  }
  return DecodeControlOrText(c);
}

}  // namespace

void KeyDecoder::Feed(std::string_view bytes) {
  held_.append(bytes);
  Decode(Input::kMayGrow);
}

void KeyDecoder::TimedOut() {
  Decode(Input::kComplete);
}

std::optional<DecodedKey> KeyDecoder::Next() {
  if (ready_.empty()) {
    return std::nullopt;
  }
  DecodedKey key = std::move(ready_.front());
  ready_.pop_front();
  return key;
}

void KeyDecoder::Decode(Input input) {
  while (!held_.empty()) {
    const Step step = DecodeFront(held_, input, code_page_);
    switch (step.kind) {
      case Step::Kind::kNeedMore:
        return;
      case Step::Kind::kKey:
        ready_.push_back({DecodedKey::Kind::kKey, step.text});
        break;
      case Step::Kind::kRefused:
        ready_.push_back({DecodedKey::Kind::kRefused, {}});
        break;
      case Step::Kind::kDrop:
        break;
    }
    held_.erase(0, step.length);
  }
}

}  // namespace klas
