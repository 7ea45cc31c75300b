/*
 * Bytes go in through Feed, which sorts them one item at a time into control bytes, escape
 * sequences and glyphs, and each kind changes the same cursor, rendition and grid of cells. Escape
 * sequences pass from Escape to ControlSequence, which parses the numbers and then moves, erases,
 * repeats or hands over to SelectGraphicRendition. Colours stay in the rendition as kind and value
 * and become RGB only when Print or Erase fills a cell. A pending wrap is part of the cursor
 * state, so the handlers that move the cursor or erase also settle it. The first error stops Feed,
 * and what earlier bytes did stays in place.
 */
#include "fuzz/terminal_model.h"

#include <algorithm>
#include <array>

#include "text/utf8.h"

namespace klas::fuzz {

namespace {

constexpr char kEsc = 0x1B;

// The VGA's colours by PC colour number: black, blue, green, cyan, red,
// magenta, brown, light grey, then the bright ones in the same order.
constexpr std::array<int, 16> kPcRgb = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// The terminal's 16 indexed colours, set to the same VGA colours, in ANSI
// order: black, red, green, yellow (the VGA's brown), blue, magenta, cyan,
// white, then the bright ones.
constexpr std::array<int, 16> kAnsiRgb = {
    0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA, 0x00AAAA, 0xAAAAAA,
    0x555555, 0xFF5555, 0x55FF55, 0xFFFF55, 0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF,
};

// xterm's 256 colours beyond the first 16: a 6 x 6 x 6 cube and a grey ramp.
int Indexed256(int index) {
  // The index must be 0 to 255, as nothing here checks it. SelectGraphicRendition and Scramble,
  // which set indexed colours, both keep to that range.
  if (index < 16) {
    return kAnsiRgb[static_cast<std::size_t>(index)];
  }
  if (index < 232) {
    static constexpr int kLevels[] = {0, 95, 135, 175, 215, 255};
    // Index 196 gives i = 180, so the levels are 180 / 36 = 5, 30 % 6 = 0 and 180 % 6 = 0, which
    // is 0xFF0000.
    const int i = index - 16;
    return kLevels[i / 36] << 16 | kLevels[i / 6 % 6] << 8 | kLevels[i % 6];
  }
  // The ramp runs from 0x080808 at index 232 to 0xEEEEEE at 255, so it holds neither pure black
  // nor pure white.
  const int grey = 8 + 10 * (index - 232);
  return grey << 16 | grey << 8 | grey;
}

Status Error(const std::string& what) {
  return Status::Error(what);
}

// Makes raw bytes readable in error messages: ESC, '[' and a line feed come out as "ESC[<0A>".
std::string Shown(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    // Without the unsigned cast a byte from 0x80 up could be negative, and its shifted value would
    // index before the start of kHex.
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0x1B) {
      out += "ESC";
    } else if (byte < 0x20 || byte >= 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += std::string("<") + kHex[byte >> 4] + kHex[byte & 15] + ">";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// The mask keeps the index inside the table for whatever number is passed, so 17 gives the same
// colour as 1.
int PcRgb(int pc) {
  return kPcRgb[static_cast<std::size_t>(pc & 15)];
}

TerminalModel::TerminalModel(int columns, int rows)
    : columns_(columns), rows_(rows), cells_(static_cast<std::size_t>(columns * rows)) {}

// Cells lie row after row, with both coordinates counted from 1: on 80 columns, row 2 column 1 is
// index 80. The range is not checked, so callers must stay within 1 to rows() and 1 to columns().
const Cell& TerminalModel::At(int row, int column) const {
  return cells_[static_cast<std::size_t>((row - 1) * columns_ + (column - 1))];
}

Cell& TerminalModel::CellAt(int row, int column) {
  return cells_[static_cast<std::size_t>((row - 1) * columns_ + (column - 1))];
}

void TerminalModel::Scramble(std::uint32_t seed) {
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after very few steps, so they are dropped; 24 bits
    // are left, just enough for one RGB value.
    return seed >> 8;
  };
  for (Cell& cell : cells_) {
    // The braces fix the order of the draws from left to right, so one seed gives the same screen
    // each time. Glyphs run from '!' to 'z' (33 + 89 = 122), so none is a blank.
    cell = {static_cast<char32_t>(U'!' + next() % 90), static_cast<int>(next() & 0xFFFFFF),
            static_cast<int>(next() & 0xFFFFFF), (next() & 1) != 0, (next() & 1) != 0};
  }
  row_ = 1 + static_cast<int>(next() % static_cast<unsigned>(rows_));
  column_ = 1 + static_cast<int>(next() % static_cast<unsigned>(columns_));
  // A wrap can be pending only on the last column, and the random state keeps to that rule.
  wrap_pending_ = column_ == columns_ && (next() & 1) != 0;
  cursor_visible_ = (next() & 1) != 0;
  rendition_ = {Rendition::Kind::kIndexed, static_cast<int>(next() % 256),
                Rendition::Kind::kRgb,     static_cast<int>(next() & 0xFFFFFF),
                (next() & 1) != 0,         (next() & 1) != 0};
  // A repeat right after scrambling is therefore an error until a glyph has been printed.
  last_glyph_ = 0;
}

Status TerminalModel::Feed(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const char c = bytes[at];
    const auto byte = static_cast<std::uint8_t>(c);
    Status status = Status::Ok();
    // Escape moves `at` past the whole sequence itself; the other two branches advance it here.
    if (c == kEsc) {
      status = Escape(bytes, at);
    } else if (byte < 0x20 || byte == 0x7F) {
      status = Control(c);
      ++at;
    } else {
      const Utf8Char glyph = FirstUtf8(bytes.substr(at));
      if (glyph.kind != Utf8Char::Kind::kChar) {
        return Error("bytes that are not UTF-8: " + Shown(bytes.substr(at, 4)));
      }
      // Some terminals act on these characters, for instance taking U+009B as the start of a
      // control sequence, so they can't be modelled as plain glyphs.
      if (glyph.code >= 0x80 && glyph.code < 0xA0) {
        return Error("a C1 control character sent as UTF-8");
      }
      status = Print(glyph.code);
      at += glyph.length;
    }
    if (!status.ok()) {
      return status;
    }
  }
  return Status::Ok();
}

Status TerminalModel::Control(char c) {
  switch (c) {
    case '\r':
      column_ = 1;
      wrap_pending_ = false;
      return Status::Ok();
    case '\n':
    case '\v':
    case '\f':
      // Only the row changes: the column stays, so starting a new line takes a carriage return as
      // well.
      return LineFeed();
    case '\b':
      if (wrap_pending_) {
        // Terminals differ on where this leaves the cursor.
        return Error("a backspace just after the last column");
      }
      column_ = std::max(1, column_ - 1);
      return Status::Ok();
    case '\t':
      // Tab stops are at columns 1, 9, 17 and so on: columns 1 to 8 all go to 9, and 9 goes to 17.
      // Past the last stop the cursor halts on the last column.
      column_ = std::min(columns_, (column_ - 1) / 8 * 8 + 9);
      wrap_pending_ = false;
      return Status::Ok();
    default:
      return Error("control byte " + Shown(std::string_view(&c, 1)));
  }
}

// Moves down one row and drops a pending wrap, or fails and leaves the cursor as it was. Print
// also uses it to carry out a wrap.
Status TerminalModel::LineFeed() {
  if (row_ == rows_) {
    return Error("a line feed on the last row scrolls the screen");
  }
  ++row_;
  wrap_pending_ = false;
  return Status::Ok();
}

// Each glyph takes one cell, whatever its width. Filling the last cell of the screen is allowed,
// because the wrap waits for the next glyph; only that one fails.
Status TerminalModel::Print(char32_t glyph) {
  if (wrap_pending_) {
    column_ = 1;
    if (Status status = LineFeed(); !status.ok()) {
      return Error("a glyph after the last cell of the screen scrolls it");
    }
  }
  // Bold brightens the foreground alone, and only as the glyph is printed, so "1;31" and "31;1"
  // give the same bright red.
  const bool bright = rendition_.bold;
  CellAt(row_, column_) = {glyph,
                           Resolve(rendition_.foreground_kind, rendition_.foreground, bright),
                           Resolve(rendition_.background_kind, rendition_.background, false),
                           rendition_.bold, rendition_.blink};
  last_glyph_ = glyph;
  if (column_ == columns_) {
    wrap_pending_ = true;
  } else {
    ++column_;
  }
  return Status::Ok();
}

// Bold shows the first eight indexed colours as their bright forms, as
// xterm and the Linux console do.
int TerminalModel::Resolve(Rendition::Kind kind, int value, bool brighten) const {
  switch (kind) {
    case Rendition::Kind::kDefault:
      return kDefaultColour;
    case Rendition::Kind::kIndexed:
      // Bold turns index 1 into 9; indexes from 8 up, RGB values and the default colour stay as
      // they are.
      return Indexed256(brighten && value < 8 ? value + 8 : value);
    case Rendition::Kind::kRgb:
      return value;
  }
  return kDefaultColour;
}

// Moves stop at the edges and never scroll, unlike LineFeed. Any explicit move cancels a pending
// wrap, even one that ends where it began.
void TerminalModel::MoveTo(int row, int column) {
  row_ = std::clamp(row, 1, rows_);
  column_ = std::clamp(column, 1, columns_);
  wrap_pending_ = false;
}

// Erased cells are blanks in the current background (xterm's
// background-colour erase).
void TerminalModel::Erase(int row, int from_column, int to_column) {
  const int background = Resolve(rendition_.background_kind, rendition_.background, false);
  // The foreground is recorded without the bold brightening, so under bold an erased cell can
  // differ from a printed space.
  const int foreground = Resolve(rendition_.foreground_kind, rendition_.foreground, false);
  // The range is inclusive and clipped to the row, so an erase never runs on into the next one.
  for (int column = std::max(1, from_column); column <= std::min(columns_, to_column); ++column) {
    CellAt(row, column) = {U' ', foreground, background, false, false};
  }
}

Status TerminalModel::Escape(std::string_view bytes, std::size_t& at) {
  if (at + 1 >= bytes.size()) {
    return Error("the frame ends after an ESC");
  }
  const char kind = bytes[at + 1];
  switch (kind) {
    case '[':
      return ControlSequence(bytes, at);
    case '7':  // save the cursor
      // A pending wrap is not saved, and the restore clears it through MoveTo. With nothing saved,
      // a restore goes to row 1, column 1 with default colours.
      saved_ = {row_, column_, rendition_};
      at += 2;
      return Status::Ok();
    case '8':  // restore it
      MoveTo(saved_.row, saved_.column);
      rendition_ = saved_.rendition;
      at += 2;
      return Status::Ok();
    // Assigning a new model also blanks the cells, shows the cursor and forgets the saved cursor
    // and the last glyph.
    case 'c':  // full reset
      *this = TerminalModel(columns_, rows_);
      at += 2;
      return Status::Ok();
    default:
      return Error("unknown escape sequence " + Shown(bytes.substr(at, 2)));
  }
}

// Reads a sequence in its fixed order: marker, parameters, intermediates, final byte. On success
// `at` is left just past the final byte, where Feed goes on.
Status TerminalModel::ControlSequence(std::string_view bytes, std::size_t& at) {
  const std::size_t start = at;
  std::size_t i = at + 2;
  char marker = 0;
  if (i < bytes.size() && bytes[i] >= '<' && bytes[i] <= '?') {
    marker = bytes[i++];
  }
  const std::size_t parameters_start = i;
  while (i < bytes.size() && bytes[i] >= 0x30 && bytes[i] <= 0x3F) {
    ++i;
  }
  const std::string_view text = bytes.substr(parameters_start, i - parameters_start);
  std::size_t intermediates = i;
  while (i < bytes.size() && bytes[i] >= 0x20 && bytes[i] <= 0x2F) {
    ++i;
  }
  if (i >= bytes.size()) {
    return Error("the frame ends inside a control sequence: " + Shown(bytes.substr(start)));
  }
  const char final = bytes[i];
  at = i + 1;
  const std::string sequence = Shown(bytes.substr(start, at - start));
  // A byte from 0x80 up fails one of these bounds whether char is signed or not, and so does a
  // control byte inside the sequence.
  if (final < 0x40 || final > 0x7E) {
    return Error("a broken control sequence " + sequence);
  }
  if (intermediates != i) {
    return Error("a control sequence with intermediate bytes " + sequence);
  }

  // The numbers; an empty one is 0 here, each command says what 0 means.
  std::vector<int> n;
  if (!text.empty()) {
    int value = 0;
    // The loop runs one step past the end so that the last number is stored too: "1;31" gives {1,
    // 31}, ";5" gives {0, 5} and "5;" gives {5, 0}. With no text at all the list stays empty.
    for (std::size_t k = 0; k <= text.size(); ++k) {
      if (k == text.size() || text[k] == ';') {
        n.push_back(value);
        value = 0;
      } else if (text[k] >= '0' && text[k] <= '9') {
        // The cap keeps long digit strings from overflowing, here and in the later sums with the
        // cursor position.
        value = std::min(value * 10 + (text[k] - '0'), 100000);
      } else {
        return Error("a parameter that is not a number in " + sequence);
      }
    }
  }
  // Parameter `k` (from 0), with `fallback` for a missing or zero one.
  const auto p = [&n](std::size_t k, int fallback) {
    return k < n.size() && n[k] != 0 ? n[k] : fallback;
  };

  if (marker == '?') {
    if ((final == 'h' || final == 'l') && n.size() == 1 && n[0] == 25) {
      cursor_visible_ = final == 'h';
      return Status::Ok();
    }
    return Error("an unknown private mode " + sequence);
  }
  // Markers are dealt with before the switch, so a marked sequence can't be taken for the plain
  // command with the same final byte.
  if (marker != 0) {
    return Error("an unknown control sequence " + sequence);
  }
  switch (final) {
    case 'H':  // CUP
    case 'f':  // HVP
      MoveTo(p(0, 1), p(1, 1));
      return Status::Ok();
    case 'A':  // CUU
      // A count of 0 moves by one, like a missing count.
      MoveTo(row_ - p(0, 1), column_);
      return Status::Ok();
    case 'B':  // CUD
    case 'e':  // VPR
      MoveTo(row_ + p(0, 1), column_);
      return Status::Ok();
    case 'C':  // CUF
    case 'a':  // HPR
      MoveTo(row_, column_ + p(0, 1));
      return Status::Ok();
    case 'D':  // CUB
      // With a wrap pending the cursor still counts as on the last column, so on 80 columns a move
      // left by one ends on 79.
      MoveTo(row_, column_ - p(0, 1));
      return Status::Ok();
    case 'E':  // CNL
      MoveTo(row_ + p(0, 1), 1);
      return Status::Ok();
    case 'F':  // CPL
      MoveTo(row_ - p(0, 1), 1);
      return Status::Ok();
    case 'G':  // CHA
    case '`':  // HPA
      MoveTo(row_, p(0, 1));
      return Status::Ok();
    case 'd':  // VPA
      MoveTo(p(0, 1), column_);
      return Status::Ok();
    case 'X':  // ECH: erases from the cursor, which stays
      // From column 5 a count of 3 erases columns 5, 6 and 7.
      Erase(row_, column_, column_ + p(0, 1) - 1);
      wrap_pending_ = false;
      return Status::Ok();
    case 'K':  // EL
      // Here 0 is a mode of its own, so the number is read directly and not through `p`.
      switch (n.empty() ? 0 : n[0]) {
        case 0:
          Erase(row_, column_, columns_);
          break;
        case 1:
          Erase(row_, 1, column_);
          break;
        case 2:
          Erase(row_, 1, columns_);
          break;
        default:
          return Error("an unknown erase in line " + sequence);
      }
      wrap_pending_ = false;
      return Status::Ok();
    case 'J': {  // ED
      const int mode = n.empty() ? 0 : n[0];
      if (mode < 0 || mode > 3) {
        return Error("an unknown erase in display " + sequence);
      }
      if (mode == 3) {
        // Returning here leaves a pending wrap as it is, unlike the other modes.
        return Status::Ok();  // the scrollback only
      }
      for (int row = 1; row <= rows_; ++row) {
        // With the cursor on row 3, mode 0 clears row 3 from the cursor on and all of row 4
        // downwards; rows 1 and 2 match no branch and stay. Modes 0 and 1 both include the
        // cursor's own cell.
        const bool all = mode == 2 || (mode == 0 && row > row_) || (mode == 1 && row < row_);
        if (all) {
          Erase(row, 1, columns_);
        } else if (row == row_ && mode == 0) {
          Erase(row, column_, columns_);
        } else if (row == row_) {
          Erase(row, 1, column_);
        }
      }
      wrap_pending_ = false;
      return Status::Ok();
    }
    case 'b':  // REP
      if (last_glyph_ == 0) {
        return Error("a repeat before any glyph " + sequence);
      }
      // Going through Print means the copies wrap like other glyphs and take the current
      // rendition, not the one the glyph was first printed with. The glyph is remembered across
      // cursor moves and erasures.
      for (int k = 0; k < p(0, 1); ++k) {
        if (Status status = Print(last_glyph_); !status.ok()) {
          return status;
        }
      }
      return Status::Ok();
    case 'm':  // SGR
      return SelectGraphicRendition(n);
    default:
      return Error("an unknown control sequence " + sequence);
  }
}

// Applies the codes from left to right; those before a failing one have already taken effect. An
// empty list counts as a single 0, the full reset.
Status TerminalModel::SelectGraphicRendition(const std::vector<int>& parameters) {
  std::vector<int> n = parameters.empty() ? std::vector<int>{0} : parameters;
  for (std::size_t k = 0; k < n.size(); ++k) {
    const int code = n[k];
    if (code == 0) {
      rendition_ = {};
    } else if (code == 1) {
      rendition_.bold = true;
    } else if (code == 22) {
      rendition_.bold = false;
    } else if (code == 5) {
      rendition_.blink = true;
    } else if (code == 25) {
      rendition_.blink = false;
    } else if (code >= 30 && code <= 37) {
      rendition_.foreground_kind = Rendition::Kind::kIndexed;
      rendition_.foreground = code - 30;
    } else if (code >= 90 && code <= 97) {
      rendition_.foreground_kind = Rendition::Kind::kIndexed;
      rendition_.foreground = code - 90 + 8;
    } else if (code == 39) {
      // The old number stays in `foreground` but has no effect, since Resolve ignores it for the
      // default kind.
      rendition_.foreground_kind = Rendition::Kind::kDefault;
    } else if (code >= 40 && code <= 47) {
      rendition_.background_kind = Rendition::Kind::kIndexed;
      rendition_.background = code - 40;
    } else if (code >= 100 && code <= 107) {
      rendition_.background_kind = Rendition::Kind::kIndexed;
      rendition_.background = code - 100 + 8;
    } else if (code == 49) {
      rendition_.background_kind = Rendition::Kind::kDefault;
    } else if (code == 38 || code == 48) {
      Rendition::Kind kind;
      int value;
      // "38;5;208" selects index 208. The bounds are tested before the numbers are read, so a list
      // cut short ends in the error below.
      if (k + 2 < n.size() && n[k + 1] == 5 && n[k + 2] < 256) {
        kind = Rendition::Kind::kIndexed;
        value = n[k + 2];
        k += 2;
      } else if (k + 4 < n.size() && n[k + 1] == 2 && n[k + 2] < 256 && n[k + 3] < 256 &&
                 n[k + 4] < 256) {
        kind = Rendition::Kind::kRgb;
        // "38;2;255;128;0" packs to 0xFF8000.
        value = n[k + 2] << 16 | n[k + 3] << 8 | n[k + 4];
        // Skips the numbers just used, which would otherwise be read as codes of their own, such
        // as 5 for blink.
        k += 4;
      } else {
        return Error("a broken extended colour in SGR");
      }
      (code == 38 ? rendition_.foreground_kind : rendition_.background_kind) = kind;
      (code == 38 ? rendition_.foreground : rendition_.background) = value;
    } else {
      return Error("SGR " + std::to_string(code) + ", which the model does not show");
    }
  }
  return Status::Ok();
}

}  // namespace klas::fuzz
