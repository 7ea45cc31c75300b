// The one table every benchmark of the tree prints its results into: each
// measure beside its baseline from the same run, their ratio, the goal and
// whether it is met. A row is a line of a Markdown table on standard output,
// so that scripts/bench.sh can gather the rows of every benchmark program.
#pragma once

#include <optional>
#include <string>

namespace klas::bench {

// "1.23 ms", "845 us", "95.2 ns".
std::string TimeText(double nanoseconds);
// "13 B", "4210 B".
std::string BytesText(double bytes);
// A number with `digits` decimals.
std::string NumberText(double value, int digits);

struct Row {
  std::string measure;
  std::string value;
  std::string baseline;
  std::optional<double> ratio;  // none where the baseline is zero
  std::string goal;             // as the issue gives it; "-" for none
  std::optional<bool> met;      // none where there is no goal
};

// Prints `row` on standard output as one line of the table.
void PrintRow(const Row& row);

// The table's heading, for scripts/bench.sh.
inline constexpr char kHeading[] =
    "| Measure | Value | Baseline | Ratio | Goal | Met? |\n|---|---|---|---|---|---|";

}  // namespace klas::bench
