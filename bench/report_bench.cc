// The class report of a full file: the real klasdata making the PDF report
// of 9,999 sheets (303 classes of 33 students, every lesson graded), beside
// the same klasdata checking the same file, which reads it whole through the
// same store. Each is run in turn, the medians of their times and their
// largest resident sizes compared. Then the record cards of one class of 33
// students, each with a term of tests, out of a file of 9,900 test records,
// beside klasdata checking that file.
//
//   klas_bench_report [--short]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "assign/program.h"
#include "bench/record_folder.h"
#include "bench/table.h"
#include "exam/program.h"
#include "store/record.h"

namespace klas::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kSheets = 9999;
constexpr int kClassSize = 33;
constexpr double kMostSeconds = 2;
constexpr double kMostBytes = 64.0 * 1024 * 1024;

// A term's lessons, as a teacher names them.
constexpr const char* kLessons[] = {
    "FRACTIONS, HALVES",
    "DECIMALS",
    "LONG DIVISION",
    "ANGLES",
    "PERCENTAGES",
    "MEASURING LENGTH",
    "TIME AND CLOCKS",
    "MONEY",
    "READING ALOUD",
    "SPELLING TEST 1",
    "SPELLING TEST 2",
    "POETRY",
    "LETTER WRITING",
    "BOOK REPORT",
    "GRAMMAR",
    "PUNCTUATION",
    "PLANTS",
    "ANIMALS",
    "WEATHER",
    "MAGNETS",
    "LIGHT AND SHADOW",
    "SOUND",
    "THE HUMAN BODY",
    "ROCKS AND SOILS",
    "MAPS",
    "RIVERS",
    "OUR TOWN",
    "THE ROMANS",
    "DRAWING",
    "PAINTING",
    "SINGING",
    "RHYTHM",
    "GYMNASTICS",
    "TEAM GAMES",
};
constexpr const char* kLetterGrades[] = {"A+", "A", "A-", "B+", "B", "B-", "C+", "C", "D", "F"};

// Writes the 9,999 sheets: half the lessons graded with letters, half with
// marks from 1 to 10, spread by a fixed sequence.
void WriteSheets(const fs::path& folder) {
  namespace f = sheet_fields;
  const RecordProgram& program = AssignmentProgram();
  std::string bytes;
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245 + 12345;
    return (seed >> 16) & 0x7fff;
  };
  for (int s = 0; s < kSheets; ++s) {
    RecordBuffer record(program.layout);
    record.SetField(f::kName, "STUDENT " + std::to_string(10000 + s));
    record.SetField(f::kClass, "CLASS " + std::to_string(1 + s / kClassSize));
    for (int lesson = 1; lesson <= f::kLessons; ++lesson) {
      record.SetField(f::Lesson(lesson), kLessons[lesson - 1]);
      record.SetField(f::Grade(lesson), lesson % 2 == 1 ? std::to_string(1 + next() % 10)
                                                        : kLetterGrades[next() % 10]);
    }
    bytes.append(record.bytes().begin(), record.bytes().end());
  }
  const fs::path file = folder / program.files.record_file;
  std::ofstream(file, std::ios::binary) << bytes;
  // The teacher's own, as the programs make it.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
}

constexpr int kTestClasses = 25;
constexpr int kTestsEach = 12;
constexpr double kMostCardSeconds = 1;

// Writes 9,900 test records: 25 classes of 33 students, each with 12 tests
// of a term, scored, graded and commented.
void WriteTests(const fs::path& folder) {
  namespace f = test_fields;
  const RecordProgram& program = TestProgram();
  std::string bytes;
  std::uint32_t seed = 54321;
  const auto next = [&seed] {
    seed = seed * 1103515245 + 12345;
    return (seed >> 16) & 0x7fff;
  };
  for (int c = 0; c < kTestClasses; ++c) {
    for (int s = 0; s < kClassSize; ++s) {
      for (int t = 0; t < kTestsEach; ++t) {
        RecordBuffer record(program.layout);
        for (int field = f::kName; field <= f::kComments; ++field) {
          record.SetField(field, "");  // blanks, as the programs store an empty field
        }
        record.SetField(f::kName, "STUDENT " + std::to_string(10000 + c * kClassSize + s));
        record.SetField(f::kClass, "CLASS " + std::to_string(1 + c));
        record.SetField(f::kDate,
                        std::to_string(10 + t % 18) + "/0" + std::to_string(1 + t / 6) + "/2027");
        record.SetField(f::kSubject, kLessons[t % 4]);
        record.SetField(f::kWritten + t % 4, "X");
        record.SetField(f::kScore, std::to_string(40 + next() % 61));
        record.SetField(f::kGrade, "5TH");
        for (int g = f::kAttentiveness; g <= f::kAttitude; ++g) {
          record.SetField(g, kLetterGrades[next() % 10]);
        }
        record.SetField(f::kComments, "WORKED WELL WITH THE GROUP");
        bytes.append(record.bytes().begin(), record.bytes().end());
      }
    }
  }
  const fs::path file = folder / program.files.record_file;
  std::ofstream(file, std::ios::binary) << bytes;
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
}

struct Run {
  double nanoseconds;
  double peak_bytes;
};

// Runs klasdata with `args` in `folder`, its output thrown away.
Run RunKlasdata(const fs::path& folder, const std::vector<std::string>& args) {
  const std::string program = (fs::path(KLAS_PACKAGE_DIR) / "klasdata").string();
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::dup2(null, 1) < 0 || ::chdir(folder.c_str()) != 0) {
      ::_exit(127);
    }
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child) {
    throw std::runtime_error("cannot run " + program);
  }
  const double nanoseconds =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("klasdata " + args.front() + " failed");
  }
  return {nanoseconds, static_cast<double>(usage.ru_maxrss) * 1024};
}

double Median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2),
                   values.end());
  return values[values.size() / 2];
}

}  // namespace
}  // namespace klas::bench

int main(int argc, char** argv) {
  using namespace klas::bench;
  const bool short_pass = argc > 1 && std::strcmp(argv[1], "--short") == 0;
  try {
    TempFolder folder("klas-bench-report");
    WriteSheets(folder.path());
    const int rounds = short_pass ? 1 : 5;
    std::vector<double> report_times, check_times;
    double report_peak = 0, check_peak = 0;
    for (int round = 0; round < rounds; ++round) {
      const Run check = RunKlasdata(folder.path(), {"check", "ASSIGN.REC"});
      const Run report = RunKlasdata(folder.path(), {"report", "ASSIGN.REC", "-o", "report.pdf"});
      check_times.push_back(check.nanoseconds);
      report_times.push_back(report.nanoseconds);
      check_peak = std::max(check_peak, check.peak_bytes);
      report_peak = std::max(report_peak, report.peak_bytes);
    }
    // The report made what it should: a PDF of every class.
    std::ifstream pdf(folder.path() / "report.pdf", std::ios::binary);
    std::string start(5, '\0');
    if (!pdf.read(start.data(), 5) || start != "%PDF-") {
      throw std::runtime_error("the report is not a PDF");
    }
    const double report_time = Median(report_times), check_time = Median(check_times);
    PrintRow({"klasdata report of 9,999 sheets, all classes, as PDF", TimeText(report_time),
              TimeText(check_time) + " (klasdata check)", report_time / check_time, "< 2 s",
              report_time < kMostSeconds * 1e9});
    const auto mebibytes = [](double bytes) {
      return klas::bench::NumberText(bytes / (1024 * 1024), 1) + " MiB";
    };
    PrintRow({"  its largest resident size", mebibytes(report_peak),
              mebibytes(check_peak) + " (klasdata check)", report_peak / check_peak, "< 64 MiB",
              report_peak < kMostBytes});

    WriteTests(folder.path());
    std::vector<double> card_times, tests_check_times;
    for (int round = 0; round < rounds; ++round) {
      tests_check_times.push_back(RunKlasdata(folder.path(), {"check", "TESTS.REC"}).nanoseconds);
      card_times.push_back(RunKlasdata(folder.path(), {"report", "TESTS.REC", "--cards", "--class",
                                                       "CLASS 7", "-o", "cards.pdf"})
                               .nanoseconds);
    }
    const double card_time = Median(card_times), tests_check_time = Median(tests_check_times);
    PrintRow({"klasdata report --cards of a class of 33, out of 9,900 test records",
              TimeText(card_time), TimeText(tests_check_time) + " (klasdata check)",
              card_time / tests_check_time, "< 1 s", card_time < kMostCardSeconds * 1e9});
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "klas_bench_report: %s\n", failure.what());
    return 1;
  }
  return 0;
}
