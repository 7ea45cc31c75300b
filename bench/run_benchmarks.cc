/*
 * Runs the benchmarks through a reporter that prints each batch of runs and also keeps them by
 * name. The kept runs are then read to report failures and settle the exit status. Last, the
 * measures are looked up among them in their own order, and their counters become table rows.
 */
#include "bench/run_benchmarks.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <map>

#include "bench/table.h"

namespace klas::bench {

namespace {

// The console report, and every run kept by its name for the table.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  TableReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
      // Aggregates such as a mean are left out. Repetitions share one name, so the last one is
      // kept.
      if (run.run_type == Run::RT_Iteration) {
        runs_[run.benchmark_name()] = run;
      }
    }
  }

  const std::map<std::string, Run>& runs() const { return runs_; }

 private:
  std::map<std::string, Run> runs_;
};

// A counter the run never set reads as 0; for a baseline that leaves the ratio out of the row.
double Counter(const benchmark::BenchmarkReporter::Run& run, const std::string& name) {
  const auto found = run.counters.find(name);
  return found == run.counters.end() ? 0.0 : found->second.value;
}

}  // namespace

int RunBenchmarks(int argc, char** argv, const std::vector<Measure>& measures) {
  // Initialize takes the flags it knows out of argv, so whatever is left afterwards is
  // unrecognized.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 2;
  }
  TableReporter reporter;
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  int status = 0;
  for (const auto& [name, run] : reporter.runs()) {
    if (run.error_occurred) {
      std::fprintf(stderr, "%s failed: %s\n", name.c_str(), run.error_message.c_str());
      status = 1;
    }
  }
  for (const Measure& measure : measures) {
    const auto found = reporter.runs().find(measure.run);
    if (found == reporter.runs().end() || found->second.error_occurred) {
      continue;
    }
    const auto& run = found->second;
    const double value = Counter(run, measure.value_counter);
    const double baseline = Counter(run, measure.baseline_counter);
    const double ratio = Counter(run, measure.ratio_counter);
    const auto text = [&measure](double amount) {
      return measure.unit == Unit::kTime ? TimeText(amount) : BytesText(amount);
    };
    Row row{measure.text,
            text(value),
            text(baseline) + " " + measure.baseline,
            baseline > 0 ? std::optional<double>(ratio) : std::nullopt,
            measure.goal.empty() ? "-" : measure.goal,
            std::nullopt};
    // With a most_ratio of 2, a ratio of 2.0 still meets the goal and 2.1 does not; without a goal
    // or a baseline, `met` stays empty.
    if (measure.most_ratio > 0 && baseline > 0) {
      row.met = ratio <= measure.most_ratio;
    }
    PrintRow(row);
  }
  return status;
}

}  // namespace klas::bench
