#include "klasdata/csv.h"

#include <csv.h>

#include <memory>

namespace klas {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// What the parser's callbacks build.
struct Reading {
  std::vector<CsvRow> rows;
  std::vector<std::string> cells;
  int next_row = 1;
  bool after_cr = false;  // the last row ended in a CR, whose LF may follow
};

void EndOfCell(void* text, std::size_t length, void* data) {
  auto& reading = *static_cast<Reading*>(data);
  reading.cells.emplace_back(static_cast<const char*>(text), length);
}

void EndOfRow(int terminator, void* data) {
  auto& reading = *static_cast<Reading*>(data);
  // With every line end reported, the LF of a CR LF arrives as a row of its
  // own: it ends the row its CR ended.
  const bool second_half = reading.cells.empty() && reading.after_cr && terminator == CSV_LF;
  reading.after_cr = terminator == CSV_CR;
  if (second_half) {
    return;
  }
  reading.rows.push_back({reading.next_row++, std::move(reading.cells)});
  reading.cells.clear();
}

// Blanks belong to the cell: a name stored with a leading blank keeps it.
int NoBlankIsPadding(unsigned char) {
  return 0;
}

// Holds an initialised parser and frees it on every way out.
struct ParserFree {
  void operator()(csv_parser* parser) const { csv_free(parser); }
};

}  // namespace

Result<std::vector<CsvRow>> ReadCsv(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) {
    text.remove_prefix(kByteOrderMark.size());
  }
  csv_parser parser{};
  if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_REPALL_NL) != 0) {
    return Status::Error("Cannot start reading CSV: out of memory");
  }
  const std::unique_ptr<csv_parser, ParserFree> owned(&parser);
  csv_set_space_func(&parser, NoBlankIsPadding);
  Reading reading;
  const std::size_t read =
      csv_parse(&parser, text.data(), text.size(), EndOfCell, EndOfRow, &reading);
  const bool broken = read != text.size() || csv_fini(&parser, EndOfCell, EndOfRow, &reading) != 0;
  if (broken) {
    if (csv_error(&parser) != CSV_EPARSE) {
      return Status::Error(std::string("Cannot read the CSV: ") + csv_strerror(csv_error(&parser)));
    }
    return Status::Error("row " + std::to_string(reading.next_row) +
                         ": the quotes do not pair up (a quote inside a cell that does not start "
                         "with one, text after a closing quote, or a quoted cell never closed)");
  }
  return reading.rows;
}

std::string CsvCell(std::string_view value) {
  const bool plain = value.find_first_of(",\"\r\n") == std::string_view::npos &&
                     (value.empty() || (value.front() != ' ' && value.back() != ' '));
  if (plain) {
    return std::string(value);
  }
  // The first call, without a buffer, only measures: a"b needs six bytes, as "a""b".
  std::string cell(csv_write(nullptr, 0, value.data(), value.size()), '\0');
  (void)csv_write(cell.data(), cell.size(), value.data(), value.size());
  return cell;
}

}  // namespace klas
