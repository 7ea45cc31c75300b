// What a spreadsheet makes of a value when it takes it for a number, a
// percentage or a date: a cell that looks re-typed, and whether a cell is
// the re-typing of the value a record holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace klas {

// What a cell looks like a spreadsheet wrote it as.
enum class Retyping {
  kNone,        // text
  kNumber,      // "7", "0.5", "8,5", "1.23457E+11"
  kPercentage,  // "10%", "12,5 %"
  kDate,        // "04/04/26", "2026-04-04", "4.4.2026", with or without a time after it
};

Retyping RetypingOf(std::string_view cell);

// The value of a number written with a decimal point or a decimal comma, a
// sign, an exponent: "8,5" and "8.5" alike; none for anything else.
std::optional<double> NumberIn(std::string_view text);

// Whether `cell` is what a spreadsheet would write for `stored` had it
// re-typed it: "7" for "07", "0.1" for "10%", "0.5" for "1/2", "8.5" for
// "8,5", "04/04/26" or "2026-04-04" for "4/4", "1991-12-03" for
// "12/03/1991". Not for the same text, nor for a cell that looks like
// text.
bool RetypedFrom(std::string_view stored, std::string_view cell);

// "a date", "a number", "a percentage"; what a retyped cell looks like.
const char* RetypingName(Retyping retyping);

}  // namespace klas
