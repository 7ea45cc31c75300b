// klasdata's import of 9,999 full rows into an empty record file, and its
// import --replace of 9,999 changed rows over a full one, each beside a plain
// importer that reads the same CSV with the same parser, writes the same
// records and syncs once; both on the same disk, in turn, and both make the
// same bytes. Then the real klasdata importing the same CSVs from files: the
// peak memory of each import, the replace's syncs (counted by strace) and the
// size of the history's entries.
//
//   klas_bench_import [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <csv.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "assign/program.h"
#include "bench/paired.h"
#include "bench/record_folder.h"
#include "bench/run_benchmarks.h"
#include "bench/table.h"
#include "exchange/export.h"
#include "exchange/import.h"
#include "posix/files_posix.h"
#include "store/record.h"

namespace klas::bench {
namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kRows = 9999;

// The CSV of 9,999 sheets with every field filled, as export writes it, and
// the record file it makes; the CSV of the same sheets each with its record
// number and a class of its own, and the file that makes of the first.
struct Sheets {
  std::string csv;
  std::string records;
  std::string changes;
  std::string changed;
};

const Sheets& MakeSheets() {
  static const Sheets sheets = [] {
    const RecordProgram& program = AssignmentProgram();
    const std::vector<TableColumn> columns = TableColumns(program);
    Sheets made;
    made.csv = kRecordColumn;
    for (const TableColumn& column : columns) {
      made.csv += "," + column.name;
    }
    made.csv += "\r\n";
    made.changes = made.csv;
    const auto add_row = [&](std::string& csv, const std::string& number,
                             const std::string& bytes) {
      csv += number + ",";
      for (const TableColumn& column : columns) {
        std::string value =
            bytes.substr(static_cast<std::size_t>(program.layout.offset(column.field)),
                         static_cast<std::size_t>(column.width));
        value.erase(value.find_last_not_of(' ') + 1);
        csv += value + ",";
      }
      csv.back() = '\r';
      csv += "\n";
    };
    for (std::int32_t row = 1; row <= kRows; ++row) {
      const std::string name = "STUDENT " + std::to_string(row);
      const std::string bytes = RecordBytes(program, name, "4B");
      made.records += bytes;
      add_row(made.csv, "", bytes);  // a new record: no number
      const std::string changed = RecordBytes(program, name, "5C" + std::to_string(row % 7));
      made.changed += changed;
      add_row(made.changes, std::to_string(row), changed);
    }
    return made;
  }();
  return sheets;
}

// The plain importer the import is measured against: the same CSV read
// with the same parser, each row put into a blank record by the header's
// column names, every record written with one write and synced once; no
// check of any kind.
class PlainImporter {
 public:
  explicit PlainImporter(const RecordLayout& layout) : layout_(layout) {}

  double Run(const std::string& csv, const std::string& name) {
    const auto start = Steady::now();
    records_.clear();
    fields_.clear();
    row_ = 0;
    cell_ = 0;
    csv_parser parser{};
    if (csv_init(&parser, CSV_STRICT | CSV_APPEND_NULL) != 0) {
      throw std::runtime_error("the plain importer could not start its parser");
    }
    const std::size_t parsed = csv_parse(&parser, csv.data(), csv.size(), Cell, Row, this);
    csv_fini(&parser, Cell, Row, this);
    csv_free(&parser);
    records_.resize(record_start_);  // the blank record after the last row
    const int file = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (parsed != csv.size() || file < 0 ||
        ::write(file, records_.data(), records_.size()) != static_cast<ssize_t>(records_.size()) ||
        ::fdatasync(file) != 0 || ::close(file) != 0) {
      throw std::runtime_error("the plain importer could not write " + name);
    }
    return NanosecondsSince(start);
  }

 private:
  static void Cell(void* text, std::size_t size, void* data) {
    auto& self = *static_cast<PlainImporter*>(data);
    const std::string_view cell(static_cast<const char*>(text), size);
    if (self.row_ == 0) {
      int field = 0;
      for (int f = 1; f <= self.layout_.field_count(); ++f) {
        field = self.layout_.name(f) == cell ? f : field;
      }
      self.fields_.push_back(field);
    } else if (self.cell_ < self.fields_.size() && self.fields_[self.cell_] != 0) {
      const int field = self.fields_[self.cell_];
      const std::size_t width = static_cast<std::size_t>(self.layout_.width(field));
      self.records_.replace(
          self.record_start_ + static_cast<std::size_t>(self.layout_.offset(field)),
          std::min(width, size), cell.substr(0, width));
    }
    ++self.cell_;
  }
  static void Row(int, void* data) {
    auto& self = *static_cast<PlainImporter*>(data);
    ++self.row_;
    self.cell_ = 0;
    self.record_start_ = self.records_.size();
    self.records_.append(static_cast<std::size_t>(self.layout_.length()), ' ');
  }

  const RecordLayout& layout_;
  std::string records_;
  std::vector<int> fields_;  // per column, the field it fills; 0 for none
  std::size_t row_ = 0;
  std::size_t cell_ = 0;
  std::size_t record_start_ = 0;
};

std::string Slurp(const fs::path& name) {
  std::ifstream file(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void BM_Import(benchmark::State& state) {
  const Sheets& sheets = MakeSheets();
  const RecordProgram& program = AssignmentProgram();
  // On the disk the tree is built on, where the syncs are real.
  TempFolder folder("klas-bench-import");
  if (::chdir(folder.path().c_str()) != 0) {
    state.SkipWithError("cannot enter the folder");
    return;
  }
  PosixFiles files;
  PlainImporter plain(program.layout);
  Paired paired;
  for (auto _ : state) {
    std::error_code ignored;
    fs::remove(program.files.record_file, ignored);
    fs::remove("baseline.rec", ignored);
    const auto start = Steady::now();
    const Imported imported =
        ImportRecords(files, program.record_files(), program.layout, sheets.csv, {});
    const double import = NanosecondsSince(start);
    const double baseline = plain.Run(sheets.csv, "baseline.rec");
    if (imported.outcome != Imported::Outcome::kStored ||
        Slurp(program.files.record_file) != sheets.records ||
        Slurp("baseline.rec") != sheets.records) {
      state.SkipWithError("the import and the plain importer did not store the 9,999 rows alike");
      return;
    }
    paired.Add(import, baseline);
    state.SetIterationTime(import / 1e9);
  }
  paired.Report(state);
}
BENCHMARK(BM_Import)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Replace(benchmark::State& state) {
  const Sheets& sheets = MakeSheets();
  const RecordProgram& program = AssignmentProgram();
  TempFolder folder("klas-bench-replace");
  if (::chdir(folder.path().c_str()) != 0) {
    state.SkipWithError("cannot enter the folder");
    return;
  }
  PosixFiles files;
  PlainImporter plain(program.layout);
  ImportOptions replace;
  replace.numbers = RecordNumbers::kReplace;
  Paired paired;
  for (auto _ : state) {
    std::error_code ignored;
    fs::remove("baseline.rec", ignored);
    fs::remove(program.files.history_file, ignored);
    std::ofstream(program.files.record_file, std::ios::binary | std::ios::trunc) << sheets.records;
    const auto start = Steady::now();
    const Imported imported =
        ImportRecords(files, program.record_files(), program.layout, sheets.changes, replace);
    const double import = NanosecondsSince(start);
    const double baseline = plain.Run(sheets.changes, "baseline.rec");
    if (imported.outcome != Imported::Outcome::kStored ||
        Slurp(program.files.record_file) != sheets.changed ||
        Slurp("baseline.rec") != sheets.changed) {
      state.SkipWithError("the import and the plain importer did not store the 9,999 rows alike");
      return;
    }
    paired.Add(import, baseline);
    state.SetIterationTime(import / 1e9);
  }
  paired.Report(state);
}
BENCHMARK(BM_Replace)->UseManualTime()->Unit(benchmark::kMillisecond);

// Starts the real klasdata, when asked, from a process forked while this
// one is still small: a child's peak memory counts what it had at the fork,
// and by then the benchmark holds the CSV and the records several times over.
class Spawner {
 public:
  Spawner() {
    if (::pipe(ask_) != 0 || ::pipe(answer_) != 0) {
      throw std::runtime_error("no pipes for the spawner");
    }
    child_ = ::fork();
    if (child_ == 0) {
      ::close(ask_[1]);
      ::close(answer_[0]);
      // One import for each ask, until the asking end closes; the first
      // byte says which: 'r' for --replace of changes.csv.
      char folder[4096] = {};
      for (ssize_t got; (got = ::read(ask_[0], folder, sizeof folder - 1)) > 0;) {
        long peak = got > 1 ? Run(std::string(folder + 1, static_cast<std::size_t>(got - 1)),
                                  folder[0] == 'r')
                            : -1;
        (void)!::write(answer_[1], &peak, sizeof peak);
      }
      ::_exit(0);
    }
    ::close(ask_[0]);
    ::close(answer_[1]);
  }
  ~Spawner() {
    ::close(ask_[1]);
    ::close(answer_[0]);
    ::waitpid(child_, nullptr, 0);
  }
  Spawner(const Spawner&) = delete;
  Spawner& operator=(const Spawner&) = delete;

  // The peak memory, in KiB, of the real klasdata importing `folder`'s
  // sheets.csv into its ASSIGN.REC, or with `replace` its changes.csv with
  // --replace; -1 when it failed.
  long PeakOfImport(const std::string& folder, bool replace) {
    long peak = -1;
    const std::string ask = (replace ? "r" : "n") + folder;
    if (::write(ask_[1], ask.data(), ask.size()) != static_cast<ssize_t>(ask.size()) ||
        ::read(answer_[0], &peak, sizeof peak) != static_cast<ssize_t>(sizeof peak)) {
      return -1;
    }
    return peak;
  }

 private:
  static long Run(const std::string& folder, bool replace) {
    const std::string program = std::string(KLAS_PACKAGE_DIR) + "/klasdata";
    const pid_t child = ::fork();
    if (child == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      if (null < 0 || ::dup2(null, 1) < 0 || ::chdir(folder.c_str()) != 0) {
        ::_exit(127);
      }
      if (replace) {
        ::execl(program.c_str(), program.c_str(), "import", "--replace", "changes.csv",
                "ASSIGN.REC", nullptr);
      } else {
        ::execl(program.c_str(), program.c_str(), "import", "sheets.csv", "ASSIGN.REC", nullptr);
      }
      ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      return -1;
    }
    return usage.ru_maxrss;
  }

  int ask_[2] = {-1, -1};
  int answer_[2] = {-1, -1};
  pid_t child_ = -1;
};

// The real klasdata importing the CSV from a file: its peak memory, in KiB.
long PeakOfRealImport(Spawner& spawner) {
  const Sheets& sheets = MakeSheets();
  TempFolder folder("klas-bench-import-memory");
  std::ofstream(folder.path() / "sheets.csv", std::ios::binary) << sheets.csv;
  const long peak = spawner.PeakOfImport(folder.path().string(), false);
  if (!fs::exists(folder.path() / "ASSIGN.REC") ||
      fs::file_size(folder.path() / "ASSIGN.REC") != sheets.records.size()) {
    return -1;
  }
  return peak;
}

// The real klasdata's import --replace of the 9,999 changed rows over the
// 9,999 sheets: its peak memory, in KiB.
long PeakOfRealReplace(Spawner& spawner) {
  const Sheets& sheets = MakeSheets();
  TempFolder folder("klas-bench-replace-memory");
  std::ofstream(folder.path() / "changes.csv", std::ios::binary) << sheets.changes;
  std::ofstream(folder.path() / "ASSIGN.REC", std::ios::binary) << sheets.records;
  const long peak = spawner.PeakOfImport(folder.path().string(), true);
  if (Slurp(folder.path() / "ASSIGN.REC") != sheets.changed) {
    return -1;
  }
  return peak;
}

// The real klasdata's import --replace of the 9,999 changed rows over the
// 9,999 sheets, under strace: the syncs it asks for (fsync and fdatasync),
// and the bytes its batch adds to the history; none when it failed.
struct Replaced {
  long syncs = -1;
  std::uintmax_t history_bytes = 0;
};
Replaced RealReplace() {
  const Sheets& sheets = MakeSheets();
  TempFolder folder("klas-bench-replace-syncs");
  std::ofstream(folder.path() / "changes.csv", std::ios::binary) << sheets.changes;
  std::ofstream(folder.path() / "ASSIGN.REC", std::ios::binary) << sheets.records;
  const std::string command = "cd '" + folder.path().string() +
                              "' && strace -f -c -o syncs.txt -e trace=fsync,fdatasync '" +
                              KLAS_PACKAGE_DIR + "/klasdata' import --replace changes.csv " +
                              "ASSIGN.REC >/dev/null";
  Replaced replaced;
  if (std::system(command.c_str()) != 0 || Slurp(folder.path() / "ASSIGN.REC") != sheets.changed) {
    return replaced;
  }
  // strace's summary ends with a line "100.00 ... calls errors total".
  std::ifstream summary(folder.path() / "syncs.txt");
  std::string line;
  replaced.syncs = 0;
  while (std::getline(summary, line)) {
    std::istringstream words(line);
    std::string word;
    std::vector<std::string> all;
    while (words >> word) {
      all.push_back(word);
    }
    if (!all.empty() && all.back() == "total" && all.size() >= 4) {
      replaced.syncs = std::stol(all[3]);
    }
  }
  replaced.history_bytes = fs::file_size(folder.path() / "ASSIGN.LOG");
  return replaced;
}

const std::vector<Measure> kMeasures = {
    {"BM_Import/manual_time", "klasdata import of 9,999 rows into an empty file",
     "(plain importer: parse, write, sync once)", Unit::kTime, 1.5, "<= 1.5"},
    {"BM_Replace/manual_time", "klasdata import --replace of 9,999 changed rows",
     "(plain importer: parse, write, sync once)", Unit::kTime, 2.0, "<= 2"},
};

}  // namespace
}  // namespace klas::bench

int main(int argc, char** argv) {
  klas::bench::Spawner spawner;
  int status = klas::bench::RunBenchmarks(argc, argv, klas::bench::kMeasures);
  const long peak = klas::bench::PeakOfRealImport(spawner);
  if (peak < 0) {
    std::fprintf(stderr, "the real klasdata did not import the 9,999 rows\n");
    return 1;
  }
  const double mib = static_cast<double>(peak) / 1024.0;
  klas::bench::PrintRow(
      {"klasdata import of 9,999 rows: peak memory", klas::bench::NumberText(mib, 1) + " MiB",
       klas::bench::NumberText(
           static_cast<double>(klas::bench::MakeSheets().csv.size()) / (1024.0 * 1024.0), 1) +
           " MiB (the CSV)",
       std::nullopt, "< 32 MiB", mib < 32.0});
  const long replace_peak = klas::bench::PeakOfRealReplace(spawner);
  if (replace_peak < 0) {
    std::fprintf(stderr, "the real klasdata did not replace the 9,999 rows\n");
    return 1;
  }
  const double replace_mib = static_cast<double>(replace_peak) / 1024.0;
  klas::bench::PrintRow(
      {"klasdata import --replace of 9,999 rows: peak memory",
       klas::bench::NumberText(replace_mib, 1) + " MiB",
       klas::bench::NumberText(
           static_cast<double>(klas::bench::MakeSheets().changes.size()) / (1024.0 * 1024.0), 1) +
           " MiB (the CSV)",
       std::nullopt, "< 32 MiB", replace_mib < 32.0});
  const klas::bench::Replaced replaced = klas::bench::RealReplace();
  if (replaced.syncs < 0) {
    std::fprintf(stderr, "the real klasdata did not replace the 9,999 rows under strace\n");
    return 1;
  }
  klas::bench::PrintRow({"klasdata import --replace of 9,999 rows: syncs",
                         std::to_string(replaced.syncs), "-", std::nullopt, "<= 8",
                         replaced.syncs <= 8});
  klas::bench::PrintRow(
      {"the history's entries of that replace",
       klas::bench::NumberText(static_cast<double>(replaced.history_bytes) / 1024.0, 1) + " KiB",
       klas::bench::NumberText(
           static_cast<double>(klas::bench::MakeSheets().records.size()) / (1024.0 * 1024.0), 1) +
           " MiB (the records)",
       std::nullopt, "-", std::nullopt});
  return status;
}
