// Comma-separated values as spreadsheets read and write them (RFC 4180),
// or separated by semicolons or tabs as spreadsheets of other countries
// save them: reading through libcsv, a piece at a time and in bounded
// memory, and the quoting of one cell for writing.
#pragma once

#include <csv.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace klas {

// One row as a spreadsheet shows it: its number, counted from 1 for the
// first row and counting blank lines too, and its cells' texts.
struct CsvRow {
  int number = 0;
  std::vector<std::string> cells;  // at most CsvReader::kMostCells
  // The cells past those, and the column (counted from 0) of the first of
  // them that holds something; SIZE_MAX when none does.
  std::size_t cells_beyond = 0;
  std::size_t first_filled_beyond = SIZE_MAX;
  // A workbook's row: the columns of its cells that it holds as dates.
  std::vector<std::size_t> date_cells;
};

// The separators spreadsheets save with: a comma, a semicolon (where a
// decimal comma is written), a tab.
inline constexpr char kCsvSeparators[] = ",;\t";

// Picks the separator that makes the most cells of `first_row` (one line,
// without its line end) names of columns, as `names_column` tells of each
// cell; a comma when no other makes more.
char LikelySeparator(std::string_view first_row,
                     const std::function<bool(std::string_view cell)>& names_column);

// Reads CSV fed to it piece by piece and hands on each row as it ends. Its
// text is UTF-8, or in the character set given, turned into UTF-8 through
// iconv; UTF-16 (a byte-order mark of its own, or one zero byte among the
// first two) is refused unless given. A UTF-8 byte-order mark before the first
// row is passed over; rows end in CR
// LF, LF or CR; a quoted cell may hold the separator, quotes written twice
// and line ends; blanks around an unquoted cell are kept. A blank line is a
// row without cells. Text that breaks the quoting rules is refused, naming
// the row where it breaks them; so is a cell longer than kLongestCell.
class CsvReader {
 public:
  static constexpr std::size_t kMostCells = 256;
  static constexpr std::size_t kLongestCell = 64 * 1024;

  // Picks the separator from the first line of the text (without its line
  // end), once it has come; it has no line end within kLongestCell bytes:
  // from those bytes.
  using SeparatorChoice = std::function<char(std::string_view first_line)>;

  // `row` gets each row; a failure it returns stops the reading. Cells are
  // separated by `separator`, one of kCsvSeparators.
  explicit CsvReader(std::function<Status(CsvRow&)> row, char separator = ',');
  // The same with the separator `choose` picks.
  CsvReader(std::function<Status(CsvRow&)> row, SeparatorChoice choose);
  // Before the first piece: the text is in the character set `name`, as
  // iconv names it ("WINDOWS-1252", "ISO-8859-1", "UTF-16"). Fails for a
  // name iconv does not know.
  [[nodiscard]] Status ReadAs(const std::string& name);
  ~CsvReader();
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  [[nodiscard]] Status Feed(std::string_view piece);
  // After the last piece: the last row, when it has no line end.
  [[nodiscard]] Status Finish();
  // The row being read: where a failure stopped the reading.
  int row_reached() const { return next_row_; }
  // The reading stopped at a cell longer than kLongestCell.
  bool overflowed() const { return overflowed_; }
  // The separator read with, once it is known.
  char separator() const { return separator_; }

 private:
  static void EndOfCell(void* text, std::size_t length, void* data);
  static void EndOfRow(int terminator, void* data);
  Status Broken();
  // Takes text past the byte-order mark: held until the separator is
  // chosen, then parsed. `last`: no more text comes.
  Status Choose(std::string_view text, bool last);
  // Chooses the separator from the first line of `text`, which ends at
  // `end` (npos: it has no end), and parses `text`.
  Status ChooseFrom(std::string_view text, std::size_t end);
  Status Parse(std::string_view text);
  // Takes UTF-8 text: the byte-order mark passed over, then the rest.
  Status TakeUtf8(std::string_view text);
  // Takes the text's first bytes, at least four of them, and the rest:
  // refused if they show another kind of file.
  Status TakeStart(std::string_view text);
  // `piece` of the character set given turned into UTF-8, into `utf8`, as
  // far as it is whole (`last`: no more comes); the bytes it cannot turn,
  // told by the row they lie in.
  Status Convert(std::string_view piece, bool last, std::string& utf8);

  void* convert_ = nullptr;  // iconv's, from the character set given
  std::string encoding_;     // as given
  std::string unconverted_;  // the start of a character split between pieces

  SeparatorChoice choose_;
  char separator_ = ',';
  bool chosen_ = true;
  std::string first_line_;  // the text held until the separator is chosen

  std::function<Status(CsvRow&)> handler_;
  csv_parser parser_{};
  bool started_ = false;  // the parser is initialised
  std::string start_;     // the first bytes, until it is known whether they are a byte-order mark
  bool past_start_ = false;
  CsvRow row_;
  int next_row_ = 1;
  bool after_cr_ = false;  // the last row ended in a CR, whose LF may follow
  Status stopped_ = Status::Ok();
  bool overflowed_ = false;
};

// The rows of `text`, read as CsvReader reads them.
Result<std::vector<CsvRow>> ReadCsv(std::string_view text, char separator = ',');

// `value` as one cell of a row whose cells `separator` separates: in quotes,
// its quotes written twice, when it holds the separator, a quote, a line end
// or a blank at either end; as it is otherwise.
std::string CsvCell(std::string_view value, char separator = ',');

// `value` as a spreadsheet takes it for text, never for a formula: with a '
// before it when it starts with =, +, -, @, a tab or a carriage return, or
// with one or more ' and then one of those. WithoutInertMark takes exactly
// that ' away again, so that Inert values come back as they were and any
// other value starting with a ' is kept as it is.
std::string Inert(std::string_view value);
std::string_view WithoutInertMark(std::string_view cell);

// The line end that ends every written row, and the mark before the first
// that tells a spreadsheet the text is UTF-8.
inline constexpr char kCsvLineEnd[] = "\r\n";
inline constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

}  // namespace klas
