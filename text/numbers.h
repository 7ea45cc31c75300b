// How rows, columns and runs of record numbers are named to a teacher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace klas {

// A spreadsheet's letters for column `column`, counted from 1: "A" to "Z",
// then "AA".
std::string ColumnLetters(std::size_t column);

// Record numbers, in rising order, as a reader says them: "7", "2 and 5",
// "7 to 9", "1, 3 to 6 and 12".
std::string NumberList(std::vector<std::int32_t> numbers);

}  // namespace klas
