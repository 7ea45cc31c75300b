// klasdata's import of 9,999 full rows into an empty record file, beside a
// plain importer that reads the same CSV with the same parser, writes the
// same records and syncs once; both on the same disk, in turn, and both make
// the same bytes. Then the real klasdata importing the
// same CSV from a file, for its peak memory.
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
#include <stdexcept>
#include <string>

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
// the record file it makes.
struct Sheets {
  std::string csv;
  std::string records;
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
    for (std::int32_t row = 1; row <= kRows; ++row) {
      const std::string bytes = RecordBytes(program, "STUDENT " + std::to_string(row), "4B");
      made.records += bytes;
      made.csv += ",";  // a new record: no number
      for (const TableColumn& column : columns) {
        std::string value =
            bytes.substr(static_cast<std::size_t>(program.layout.offset(column.field)),
                         static_cast<std::size_t>(column.width));
        value.erase(value.find_last_not_of(' ') + 1);
        made.csv += value + ",";
      }
      made.csv.back() = '\r';
      made.csv += "\n";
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

std::string Slurp(const std::string& name) {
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
      char folder[4096] = {};
      const ssize_t got = ::read(ask_[0], folder, sizeof folder - 1);
      long peak = got > 0 ? Run(std::string(folder, static_cast<std::size_t>(got))) : -1;
      (void)!::write(answer_[1], &peak, sizeof peak);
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
  // sheets.csv into its ASSIGN.REC; -1 when it failed.
  long PeakOfImport(const std::string& folder) {
    long peak = -1;
    if (::write(ask_[1], folder.data(), folder.size()) != static_cast<ssize_t>(folder.size()) ||
        ::read(answer_[0], &peak, sizeof peak) != static_cast<ssize_t>(sizeof peak)) {
      return -1;
    }
    return peak;
  }

 private:
  static long Run(const std::string& folder) {
    const std::string program = std::string(KLAS_PACKAGE_DIR) + "/klasdata";
    const pid_t child = ::fork();
    if (child == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      if (null < 0 || ::dup2(null, 1) < 0 || ::chdir(folder.c_str()) != 0) {
        ::_exit(127);
      }
      ::execl(program.c_str(), program.c_str(), "import", "sheets.csv", "ASSIGN.REC", nullptr);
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
  const long peak = spawner.PeakOfImport(folder.path().string());
  if (!fs::exists(folder.path() / "ASSIGN.REC") ||
      fs::file_size(folder.path() / "ASSIGN.REC") != sheets.records.size()) {
    return -1;
  }
  return peak;
}

const std::vector<Measure> kMeasures = {
    {"BM_Import/manual_time", "klasdata import of 9,999 rows into an empty file",
     "(plain importer: parse, write, sync once)", Unit::kTime, 1.5, "<= 1.5"},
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
  return status;
}
