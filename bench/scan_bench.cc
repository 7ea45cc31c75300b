// The walks over a record file of 9999 records, each beside one plain
// sequential read of the same file: the lookup's scan to the last record, a
// browse move 5000 records on, and the search for an empty record when only
// the last is empty. Caches cannot be dropped here, so the walks and their
// baseline both read the file warm, from the page cache.
//
//   klas_bench_scan [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "assign/program.h"
#include "bench/null_system.h"
#include "bench/paired.h"
#include "bench/record_folder.h"
#include "bench/run_benchmarks.h"
#include "exam/program.h"
#include "lookup/lookup.h"
#include "posix/files_posix.h"
#include "session/session.h"
#include "store/record.h"
#include "store/record_store.h"

namespace klas::bench {
namespace {

// The benchmarks' argument: which program's record file.
enum ProgramArg : int { kWork = 0, kExam = 1 };

const RecordProgram& ProgramOf(const benchmark::State& state) {
  return state.range(0) == kWork ? AssignmentProgram() : TestProgram();
}

constexpr char kLookedUp[] = "LOOKED-UP STUDENT";
constexpr std::int16_t kBrowseFrom = 1;
constexpr std::int16_t kBrowseTo = 5001;

// What stands in the 9999 records of a benchmark's file.
enum class Contents {
  kLastIsLookedUp,   // other names, the looked-up name in record 9999
  kBrowse,           // the looked-up name in records 1 and 5001, other names between and after
  kOnlyLastIsEmpty,  // other names, record 9999 empty
};

std::string NameIn(Contents contents, std::int32_t number) {
  switch (contents) {
    case Contents::kLastIsLookedUp:
      return number == kLastRecord ? kLookedUp : OtherName(number);
    case Contents::kBrowse:
      return number == kBrowseFrom || number == kBrowseTo ? kLookedUp : OtherName(number);
    case Contents::kOnlyLastIsEmpty:
      return number == kLastRecord ? "" : OtherName(number);
  }
  return "";
}

// Makes the folder of `contents` for `program` once in the run, and makes
// it the current folder, as it is for the programs.
void EnterFolder(Contents contents, const RecordProgram& program) {
  static std::map<std::pair<Contents, const RecordProgram*>, std::unique_ptr<TempFolder>> folders;
  auto& folder = folders[{contents, &program}];
  if (!folder) {
    folder = std::make_unique<TempFolder>("klas-bench-scan");
    WriteRecordFile(folder->path(), program, kLastRecord,
                    [contents](std::int32_t number) { return NameIn(contents, number); });
  }
  if (chdir(folder->path().c_str()) != 0) {
    throw std::runtime_error("cannot enter " + folder->path().string());
  }
}

// The baseline: the whole file read from its start with one call into a
// page-aligned buffer of its length.
class SequentialRead {
 public:
  explicit SequentialRead(const std::string& name) : descriptor_(open(name.c_str(), O_RDONLY)) {
    struct stat info {};
    if (descriptor_ < 0 || fstat(descriptor_, &info) != 0) {
      throw std::runtime_error("cannot open " + name);
    }
    size_ = static_cast<std::size_t>(info.st_size);
    buffer_.reset(
        static_cast<char*>(std::aligned_alloc(kPage, (size_ + kPage - 1) / kPage * kPage)));
  }
  ~SequentialRead() { close(descriptor_); }
  SequentialRead(const SequentialRead&) = delete;
  SequentialRead& operator=(const SequentialRead&) = delete;

  // Reads the file; its time in nanoseconds.
  double Run() {
    const auto start = Steady::now();
    std::size_t done = 0;
    while (done < size_) {
      const ssize_t got =
          pread(descriptor_, buffer_.get() + done, size_ - done, static_cast<off_t>(done));
      if (got <= 0) {
        throw std::runtime_error("the baseline read failed");
      }
      done += static_cast<std::size_t>(got);
    }
    const double nanoseconds = NanosecondsSince(start);
    benchmark::DoNotOptimize(buffer_.get()[size_ - 1]);
    return nanoseconds;
  }

 private:
  static constexpr std::size_t kPage = 4096;
  struct Free {
    void operator()(char* bytes) const { std::free(bytes); }
  };

  int descriptor_;
  std::size_t size_ = 0;
  std::unique_ptr<char, Free> buffer_;
};

// A record program's session on the real files of the current folder, its
// record file open as a lookup leaves it.
struct LookupSession {
  explicit LookupSession(const RecordProgram& program) : session(system, program) {}

  Status Open() {
    auto file = OpenRecordFile(files, session.program.record_files());
    if (!file.ok()) {
      return file.status();
    }
    session.file = std::move(file.value());
    return Status::Ok();
  }

  PosixFiles files;
  NullTerminal terminal;
  NullClock clock;
  NullPrinter printer;
  System system{terminal, clock, files, printer};
  Session session;
};

// Runs `walk` in every iteration beside one sequential read of the record
// file, on a folder made as `contents` says. `walk` sets up its session,
// times its own part and returns the nanoseconds it took, or nothing when it
// did something else than it should, which ends the benchmark with `wrong`.
void BesideOneRead(benchmark::State& state, Contents contents,
                   const std::function<std::optional<double>(Session&)>& walk, const char* wrong) {
  const RecordProgram& program = ProgramOf(state);
  EnterFolder(contents, program);
  LookupSession lookup(program);
  if (Status opened = lookup.Open(); !opened.ok()) {
    state.SkipWithError(opened.message().c_str());
    return;
  }
  SequentialRead baseline(program.files.record_file);
  Paired paired;
  for (auto _ : state) {
    const std::optional<double> took = walk(lookup.session);
    if (!took) {
      state.SkipWithError(wrong);
      break;
    }
    state.SetIterationTime(*took / 1e9);
    paired.Add(*took, baseline.Run());
  }
  paired.Report(state);
}

// The scan of a lookup from record 1 that finds the name in record 9999.
void BM_ScanToLast(benchmark::State& state) {
  const std::string name = Padded(kLookedUp, ProgramOf(state).name_width());
  BesideOneRead(
      state, Contents::kLastIsLookedUp,
      [&name](Session& s) -> std::optional<double> {
        s.Reset();
        s.state.lookup_name = name;
        s.state.current_record = 1;
        const auto start = Steady::now();
        const Screen next = ScanStep(s);
        const double scan = NanosecondsSince(start);
        if (next != Screen::kShow || s.state.current_record != kLastRecord ||
            s.record.Field(1) != name) {
          return std::nullopt;
        }
        return scan;
      },
      "the scan did not show record 9999");
}
BENCHMARK(BM_ScanToLast)->Arg(kWork)->Arg(kExam)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Right arrow on record 1: the walk forward over 4999 other students'
// records to the same student's next one, record 5001.
void BM_BrowseMove(benchmark::State& state) {
  const std::string name = Padded(kLookedUp, ProgramOf(state).name_width());
  BesideOneRead(
      state, Contents::kBrowse,
      [&name](Session& s) -> std::optional<double> {
        s.state.lookup_name = name;
        s.state.last_key = std::string{'\0', 'M'};
        s.state.last_shown = kBrowseFrom;
        s.state.current_record = kBrowseFrom;
        const auto start = Steady::now();
        ++s.state.current_record;
        const Screen next = ScanStep(s);
        const double walk = NanosecondsSince(start);
        if (next != Screen::kShow || s.state.current_record != kBrowseTo ||
            s.record.Field(1) != name) {
          return std::nullopt;
        }
        return walk;
      },
      "the browse move did not show record 5001");
}
BENCHMARK(BM_BrowseMove)->Arg(kWork)->Arg(kExam)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The search for the first empty record of a file whose records 1 to 9998
// are taken.
void BM_FindEmptyRecord(benchmark::State& state) {
  BesideOneRead(
      state, Contents::kOnlyLastIsEmpty,
      [](Session& s) -> std::optional<double> {
        const auto start = Steady::now();
        const auto found = FindEmptyRecord(*s.file, s.record.bytes(), kLastRecord);
        const double search = NanosecondsSince(start);
        if (!found.ok() || found.value() != std::optional<std::int32_t>(kLastRecord) ||
            !s.record.IsEmpty()) {
          return std::nullopt;
        }
        return search;
      },
      "the search did not find record 9999 empty");
}
BENCHMARK(BM_FindEmptyRecord)
    ->Arg(kWork)
    ->Arg(kExam)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The baseline on its own: one sequential read of the scan's file.
void BM_SequentialRead(benchmark::State& state) {
  EnterFolder(Contents::kLastIsLookedUp, ProgramOf(state));
  SequentialRead read(ProgramOf(state).files.record_file);
  for (auto _ : state) {
    state.SetIterationTime(read.Run() / 1e9);
  }
}
BENCHMARK(BM_SequentialRead)
    ->Arg(kWork)
    ->Arg(kExam)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

const std::vector<Measure> kMeasures = {
    {"BM_ScanToLast/0/manual_time",
     "KLASWORK lookup scan to record 9999, the walk alone (warm file)", "(one read)", Unit::kTime,
     1.5, "<= 1.5"},
    {"BM_ScanToLast/1/manual_time",
     "KLASEXAM lookup scan to record 9999, the walk alone (warm file)", "(one read)", Unit::kTime,
     1.5, "<= 1.5"},
    {"BM_BrowseMove/0/manual_time", "KLASWORK browse move 1 -> 5001, the walk alone (warm file)",
     "(one read)", Unit::kTime, 1.5, "<= 1.5"},
    {"BM_BrowseMove/1/manual_time", "KLASEXAM browse move 1 -> 5001, the walk alone (warm file)",
     "(one read)", Unit::kTime, 1.5, "<= 1.5"},
    {"BM_FindEmptyRecord/0/manual_time",
     "KLASWORK free-record search to 9999, the walk alone (warm file)", "(one read)", Unit::kTime,
     1.5, "<= 1.5"},
    {"BM_FindEmptyRecord/1/manual_time",
     "KLASEXAM free-record search to 9999, the walk alone (warm file)", "(one read)", Unit::kTime,
     1.5, "<= 1.5"},
};

}  // namespace
}  // namespace klas::bench

int main(int argc, char** argv) {
  return klas::bench::RunBenchmarks(argc, argv, klas::bench::kMeasures);
}
