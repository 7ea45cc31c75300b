/*
 * Reads CSV that arrives in pieces, hands it on row by row, and writes single cells. Feed passes a
 * piece down a chain: bytes become UTF-8 if ReadAs named a character set, the first four bytes are
 * checked for other kinds of file, the first line may be held until a separator is chosen from it,
 * and libcsv then calls back with cells and rows. Since these stages can hold text back, Finish
 * must follow the last Feed to push the rest through in the same order. An error from the row
 * handler is kept, and the rows after it are dropped.
 */
#include "exchange/csv.h"

#include <iconv.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace klas {
namespace {

constexpr std::string_view kByteOrderMark = kUtf8ByteOrderMark;

// Blanks belong to the cell: a name stored with a leading blank keeps it.
int NoBlankIsPadding(unsigned char) {
  return 0;
}

// The parser grows its cell buffer through this: a cell longer than any
// field may hold stops it, instead of taking the memory it asks for.
void* BoundedRealloc(void* memory, std::size_t size) {
  // Null leaves the old block as it was, still the parser's to free; the parser then fails with
  // CSV_ENOMEM, which Broken reports as a cell too long.
  if (size > CsvReader::kLongestCell + 1024) {
    return nullptr;
  }
  return std::realloc(memory, size);
}

// Tells whether a spreadsheet could take the text for a formula by its first character: "-5"
// counts, "5-" does not.
bool StartsWithTrigger(std::string_view text) {
  return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

}  // namespace

// Splits the row at each candidate and counts the cells that name a column. Only a higher count
// replaces the choice, so a tie goes to the earlier candidate, and ',' stands when no cell names
// one.
char LikelySeparator(std::string_view first_row,
                     const std::function<bool(std::string_view cell)>& names_column) {
  char likely = ',';
  std::size_t most = 0;
  for (const char separator : std::string_view(kCsvSeparators)) {
    const Result<std::vector<CsvRow>> rows = ReadCsv(first_row, separator);
    if (!rows.ok() || rows.value().empty()) {
      continue;
    }
    const std::vector<std::string>& cells = rows.value().front().cells;
    const auto names = static_cast<std::size_t>(std::count_if(
        cells.begin(), cells.end(), [&](const std::string& cell) { return names_column(cell); }));
    if (names > most) {
      likely = separator;
      most = names;
    }
  }
  return likely;
}

CsvReader::CsvReader(std::function<Status(CsvRow&)> row, char separator)
    : separator_(separator), handler_(std::move(row)) {
  assert(std::string_view(kCsvSeparators).find(separator) != std::string_view::npos);
  // Strict mode makes misplaced quotes an error, and a quoted cell left open one at the end. Every
  // line end is reported, so that empty lines count in the row numbers. If this fails, started_
  // stays false and Feed and Finish return an error.
  if (csv_init(&parser_, CSV_STRICT | CSV_STRICT_FINI | CSV_REPALL_NL) == 0) {
    started_ = true;
    csv_set_space_func(&parser_, NoBlankIsPadding);
    csv_set_realloc_func(&parser_, BoundedRealloc);
    csv_set_delim(&parser_, static_cast<unsigned char>(separator));
  }
}

// The parser starts with the default separator, but Choose keeps text from it until ChooseFrom has
// set the chosen one.
CsvReader::CsvReader(std::function<Status(CsvRow&)> row, SeparatorChoice choose)
    : CsvReader(std::move(row)) {
  choose_ = std::move(choose);
  chosen_ = false;
}

CsvReader::~CsvReader() {
  if (started_) {
    csv_free(&parser_);
  }
  if (convert_ != nullptr) {
    iconv_close(static_cast<iconv_t>(convert_));
  }
}

// Must come before the first Feed, which decides by convert_ whether a piece is converted.
Status CsvReader::ReadAs(const std::string& name) {
  assert(convert_ == nullptr && !past_start_);
  const iconv_t convert = iconv_open("UTF-8", name.c_str());
  // iconv_open fails with -1, not null; returning before convert_ is set keeps the destructor from
  // closing it.
  if (convert == reinterpret_cast<iconv_t>(-1)) {
    return Status::Error("--encoding: iconv knows no character set '" + name +
                         "' (windows-1252, iso-8859-1 and utf-16 are the usual ones)");
  }
  convert_ = convert;
  encoding_ = name;
  return Status::Ok();
}

// Appends to `utf8` whatever converts, even when it then fails, so that the caller can parse the
// rows before the bad byte.
Status CsvReader::Convert(std::string_view piece, bool last, std::string& utf8) {
  std::string in = std::move(unconverted_);
  unconverted_.clear();
  in += piece;
  char* in_at = in.data();
  std::size_t in_left = in.size();
  char buffer[4096];
  while (in_left > 0) {
    char* out_at = buffer;
    std::size_t out_left = sizeof buffer;
    const std::size_t done =
        iconv(static_cast<iconv_t>(convert_), &in_at, &in_left, &out_at, &out_left);
    utf8.append(buffer, static_cast<std::size_t>(out_at - buffer));
    // E2BIG means only that the buffer is full: it has been emptied into `utf8`, and the loop goes
    // on from in_at.
    if (done != static_cast<std::size_t>(-1) || errno == E2BIG) {
      continue;
    }
    // A character cut off by the end of the piece waits for the next one: of five bytes of UTF-16,
    // the fifth may be held. In the last piece it is an error.
    if (errno == EINVAL && !last) {
      unconverted_.assign(in_at, in_left);
      break;
    }
    // The row it lies in is the one the text before it ends in, held or
    // parsed.
    const auto lines = [](const std::string& text) {
      return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    };
    // With next_row_ at 5 and two line feeds in `utf8`, the byte is in row 7.
    const int row = next_row_ + lines(start_) + lines(first_line_) + lines(utf8);
    char byte[8];
    std::snprintf(byte, sizeof byte, "%02X",
                  static_cast<unsigned>(static_cast<unsigned char>(*in_at)));
    return Status::Error("row " + std::to_string(row) + ": the byte " + byte + "h is no text in " +
                             encoding_ + ": is that the file's character set?",
                         Cause::kDamaged);
  }
  return Status::Ok();
}

void CsvReader::EndOfCell(void* text, std::size_t length, void* data) {
  auto& reader = *static_cast<CsvReader*>(data);
  CsvRow& row = reader.row_;
  if (row.cells.size() < kMostCells) {
    row.cells.emplace_back(static_cast<const char*>(text), length);
    return;
  }
  // An index from 0 over the whole row: if kMostCells were 3, the row a,b,c,,x would give 3 + 1 =
  // 4.
  if (length > 0 && row.first_filled_beyond == SIZE_MAX) {
    row.first_filled_beyond = kMostCells + row.cells_beyond;
  }
  ++row.cells_beyond;
}

void CsvReader::EndOfRow(int terminator, void* data) {
  auto& reader = *static_cast<CsvReader*>(data);
  // With every line end reported, the LF of a CR LF arrives as a row of its
  // own: it ends the row its CR ended.
  const bool second_half = reader.row_.cells.empty() && reader.after_cr_ && terminator == CSV_LF;
  // Set only after second_half has looked at the old value. In "a\n\nb" no CR came before, so the
  // empty line is a row of its own.
  reader.after_cr_ = terminator == CSV_CR;
  if (second_half || !reader.stopped_.ok()) {
    return;
  }
  reader.row_.number = reader.next_row_++;
  // The handler may change the row or move its cells away, so it is reset below for the next one.
  reader.stopped_ = reader.handler_(reader.row_);
  reader.row_.cells.clear();
  reader.row_.cells_beyond = 0;
  reader.row_.first_filled_beyond = SIZE_MAX;
}

// Chooses the error to report. The handler's own comes first, because libcsv knows nothing of it
// and would have no error to show.
Status CsvReader::Broken() {
  if (!stopped_.ok()) {
    return stopped_;
  }
  if (csv_error(&parser_) == CSV_ENOMEM) {
    overflowed_ = true;
    return Status::Error("row " + std::to_string(next_row_) + ": a cell longer than " +
                             std::to_string(kLongestCell / 1024) +
                             " KiB, far more than any field holds",
                         Cause::kDamaged);
  }
  return Status::Error("row " + std::to_string(next_row_) +
                           ": the quotes do not pair up (a quote inside a cell that does not start "
                           "with one, text after a closing quote, or a quoted cell never closed)",
                       Cause::kDamaged);
}

Status CsvReader::Feed(std::string_view piece) {
  if (!started_) {
    return Status::Error("Cannot start reading CSV: out of memory");
  }
  if (convert_ == nullptr) {
    return TakeUtf8(piece);
  }
  // The text before a bad byte is parsed first, so an error in an earlier row is reported rather
  // than the conversion's.
  std::string utf8;
  const Status converted = Convert(piece, false, utf8);
  TRY(TakeUtf8(utf8));
  return converted;
}

Status CsvReader::TakeUtf8(std::string_view piece) {
  if (past_start_) {
    return Choose(piece, false);
  }
  // The mark may come split over pieces; UTF-16 shows in the first two
  // bytes, its own mark or a character of ASCII, one of them zero; a
  // workbook in the first four. A first piece that holds them is read
  // where it lies: a whole file given at once is not copied.
  if (start_.empty() && piece.size() >= 4) {
    past_start_ = true;
    return TakeStart(piece);
  }
  start_ += piece;
  if (start_.size() < 4) {
    return Status::Ok();
  }
  past_start_ = true;
  const std::string first = std::move(start_);
  return TakeStart(first);
}

Status CsvReader::TakeStart(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) {
    text.remove_prefix(kByteOrderMark.size());
  }
  if (text.starts_with("PK\x03\x04")) {
    return Status::Error(
        "the file is a zip archive, as a workbook is, not CSV: give a workbook a name that ends "
        "in .xlsx",
        Cause::kDamaged);
  }
  if (text.starts_with("\xD0\xCF\x11\xE0")) {
    return Status::Error(
        "the file is an Excel 97-2003 workbook (.xls), not CSV: save it as .xlsx or as CSV UTF-8",
        Cause::kDamaged);
  }
  // Exactly one zero in the first two bytes: 4E 00 or 00 4E is an "N" in UTF-16. Text converted
  // under ReadAs is UTF-8 by now.
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF") ||
      (text.size() >= 2 && (text[0] == '\0') != (text[1] == '\0'))) {
    return Status::Error(
        "the file is UTF-16 (as a spreadsheet saves \"Unicode Text\"), not UTF-8: save it as "
        "CSV UTF-8, or give --encoding utf-16",
        Cause::kDamaged);
  }
  return Choose(text, false);
}

// Holds text until the first line is complete, then chooses. `last` forces the choice on what
// there is, so for an empty file choose_ is given an empty line.
Status CsvReader::Choose(std::string_view text, bool last) {
  if (chosen_) {
    return Parse(text);
  }
  if (first_line_.empty()) {
    // The first line ends in this piece: chosen from it where it lies.
    const std::size_t end = text.find_first_of("\r\n");
    if (end != std::string_view::npos || text.size() > kLongestCell) {
      return ChooseFrom(text, end);
    }
  }
  first_line_ += text;
  const std::size_t end = first_line_.find_first_of("\r\n");
  // The limit keeps a file without line ends from being gathered whole in memory.
  if (!last && end == std::string::npos && first_line_.size() <= kLongestCell) {
    return Status::Ok();
  }
  const std::string held = std::move(first_line_);
  return ChooseFrom(held, end);
}

Status CsvReader::ChooseFrom(std::string_view text, std::size_t end) {
  chosen_ = true;
  // choose_ sees the first line only, cut at kLongestCell if no end was found; the parser then
  // gets all of the text, that line included.
  separator_ = choose_(text.substr(0, std::min(end, kLongestCell)));
  assert(std::string_view(kCsvSeparators).find(separator_) != std::string_view::npos);
  csv_set_delim(&parser_, static_cast<unsigned char>(separator_));
  return Parse(text);
}

Status CsvReader::Parse(std::string_view text) {
  const std::size_t read = csv_parse(&parser_, text.data(), text.size(), EndOfCell, EndOfRow, this);
  // libcsv reads on after the handler has failed, so a full count alone does not mean success.
  if (read != text.size() || !stopped_.ok()) {
    return Broken();
  }
  return Status::Ok();
}

Status CsvReader::Finish() {
  if (!started_) {
    return Status::Error("Cannot start reading CSV: out of memory");
  }
  if (convert_ != nullptr) {
    std::string utf8;
    // Bytes still held from the last piece are now an incomplete character, and so an error.
    const Status converted = Convert({}, true, utf8);
    TRY(TakeUtf8(utf8));
    TRY(converted);
  }
  if (!past_start_) {
    past_start_ = true;
    const std::string first = std::move(start_);
    TRY(Choose(first, false));
  }
  TRY(Choose({}, true));
  // Ends a last row that has no line end, which calls EndOfCell and EndOfRow once more.
  if (csv_fini(&parser_, EndOfCell, EndOfRow, this) != 0 || !stopped_.ok()) {
    return Broken();
  }
  return Status::Ok();
}

Result<std::vector<CsvRow>> ReadCsv(std::string_view text, char separator) {
  std::vector<CsvRow> rows;
  CsvReader reader(
      [&](CsvRow& row) {
        rows.push_back(row);
        return Status::Ok();
      },
      separator);
  TRY(reader.Feed(text));
  TRY(reader.Finish());
  return rows;
}

std::string CsvCell(std::string_view value, char separator) {
  // The closing zero ends the list for find_first_of and is not itself searched for.
  const char special[] = {separator, '"', '\r', '\n', '\0'};
  const bool plain = value.find_first_of(special) == std::string_view::npos &&
                     (value.empty() || (value.front() != ' ' && value.back() != ' '));
  if (plain) {
    return std::string(value);
  }
  // The first csv_write only counts: a"b needs 6 characters, as "a""b".
  std::string cell(csv_write(nullptr, 0, value.data(), value.size()), '\0');
  (void)csv_write(cell.data(), cell.size(), value.data(), value.size());
  return cell;
}

// Puts an apostrophe before a formula, looking past those already there so that WithoutInertMark
// can restore the value: =1 becomes '=1, and '=1 becomes ''=1. A value such as 'abc is left alone.
std::string Inert(std::string_view value) {
  const std::size_t marks = value.find_first_not_of('\'');
  std::string inert;
  if (marks != std::string_view::npos && StartsWithTrigger(value.substr(marks))) {
    inert.push_back('\'');
  }
  inert += value;
  return inert;
}

// Takes off one apostrophe, and only where a trigger follows the run of them: ''=1 gives '=1,
// while 'abc keeps its own.
std::string_view WithoutInertMark(std::string_view cell) {
  if (!cell.starts_with('\'')) {
    return cell;
  }
  const std::size_t marks = cell.find_first_not_of('\'');
  if (marks != std::string_view::npos && StartsWithTrigger(cell.substr(marks))) {
    cell.remove_prefix(1);
  }
  return cell;
}

}  // namespace klas
