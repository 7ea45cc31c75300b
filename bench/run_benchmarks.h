// The main function of a Google Benchmark program of the tree: the usual
// console report goes to standard error, and each described measure becomes
// a row of the table (bench/table.h) on standard output.
//
// A benchmark that measures against a baseline sets three counters once its
// loop is done: "value" and "baseline" (nanoseconds for a time, bytes for a
// size) and "ratio", value over baseline, both taken in the same run. A
// benchmark that measures more than one thing names other counters too.
#pragma once

#include <string>
#include <vector>

namespace klas::bench {

enum class Unit { kTime, kBytes };

struct Measure {
  std::string run;       // the benchmark's run name, "BM_ScanToLast/1"
  std::string text;      // what the table calls it
  std::string baseline;  // what the baseline is, after its value
  Unit unit;
  double most_ratio;  // the goal: the ratio at most; 0 for none
  std::string goal;   // the goal as the table shows it
  std::string value_counter = "value";
  std::string baseline_counter = "baseline";
  std::string ratio_counter = "ratio";
};

// Runs the benchmarks that the command line selects and prints a row for
// each of `measures` that ran. Returns the exit status: 1 when a benchmark
// failed its own check of what the code under it did.
int RunBenchmarks(int argc, char** argv, const std::vector<Measure>& measures);

}  // namespace klas::bench
