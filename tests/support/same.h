// Comparisons whose failure a person can read: a record file that differs
// names the first record and byte that differ and shows both sides there; a
// screen that differs names the first row and column and shows both rows
// there, characters and colours.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/text_buffer.h"

namespace klas::testing {

// `bytes` as text a terminal shows safely: printable ASCII as it is, any
// other byte as \xHH.
inline std::string Escaped(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (std::uint8_t b : bytes) {
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      text.push_back(static_cast<char>(b));
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      text += hex;
    }
  }
  return text;
}

// Whether two record files of `record_length`-byte records hold the same
// bytes; where not, which record and byte first differ, and 16 bytes of
// each side from there. The records are counted from `first`.
inline ::testing::AssertionResult SameRecords(std::span<const std::uint8_t> actual,
                                              std::span<const std::uint8_t> expected,
                                              int record_length, int first = 1) {
  const auto length = static_cast<std::size_t>(record_length);
  const std::size_t common = std::min(actual.size(), expected.size());
  const std::size_t at = static_cast<std::size_t>(
      std::mismatch(actual.begin(), actual.begin() + static_cast<std::ptrdiff_t>(common),
                    expected.begin())
          .first -
      actual.begin());
  if (at == common && actual.size() == expected.size()) {
    return ::testing::AssertionSuccess();
  }
  auto from = [&](std::span<const std::uint8_t> side) {
    if (at >= side.size()) {
      return std::string("(the end of the file)");
    }
    return "\"" + Escaped(side.subspan(at, std::min<std::size_t>(16, side.size() - at))) + "\"";
  };
  return ::testing::AssertionFailure()
         << "record " << at / length + static_cast<std::size_t>(first) << ", byte "
         << at % length + 1 << " (offset " << at << ") differs; the file has " << actual.size()
         << " bytes, " << expected.size() << " expected\n  actual:   " << from(actual)
         << "\n  expected: " << from(expected);
}

inline ::testing::AssertionResult SameRecords(const std::vector<std::uint8_t>& actual,
                                              const std::vector<std::uint8_t>& expected,
                                              int record_length) {
  return SameRecords(std::span<const std::uint8_t>(actual), std::span<const std::uint8_t>(expected),
                     record_length);
}

inline ::testing::AssertionResult SameRecords(std::string_view actual, std::string_view expected,
                                              int record_length, int first = 1) {
  auto bytes = [](std::string_view text) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                         text.size());
  };
  return SameRecords(bytes(actual), bytes(expected), record_length, first);
}

// Whether two sets of files, each name with its bytes, are the same: where
// not, the first name that one has and the other lacks, or the first file
// whose bytes differ, its first differing byte and both sides there.
inline ::testing::AssertionResult SameFiles(
    const std::map<std::string, std::vector<std::uint8_t>>& actual,
    const std::map<std::string, std::vector<std::uint8_t>>& expected) {
  for (auto a = actual.begin(), e = expected.begin(); a != actual.end() || e != expected.end();) {
    if (e == expected.end() || (a != actual.end() && a->first < e->first)) {
      return ::testing::AssertionFailure() << a->first << " is there, not expected";
    }
    if (a == actual.end() || e->first < a->first) {
      return ::testing::AssertionFailure() << e->first << " is not there";
    }
    if (a->second != e->second) {
      const std::vector<std::uint8_t>& got = a->second;
      const std::vector<std::uint8_t>& wanted = e->second;
      const std::size_t at = static_cast<std::size_t>(
          std::mismatch(
              got.begin(),
              got.begin() + static_cast<std::ptrdiff_t>(std::min(got.size(), wanted.size())),
              wanted.begin())
              .first -
          got.begin());
      auto from = [&](const std::vector<std::uint8_t>& side) {
        if (at >= side.size()) {
          return std::string("(the end of the file)");
        }
        return "\"" +
               Escaped(std::span(side).subspan(at, std::min<std::size_t>(16, side.size() - at))) +
               "\"";
      };
      return ::testing::AssertionFailure()
             << a->first << ": byte " << at + 1 << " (offset " << at << ") differs; the file has "
             << got.size() << " bytes, " << wanted.size() << " expected\n  actual:   " << from(got)
             << "\n  expected: " << from(wanted);
    }
    ++a;
    ++e;
  }
  return ::testing::AssertionSuccess();
}

// Row `row` of `screen` as its characters, then its attributes in hex.
inline std::string RowOf(const TextBuffer& screen, int row) {
  std::vector<std::uint8_t> chars;
  std::string attributes;
  for (int column = 1; column <= kColumns; ++column) {
    chars.push_back(screen.Char(row, column));
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", screen.Attr(row, column));
    attributes += hex;
  }
  return "\"" + Escaped(chars) + "\"\n    colours " + attributes;
}

// Whether rows `first` to `last` of two screens are the same, cell for
// cell; where not, the first row and column that differ and both sides of
// that row.
inline ::testing::AssertionResult SameRows(const TextBuffer& actual, const TextBuffer& expected,
                                           int first, int last) {
  for (int row = first; row <= last; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      if (actual.Char(row, column) != expected.Char(row, column) ||
          actual.Attr(row, column) != expected.Attr(row, column)) {
        char cell[96];
        std::snprintf(cell, sizeof cell,
                      "row %d, column %d differs: %02X in colour %02X, %02X in colour %02X "
                      "expected",
                      row, column, actual.Char(row, column), actual.Attr(row, column),
                      expected.Char(row, column), expected.Attr(row, column));
        return ::testing::AssertionFailure() << cell << "\n  actual:   " << RowOf(actual, row)
                                             << "\n  expected: " << RowOf(expected, row);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Whether two screens are the same, cell for cell.
inline ::testing::AssertionResult SameScreen(const TextBuffer& actual, const TextBuffer& expected) {
  return SameRows(actual, expected, 1, kRows);
}

// `screen` with `text` written on `row` from `column` in `attribute`.
inline TextBuffer With(TextBuffer screen, int row, int column, const std::string& text,
                       std::uint8_t attribute) {
  for (std::size_t k = 0; k < text.size() && column + static_cast<int>(k) <= kColumns; ++k) {
    screen.Put(row, column + static_cast<int>(k), static_cast<std::uint8_t>(text[k]), attribute);
  }
  return screen;
}

// Whether row `row` of `screen` is `text`, filled with blanks to 80 columns,
// in `attribute` throughout.
inline ::testing::AssertionResult RowIs(const TextBuffer& screen, int row, const std::string& text,
                                        std::uint8_t attribute) {
  std::string whole = text;
  whole.resize(kColumns, ' ');
  return SameRows(screen, With(screen, row, 1, whole, attribute), row, row);
}

}  // namespace klas::testing
