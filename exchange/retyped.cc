/*
 * Judges whether a spreadsheet cell is the re-typed form of a record's text. RetypedFrom first has
 * RetypingOf class the cell, then compares by that class: numbers and percentages by value within
 * a tolerance, dates by their groups of digits. NumberIn reads the digits for both numeric
 * classes, and GroupsOf splits the text for both date checks. Nothing is kept between calls, and
 * the views the helpers return point into the caller's text.
 */
#include "exchange/retyped.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace klas {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Trims the space character alone; a tab stays and makes the number and date readings fail. Text
// of nothing but blanks gives an empty view.
std::string_view WithoutBlanksAround(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The runs of digits of `text`, by their values, and what lies between them
// (the empty text before the first and after the last included).
struct Groups {
  std::vector<long> values;
  // One entry longer than `values`: "4/4" gives the values 4 and 4, and the texts "", "/" and "".
  std::vector<std::string_view> between;
};

// Leading zeros vanish in the values, so "04" and "4" compare equal. A run of more than nine
// digits becomes -1, which LooksLikeDate refuses and DateHolds matches with no part.
Groups GroupsOf(std::string_view text) {
  Groups groups;
  std::size_t at = 0;
  // The pass with `at` at the very end adds the empty text after a closing number, which
  // LooksLikeDate needs to see that nothing follows the date.
  while (at <= text.size()) {
    std::size_t start = at;
    while (start < text.size() && !IsDigit(text[start])) {
      ++start;
    }
    groups.between.push_back(text.substr(at, start - at));
    if (start == text.size()) {
      break;
    }
    std::size_t end = start;
    while (end < text.size() && IsDigit(text[end])) {
      ++end;
    }
    // Nine digits at most: no date or grade has more.
    groups.values.push_back(
        end - start > 9 ? -1 : std::atol(std::string(text.substr(start, end - start)).c_str()));
    at = end;
  }
  return groups;
}

// A time after a date: " 00:00" or " 00:00:00".
std::string_view WithoutTime(std::string_view text) {
  const std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos) {
    return text;
  }
  const std::string_view time = text.substr(blank + 1);
  // The sizes are tested first, so time[2] is read only when it exists. A time such as "1:30" has
  // four characters and stays, and its digits then keep the cell from passing as a date.
  const bool is_time =
      (time.size() == 5 || time.size() == 8) &&
      std::all_of(time.begin(), time.end(), [](char c) { return IsDigit(c) || c == ':'; }) &&
      time[2] == ':';
  return is_time ? text.substr(0, blank) : text;
}

bool LooksLikeDate(std::string_view cell) {
  const std::string_view date = WithoutTime(cell);
  const Groups groups = GroupsOf(date);
  if (groups.values.size() != 3 || !groups.between.front().empty() ||
      !groups.between.back().empty()) {
    return false;
  }
  const std::string_view first = groups.between[1];
  const std::string_view second = groups.between[2];
  if (first != second || first.size() != 1 ||
      std::string_view("/.-").find(first[0]) == std::string_view::npos) {
    return false;
  }
  // A year of four digits first or last, or three parts of at most two.
  const auto digits = [&](std::size_t k) {
    long value = groups.values[k];
    std::size_t n = 1;
    while (value >= 10) {
      value /= 10;
      ++n;
    }
    return n;
  };
  // Refuses the -1 of an overlong run, which digits() would count as one digit. "2026-04-04" has
  // 4, 1 and 1 digits and passes; "2026/4/2026" fails, as one outer part must have at most two.
  return groups.values[0] >= 0 && groups.values[1] >= 0 && groups.values[2] >= 0 &&
         digits(1) <= 2 && std::max(digits(0), digits(2)) <= 4 &&
         std::min(digits(0), digits(2)) <= 2;
}

// Two numbers a spreadsheet shows alike, to the six figures it writes.
bool SameNumber(double a, double b) {
  // Relative above 1, absolute below it: 123456789012 and 1.23457E+11 differ by 210988, within the
  // 1234570 allowed.
  return std::fabs(a - b) <= 1e-5 * std::max(1.0, std::max(std::fabs(a), std::fabs(b)));
}

// The value of a fraction such as "1/2".
std::optional<double> FractionIn(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view top = text.substr(0, slash);
  const std::string_view bottom = text.substr(slash + 1);
  // Six digits at most on each side; a second slash falls into the bottom part and fails here, so
  // "4/4/26" is no fraction.
  const auto all_digits = [](std::string_view part) {
    return !part.empty() && part.size() <= 6 && std::all_of(part.begin(), part.end(), IsDigit);
  };
  if (!all_digits(top) || !all_digits(bottom)) {
    return std::nullopt;
  }
  const double denominator = std::atof(std::string(bottom).c_str());
  if (denominator == 0) {
    return std::nullopt;
  }
  return std::atof(std::string(top).c_str()) / denominator;
}

std::optional<double> PercentageIn(std::string_view text) {
  text = WithoutBlanksAround(text);
  if (!text.ends_with('%')) {
    return std::nullopt;
  }
  // The figure before the sign, not divided by 100: "12,5 %" gives 12.5. RetypedFrom does the
  // scaling.
  return NumberIn(WithoutBlanksAround(text.substr(0, text.size() - 1)));
}

// Whether every run of digits of `stored`, two at least, is one of the
// date's (a year also by its last two digits), each used once.
bool DateHolds(std::string_view date, std::string_view stored) {
  const Groups from = GroupsOf(stored);
  if (from.values.size() < 2 || from.values.size() > 3) {
    return false;
  }
  std::vector<long> parts = GroupsOf(WithoutTime(date)).values;
  for (const long value : from.values) {
    const auto found = std::find_if(parts.begin(), parts.end(), [&](long part) {
      return part == value || (part >= 100 && part % 100 == value) ||
             (value >= 100 && value % 100 == part);
    });
    if (found == parts.end()) {
      return false;
    }
    // A matched part is used up: "4/4" fits "2026-04-04", but against "2026-04-05" its second 4
    // finds nothing. Order is not compared, since a spreadsheet may turn day, month and year
    // around.
    parts.erase(found);
  }
  return true;
}

}  // namespace

std::optional<double> NumberIn(std::string_view text) {
  text = WithoutBlanksAround(text);
  std::string plain;
  std::size_t k = 0;
  if (k < text.size() && (text[k] == '+' || text[k] == '-')) {
    plain.push_back(text[k++]);
  }
  std::size_t digits = 0;
  bool point = false;
  for (; k < text.size(); ++k) {
    if (IsDigit(text[k])) {
      ++digits;
      plain.push_back(text[k]);
    } else if ((text[k] == '.' || text[k] == ',') && !point) {
      // Either mark becomes the point strtod reads. A second one ends the loop and leaves text
      // over, so "4.4.2026" is no number and can still be taken for a date.
      point = true;
      plain.push_back('.');
    } else {
      break;
    }
  }
  if (digits == 0) {
    return std::nullopt;
  }
  if (k < text.size() && (text[k] == 'E' || text[k] == 'e')) {
    std::size_t e = k + 1;
    std::string exponent = "e";
    if (e < text.size() && (text[e] == '+' || text[e] == '-')) {
      exponent.push_back(text[e++]);
    }
    const std::size_t first = e;
    // A fourth exponent digit is left unread and fails the check for leftover text below.
    while (e < text.size() && IsDigit(text[e]) && e - first < 3) {
      exponent.push_back(text[e++]);
    }
    if (e == first) {
      return std::nullopt;
    }
    plain += exponent;
    k = e;
  }
  if (k != text.size()) {
    return std::nullopt;
  }
  return std::strtod(plain.c_str(), nullptr);
}

Retyping RetypingOf(std::string_view cell) {
  // Tests that a value is present, not that it is nonzero, so "0" is a number. Numbers come before
  // dates: "4.4" is a number.
  if (NumberIn(cell)) {
    return Retyping::kNumber;
  }
  if (PercentageIn(cell)) {
    return Retyping::kPercentage;
  }
  if (LooksLikeDate(WithoutBlanksAround(cell))) {
    return Retyping::kDate;
  }
  return Retyping::kNone;
}

bool RetypedFrom(std::string_view stored, std::string_view cell) {
  stored = WithoutBlanksAround(stored);
  cell = WithoutBlanksAround(cell);
  // Equal texts were not re-typed, and an empty field has nothing to re-type; blanks around either
  // text do not count as a difference.
  if (stored == cell || stored.empty()) {
    return false;
  }
  switch (RetypingOf(cell)) {
    case Retyping::kNone:
      return false;
    // The stored text may have been a number, a percentage or a fraction, each brought to the
    // cell's scale: "10%" becomes 10 / 100 = 0.1. NumberIn(cell) has a value here, as RetypingOf
    // chose this case by it.
    case Retyping::kNumber: {
      const double value = *NumberIn(cell);
      const std::optional<double> was = NumberIn(stored);
      const std::optional<double> percent = PercentageIn(stored);
      const std::optional<double> fraction = FractionIn(stored);
      return (was && SameNumber(*was, value)) || (percent && SameNumber(*percent / 100, value)) ||
             (fraction && SameNumber(*fraction, value));
    }
    // Here the scale is hundredths: a stored "0.1" gives 10 and matches "10%".
    case Retyping::kPercentage: {
      const std::optional<double> was = NumberIn(stored);
      const std::optional<double> percent = PercentageIn(stored);
      const double value = *PercentageIn(cell);
      return (was && SameNumber(*was * 100, value)) || (percent && SameNumber(*percent, value));
    }
    case Retyping::kDate:
      return DateHolds(cell, stored);
  }
  return false;
}

const char* RetypingName(Retyping retyping) {
  switch (retyping) {
    case Retyping::kNumber:
      return "a number";
    case Retyping::kPercentage:
      return "a percentage";
    case Retyping::kDate:
      return "a date";
    case Retyping::kNone:
      break;
  }
  return "text";
}

}  // namespace klas
