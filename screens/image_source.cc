/*
 * Converts a text-mode screen to a UTF-8 text that can be edited by hand, and back. For reading, a
 * Parser goes through the lines once, and its section moves forward from header to legend, screen,
 * colours and end; the screen grid fills the character byte of each cell, and the colour grid
 * fills the attribute byte through the letters the legend defined before it. For writing,
 * WriteImageSource puts out the same sections in the same order, reusing the comments, letters and
 * notes of a SourceStyle and adding letters for colours it lacks. Reading stops at the first
 * error.
 */
#include "screens/image_source.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <optional>
#include <set>

#include "text/cp437.h"
#include "text/utf8.h"

namespace klas {

namespace {

constexpr std::string_view kLegendWord = "legend";
constexpr std::string_view kScreenWord = "screen";
constexpr std::string_view kColoursWord = "colours";
constexpr char32_t kBar = U'|';
// A 00h cell: the PC shows it as a blank, but a blank is 20h.
constexpr char32_t kNulGlyph = U'\u2400';

// Characters that cannot be legend letters: they mean something on a line.
bool IsReservedLetter(char32_t c) {
  // Both LegendLine and LetterPool ask this, so the writer hands out no letter that the parser
  // would refuse.
  return c == U' ' || c == U'\t' || c == U'#' || c == U'|' || c == U'=' || c < 0x20 || c == 0x7F;
}

std::string Utf8Of(char32_t c) {
  std::string out;
  AppendUtf8(out, c);
  return out;
}

// "U+2554" for an error message.
std::string CodePointName(char32_t c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string digits;
  // Four digits up to FFFFh, six above: U+2554 takes shifts 12, 8, 4 and 0, while 1F600h starts at
  // shift 20 and shows as U+01F600.
  for (int shift = c > 0xFFFF ? 20 : 12; shift >= 0; shift -= 4) {
    digits.push_back(kHex[(c >> shift) & 0xF]);
  }
  return "U+" + digits;
}

// The code points of a UTF-8 line, or the 1-based position of the first byte
// that is not valid UTF-8.
struct Decoded {
  std::vector<char32_t> points;
  std::optional<std::size_t> bad_byte;
};

Decoded DecodeUtf8(std::string_view text) {
  Decoded out;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = FirstUtf8(text.substr(i));
    if (c.kind != Utf8Char::Kind::kChar) {
      // Counts bytes, not characters, so it can differ from the column on the screen.
      out.bad_byte = i + 1;
      return out;
    }
    out.points.push_back(c.code);
    i += c.length;
  }
  return out;
}

// The low four bits, plus 16 when the blink bit is set. Attribute 9Fh gives 15 + 16 = 31, and
// BackgroundOf gives 1, so ColourText shows it as "31 on 1".
int ForegroundOf(std::uint8_t attribute) {
  return (attribute & 0x0F) | ((attribute & 0x80) ? 16 : 0);
}

int BackgroundOf(std::uint8_t attribute) {
  return (attribute >> 4) & 7;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  return s;
}

// Reads a whole number at the front of `s` and removes it.
std::optional<int> TakeNumber(std::string_view& s) {
  int value = 0;
  // Accepts a minus sign but no plus sign or leading blank, so callers trim first and check the
  // range afterwards. A number too large for an int fails like a missing one, and `s` is then left
  // as it was.
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end == s.data()) {
    return std::nullopt;
  }
  s.remove_prefix(static_cast<std::size_t>(end - s.data()));
  return value;
}

// The source being read, line by line, and where the errors are.
class Parser {
 public:
  // Keeps only a view of the text, which must outlive the Parser; the file name is copied.
  Parser(std::string_view text, std::string_view file_name) : text_(text), file_(file_name) {}

  Result<ImageSource> Run();

 private:
  enum class Section { kHeader, kLegend, kScreen, kColours, kEnd };

  Status Error(const std::string& message) const {
    return Status::Error(file_ + ":" + std::to_string(line_number_) + ": " + message);
  }
  Status Line(std::string_view line);
  Status HeaderLine(std::string_view line);
  Status LegendLine(std::string_view line);
  Status GridLine(std::string_view line);
  Status ScreenCells(const std::vector<char32_t>& cells);
  Status ColourCells(const std::vector<char32_t>& cells);
  Status Expect(std::string_view line, std::string_view word, Section next);

  std::string_view text_;
  std::string file_;
  int line_number_ = 0;
  Section section_ = Section::kHeader;
  int row_ = 0;  // grid rows read in the current section
  ImageSource source_;
  // The legend again, keyed by letter for ColourCells; LegendLine must fill it together with the
  // style's legend.
  std::map<char32_t, std::uint8_t> letters_;
};

Result<ImageSource> Parser::Run() {
  std::size_t start = 0;
  // A line break at the very end starts no further line. An empty text reads no line at all and is
  // reported as ending before "legend".
  while (start < text_.size()) {
    std::size_t end = text_.find('\n', start);
    if (end == std::string_view::npos) {
      end = text_.size();
    }
    ++line_number_;
    TRY(Line(text_.substr(start, end - start)));
    start = end + 1;
  }
  const char* missing = nullptr;
  switch (section_) {
    case Section::kHeader:
      missing = "the line \"legend\"";
      break;
    case Section::kLegend:
      missing = "the line \"screen\"";
      break;
    case Section::kScreen:
      // After the last screen row the section is still kScreen, since only the line "colours" ends
      // it; the row count tells which of the two is wanting.
      missing = row_ < kRows ? "the rest of the screen rows" : "the line \"colours\"";
      break;
    case Section::kColours:
      missing = "the rest of the colour rows";
      break;
    case Section::kEnd:
      // Moves the result out, so a Parser serves for a single Run.
      return std::move(source_);
  }
  return Status::Error(file_ + ": ends before " + missing + " (" + std::to_string(row_) +
                       " of 25 rows read in this part)");
}

Status Parser::Line(std::string_view raw) {
  if (!raw.empty() && raw.back() == '\r') {
    raw.remove_suffix(1);
  }
  // Header lines go on with their trailing blanks, so that comments are kept exactly; in the later
  // sections these blanks are dropped.
  if (section_ == Section::kHeader) {
    return HeaderLine(raw);
  }
  const std::string_view line = TrimRight(raw);
  // This also skips the rulers that AppendRuler writes above each grid. Comment lines after the
  // header are passed over without being stored, so they are gone when the source is written
  // again.
  if (line.empty() || line.front() == '#') {
    return Status::Ok();
  }
  switch (section_) {
    case Section::kLegend:
      if (line == kScreenWord) {
        section_ = Section::kScreen;
        return Status::Ok();
      }
      return LegendLine(line);
    case Section::kScreen:
      // With all rows read, the next line must be "colours"; one screen row too many is refused
      // here. The count starts again at 0 for the colour rows.
      if (row_ == kRows) {
        row_ = 0;
        return Expect(line, kColoursWord, Section::kColours);
      }
      return GridLine(line);
    case Section::kColours:
      return GridLine(line);
    case Section::kEnd:
      return Error("nothing may follow the 25 colour rows");
    case Section::kHeader:
      break;
  }
  return Status::Ok();
}

Status Parser::HeaderLine(std::string_view line) {
  if (!line.empty() && line.front() == '#') {
    // Stored without its "#", which WriteImageSource puts back.
    source_.style.comments.emplace_back(line.substr(1));
    return Status::Ok();
  }
  if (TrimRight(line).empty()) {
    return Status::Ok();
  }
  return Expect(TrimRight(line), kLegendWord, Section::kLegend);
}

Status Parser::Expect(std::string_view line, std::string_view word, Section next) {
  if (line != word) {
    return Error("expected the line \"" + std::string(word) + "\", found \"" + std::string(line) +
                 "\"");
  }
  section_ = next;
  return Status::Ok();
}

// "b = 15 on 1" or "b = 15 on 1  # a note".
Status Parser::LegendLine(std::string_view line) {
  // The whole line is decoded though only its first letter is used, so a note with bad bytes is
  // refused too.
  const Decoded decoded = DecodeUtf8(line);
  if (decoded.bad_byte || decoded.points.empty()) {
    return Error("a legend line is not valid UTF-8");
  }
  const char32_t letter = decoded.points.front();
  if (IsReservedLetter(letter)) {
    return Error("a legend line must begin with its letter (not a blank, \"#\", \"|\" or \"=\")");
  }
  // `line` is in bytes, so the letter is skipped by its UTF-8 length: one byte for "b", two for
  // "é". From "b = 15 on 1  # a note" the steps below leave "= 15 on 1  # a note", then "15 on 1
  // # a note", and at last "# a note".
  std::string_view rest = TrimLeft(line.substr(Utf8Of(letter).size()));
  const std::string usage = "a legend line reads like \"b = 15 on 1\"";
  if (rest.empty() || rest.front() != '=') {
    return Error(usage + " (one letter, then \"=\")");
  }
  rest = TrimLeft(rest.substr(1));
  const auto foreground = TakeNumber(rest);
  rest = TrimLeft(rest);
  // Blanks around "on" are optional: "15on1" reads the same as "15 on 1".
  if (!foreground || !rest.starts_with("on")) {
    return Error(usage);
  }
  rest = TrimLeft(rest.substr(2));
  const auto background = TakeNumber(rest);
  rest = TrimLeft(rest);
  if (!background || (!rest.empty() && rest.front() != '#')) {
    return Error(usage);
  }
  if (*foreground < 0 || *foreground > 31 || *background < 0 || *background > 7) {
    return Error("colour " + std::to_string(*foreground) + " on " + std::to_string(*background) +
                 " is out of range: the text colour is 0-31 (16-31 blinking), the background 0-7");
  }
  const std::uint8_t attribute = Attribute(*foreground, *background);
  if (letters_.count(letter) != 0) {
    return Error("the letter \"" + Utf8Of(letter) + "\" is in the legend twice");
  }
  // The writer keeps one letter for each attribute, so with two letters for one colour the second
  // would replace the first in every rewritten row.
  for (const LegendEntry& entry : source_.style.legend) {
    if (entry.attribute == attribute) {
      return Error("\"" + Utf8Of(letter) + "\" and \"" + Utf8Of(entry.letter) +
                   "\" both stand for " + ColourText(attribute) + "; use one letter per colour");
    }
  }
  letters_[letter] = attribute;
  source_.style.legend.push_back(
      {letter, attribute, rest.empty() ? std::string() : std::string(rest.substr(1))});
  return Status::Ok();
}

// "|" + 80 cells + "|", then optionally the row number.
Status Parser::GridLine(std::string_view line) {
  const std::string part = section_ == Section::kScreen ? "screen" : "colour";
  const std::string what = part + " row " + std::to_string(row_ + 1);
  const Decoded decoded = DecodeUtf8(line);
  if (decoded.bad_byte) {
    return Error(what + ": byte " + std::to_string(*decoded.bad_byte) + " is not valid UTF-8");
  }
  std::vector<char32_t> points = decoded.points;
  // Line passes on no empty line, so there is a first character to look at.
  if (points.front() != kBar) {
    return Error(what + " must begin with \"|\"");
  }
  // The row number after the closing bar, if any.
  std::optional<int> number;
  std::size_t end = points.size();
  // Looks backwards for digits, then blanks, then a bar. In "|...| 7" the 7 becomes the row number
  // and `end` moves to just after the bar. Digits with no bar before them are taken as cells, and
  // the row fails for want of its closing bar.
  std::size_t digits = end;
  while (digits > 0 && points[digits - 1] >= U'0' && points[digits - 1] <= U'9') {
    --digits;
  }
  if (digits < end) {
    std::size_t before = digits;
    while (before > 0 && (points[before - 1] == U' ' || points[before - 1] == U'\t')) {
      --before;
    }
    // More than 1, so that the opening bar is not taken for the closing one in a line such as "|
    // 7".
    if (before > 1 && points[before - 1] == kBar) {
      int value = 0;
      for (std::size_t i = digits; i < end; ++i) {
        // Held at 1000 so that a long run of digits cannot overflow; no row has that number, so
        // the check below still refuses it.
        value = std::min(value * 10 + static_cast<int>(points[i] - U'0'), 1000);
      }
      number = value;
      end = before;
    }
  }
  if (end < 2 || points[end - 1] != kBar) {
    return Error(what + " must end with \"|\" (and then, if you like, the row number)");
  }
  // Counted in characters, not bytes. Only the outer bars are delimiters, so a bar between them is
  // an ordinary cell.
  std::vector<char32_t> cells(points.begin() + 1, points.begin() + static_cast<long>(end) - 1);
  if (cells.size() != static_cast<std::size_t>(kColumns)) {
    return Error(what + " has " + std::to_string(cells.size()) +
                 (cells.size() == 1 ? " cell" : " cells") + " between its bars; it needs 80");
  }
  if (number && *number != row_ + 1) {
    return Error(what + " is numbered " + std::to_string(*number) +
                 ": a row is missing or one too many above it");
  }
  // Counted before the cells are read, because ScreenCells and ColourCells use it as the row's
  // number from 1.
  ++row_;
  Status status = section_ == Section::kScreen ? ScreenCells(cells) : ColourCells(cells);
  if (status.ok() && section_ == Section::kColours && row_ == kRows) {
    section_ = Section::kEnd;
  }
  return status;
}

Status Parser::ScreenCells(const std::vector<char32_t>& cells) {
  for (int column = 1; column <= kColumns; ++column) {
    const char32_t c = cells[static_cast<std::size_t>(column - 1)];
    // The sign for 00h is tested before ByteOf, so a zero byte comes back as a zero byte and not
    // as a blank; WriteImageSource does the reverse.
    std::optional<std::uint8_t> byte = c == kNulGlyph ? std::optional<std::uint8_t>(0) : ByteOf(c);
    if (!byte) {
      return Error("screen row " + std::to_string(row_) + ", column " + std::to_string(column) +
                   ": " + CodePointName(c) + " is not a character of code page 437");
    }
    const int offset = TextBuffer::Offset(row_, column);
    source_.screen.bytes()[static_cast<std::size_t>(offset)] = *byte;
  }
  return Status::Ok();
}

Status Parser::ColourCells(const std::vector<char32_t>& cells) {
  for (int column = 1; column <= kColumns; ++column) {
    const char32_t c = cells[static_cast<std::size_t>(column - 1)];
    const auto found = letters_.find(c);
    if (found == letters_.end()) {
      return Error("colour row " + std::to_string(row_) + ", column " + std::to_string(column) +
                   ": \"" + Utf8Of(c) + "\" is not a letter of the legend");
    }
    const int offset = TextBuffer::Offset(row_, column);
    // The attribute byte follows the character byte of the same cell, which the screen grid has
    // already filled.
    source_.screen.bytes()[static_cast<std::size_t>(offset) + 1] = found->second;
  }
  return Status::Ok();
}

// Letters for attributes that a legend does not name yet, in the order they
// are handed out: enough for all 256 attributes.
std::vector<char32_t> LetterPool() {
  // Holds 281 letters: 62 letters and digits, 29 other ASCII signs and 190 accented letters.
  // Digits do no harm in a colour row, as the closing bar parts them from the row number.
  std::vector<char32_t> pool;
  for (char32_t c = U'a'; c <= U'z'; ++c) {
    pool.push_back(c);
  }
  for (char32_t c = U'A'; c <= U'Z'; ++c) {
    pool.push_back(c);
  }
  for (char32_t c = U'0'; c <= U'9'; ++c) {
    pool.push_back(c);
  }
  for (char32_t c = U'!'; c <= U'~'; ++c) {
    const bool alphanumeric =
        (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
    if (!alphanumeric && !IsReservedLetter(c)) {
      pool.push_back(c);
    }
  }
  for (char32_t c = 0xC0; c <= 0x17F; ++c) {
    // The multiplication and division signs, which stand among the letters in this range.
    if (c != 0xD7 && c != 0xF7) {
      pool.push_back(c);
    }
  }
  return pool;
}

// The legend for `screen`: `style`'s entries, then a new letter for every
// other attribute, the most used first.
std::vector<LegendEntry> LegendFor(const TextBuffer& screen, const SourceStyle& style) {
  std::array<int, 256> uses{};
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      ++uses[screen.Attr(row, column)];
    }
  }
  // Entries of the style stay even when the screen no longer uses their colour, so letters and
  // notes survive an edit.
  std::vector<LegendEntry> legend = style.legend;
  std::set<char32_t> taken;
  for (const LegendEntry& entry : legend) {
    taken.insert(entry.letter);
    // Clears the count so that a colour already named is not given a second letter below.
    uses[entry.attribute] = 0;
  }
  std::vector<int> missing;
  for (int a = 0; a < 256; ++a) {
    if (uses[static_cast<std::size_t>(a)] > 0) {
      missing.push_back(a);
    }
  }
  // Equal counts keep the order of their attribute numbers, so the same screen and style give the
  // same letters each time.
  std::stable_sort(missing.begin(), missing.end(), [&](int x, int y) {
    return uses[static_cast<std::size_t>(x)] > uses[static_cast<std::size_t>(y)];
  });
  const std::vector<char32_t> pool = LetterPool();
  auto next = pool.begin();
  for (int attribute : missing) {
    // With "a" and "b" in the style's legend, the first new colour gets "c".
    while (next != pool.end() && taken.count(*next) != 0) {
      ++next;
    }
    if (next == pool.end()) {
      break;  // cannot happen: the pool holds more letters than there are attributes
    }
    legend.push_back({*next++, static_cast<std::uint8_t>(attribute), {}});
  }
  return legend;
}

void AppendRuler(std::string& out) {
  // The "#" stands where the rows have their opening bar, which puts each digit above its column
  // and makes the parser skip the line. Column 20 shows 2 in the upper line and 0 in the lower.
  out += "#";
  for (int column = 1; column <= kColumns; ++column) {
    out += column % 10 == 0 ? static_cast<char>('0' + column / 10) : ' ';
  }
  out += "\n#";
  for (int column = 1; column <= kColumns; ++column) {
    out += static_cast<char>('0' + column % 10);
  }
  out += "\n";
}

// One grid: a ruler, then the 25 rows written cell by cell by `cell`.
template <typename CellText>
void AppendGrid(std::string& out, std::string_view word, CellText cell) {
  out += "\n";
  out += word;
  out += "\n";
  AppendRuler(out);
  for (int row = 1; row <= kRows; ++row) {
    out += "|";
    for (int column = 1; column <= kColumns; ++column) {
      out += cell(row, column);
    }
    // GridLine checks this number when the text is read back, which exposes a row lost or doubled
    // in editing.
    out += "| " + std::to_string(row) + "\n";
  }
}

}  // namespace

std::string ColourText(std::uint8_t attribute) {
  return std::to_string(ForegroundOf(attribute)) + " on " + std::to_string(BackgroundOf(attribute));
}

Result<ImageSource> ParseImageSource(std::string_view text, std::string_view file_name) {
  return Parser(text, file_name).Run();
}

std::string WriteImageSource(const TextBuffer& screen, const SourceStyle& style) {
  std::string out;
  for (const std::string& comment : style.comments) {
    out += "#" + comment + "\n";
  }
  // HeaderLine passes over this empty line without storing it, so it does not multiply when a
  // source is read and written again.
  if (!style.comments.empty()) {
    out += "\n";
  }
  out += std::string(kLegendWord) + "\n";
  const std::vector<LegendEntry> legend = LegendFor(screen, style);
  // The colour grid looks its letters up here, so it relies on LegendFor naming every attribute
  // the screen uses.
  std::array<char32_t, 256> letter_of{};
  for (const LegendEntry& entry : legend) {
    const int foreground = ForegroundOf(entry.attribute);
    // A text colour of one digit gets an extra blank to line up the column; LegendLine trims it
    // away.
    out +=
        Utf8Of(entry.letter) + " = " + (foreground < 10 ? " " : "") + ColourText(entry.attribute);
    if (!entry.note.empty()) {
      out += "  #" + entry.note;
    }
    out += "\n";
    letter_of[entry.attribute] = entry.letter;
  }
  AppendGrid(out, kScreenWord, [&](int row, int column) {
    const std::uint8_t byte = screen.Char(row, column);
    return byte == 0 ? Utf8Of(kNulGlyph) : GlyphUtf8(byte);
  });
  AppendGrid(out, kColoursWord,
             [&](int row, int column) { return Utf8Of(letter_of[screen.Attr(row, column)]); });
  return out;
}

}  // namespace klas
