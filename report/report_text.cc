#include "report/report_text.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <vector>

#include "text/utf8.h"

namespace klas {
namespace {

// The longest bar in a cell, and in a chart, in characters.
constexpr std::size_t kCellBar = 5;
constexpr std::size_t kChartBar = 40;
// A column is never narrower, whatever its header's words.
constexpr std::size_t kNarrowest = 4;
constexpr std::size_t kWidestHeaderWord = 14;
constexpr char kGap[] = "  ";

// The characters of a UTF-8 text: each glyph of the code page takes one
// place on a terminal.
std::size_t Places(std::string_view text) {
  std::size_t places = 0;
  for (const char c : text) {
    places += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }
  return places;
}

std::string PaddedTo(const std::string& text, std::size_t width) {
  const std::size_t places = Places(text);
  return places >= width ? text : text + std::string(width - places, ' ');
}

std::string CellText(const ReportCell& cell) {
  const std::string text = cell.Counted();
  if (!cell.has_bar()) {
    return text;
  }
  const auto bar =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(cell.bar * kCellBar)));
  return text + " " + std::string(bar, '#');
}

// The header's words in lines of at most `width` places; a longer word has a
// line of its own.
std::vector<std::string> Wrapped(const std::string& header, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t start = 0;
  while (start < header.size()) {
    std::size_t end = header.find(' ', start);
    end = end == std::string::npos ? header.size() : end;
    const std::string word = header.substr(start, end - start);
    start = end + 1;
    if (word.empty()) {
      continue;
    }
    if (!line.empty() && Places(line) + 1 + Places(word) > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty() || lines.empty()) {
    lines.push_back(line);
  }
  return lines;
}

std::size_t LongestWord(const std::string& header) {
  std::size_t longest = 0;
  for (const std::string& word : Wrapped(header, 0)) {
    longest = std::max(longest, Places(word));
  }
  return longest;
}

// A table's cells as text, and the width of each column in places.
struct TextTable {
  std::vector<std::vector<std::string>> cells;
  std::vector<std::size_t> widths;
};

TextTable TextOf(const ReportTable& table) {
  const std::size_t columns = table.header.size();
  TextTable text{std::vector<std::vector<std::string>>(table.rows.size()),
                 std::vector<std::size_t>(columns, kNarrowest)};
  for (std::size_t c = 0; c < columns; ++c) {
    text.widths[c] =
        std::max(text.widths[c], std::min(LongestWord(table.header[c]), kWidestHeaderWord));
  }
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    assert(table.rows[r].size() == columns);
    for (std::size_t c = 0; c < columns; ++c) {
      text.cells[r].push_back(CellText(table.rows[r][c]));
      text.widths[c] = std::max(text.widths[c], Places(text.cells[r].back()));
    }
  }
  return text;
}

// One part of a table: the columns `shown`, with their header and every
// row, a rule of `rule_width` under the header and over the figures.
void AddPart(std::string& out, const ReportTable& table, const TextTable& text,
             const std::vector<std::size_t>& shown, std::size_t rule_width) {
  std::vector<std::vector<std::string>> header_lines;
  std::size_t header_height = 1;
  for (const std::size_t c : shown) {
    header_lines.push_back(Wrapped(table.header[c], text.widths[c]));
    header_height = std::max(header_height, header_lines.back().size());
  }
  const auto add_line = [&](const auto& text_of) {
    std::string line;
    for (std::size_t k = 0; k < shown.size(); ++k) {
      line += (k == 0 ? "" : kGap) + PaddedTo(text_of(k), text.widths[shown[k]]);
    }
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + "\n";
  };
  for (std::size_t h = 0; h < header_height; ++h) {
    add_line([&](std::size_t k) {
      // Headers stand on their last line, over the column.
      const std::size_t lines = header_lines[k].size();
      return h + lines >= header_height ? header_lines[k][h + lines - header_height]
                                        : std::string();
    });
  }
  const std::string rule(rule_width, '-');
  out += rule + "\n";
  for (std::size_t r = 0; r < text.cells.size(); ++r) {
    if (r == table.summary_from) {
      out += rule + "\n";
    }
    add_line([&](std::size_t k) { return text.cells[r][shown[k]]; });
  }
  out += "\n";
}

// The table in parts that fit `width` places: columns in groups, each after
// the key columns.
void AddTable(std::string& out, const ReportTable& table, std::size_t width) {
  const std::size_t columns = table.header.size();
  const TextTable text = TextOf(table);
  std::size_t key_width = 0;
  for (std::size_t c = 0; c < table.key_columns; ++c) {
    key_width += text.widths[c] + 2;
  }
  std::size_t next = table.key_columns;
  do {
    std::vector<std::size_t> shown;
    for (std::size_t c = 0; c < table.key_columns; ++c) {
      shown.push_back(c);
    }
    std::size_t used = key_width;
    while (next < columns &&
           (shown.size() == table.key_columns || used + text.widths[next] <= width)) {
      used += text.widths[next] + 2;
      shown.push_back(next++);
    }
    AddPart(out, table, text, shown, std::min(width, used - 2));
  } while (next < columns);
}

void AddChart(std::string& out, const ReportChart& chart) {
  out += chart.title + ":\n";
  std::size_t label_width = 0;
  double most = 0;
  for (std::size_t k = 0; k < chart.labels.size(); ++k) {
    label_width = std::max(label_width, Places(chart.labels[k]));
    most = std::max(most, chart.values[k]);
  }
  for (std::size_t k = 0; k < chart.labels.size(); ++k) {
    const double value = chart.values[k];
    const auto bar = most <= 0 ? std::size_t{0}
                               : static_cast<std::size_t>(std::lround(value / most * kChartBar));
    const std::string number = NumberText(value, chart.decimal_point);
    out += "  " + PaddedTo(chart.labels[k], label_width) + " | " + std::string(bar, '#') +
           (bar > 0 ? " " : "") + number + "\n";
  }
  out += "\n";
}

}  // namespace

std::string ReportText(const Report& report, std::size_t width) {
  std::string out;
  for (const ReportSection& section : report.sections) {
    out += section.heading + " · " + report.Called() + " · " + report.file + " · " + report.date +
           "\n";
    if (!report.byline.empty()) {
      out += report.byline + "\n";
    }
    out += "\n";
    AddTable(out, section.table, width);
    for (const std::string& note : section.notes) {
      out += note + "\n";
    }
    out += "\n";
    if (section.chart) {
      AddChart(out, *section.chart);
    }
  }
  return out;
}

}  // namespace klas
