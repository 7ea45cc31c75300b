// The real klasdata on the files a careless or hostile folder holds: an
// export never written through a planted name, inputs that would take all
// memory or never end, an import killed and run again, and the round trip
// through a real spreadsheet (LibreOffice Calc, headless).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string_view>
#include <tuple>

#include "exchange/csv.h"
#include "store/undo_file.h"
#include "tests/assign/sheet.h"
#include "tests/e2e/package_folder.h"
#include "tests/e2e/tool_run.h"
#include "tests/support/file_mode.h"
#include "text/cp437.h"

namespace klas::e2e {
namespace {

using testing::Pad;
using testing::Sheet;

// Runs the packaged klasdata as a separate process on files built byte by byte, then judges it by
// its exit status, its messages, its peak memory and the bytes and names left on disk. The
// KlasdataFiles fixture keeps two folders: the tool works in one, and large inputs go in a scratch
// folder, so a listing of the first shows what a run added. Helpers build CSV rows and sparse
// files, and a run's address space can be capped to force allocation failures. Spreadsheet extends
// the fixture with a conversion through LibreOffice, whose result is imported again and compared
// with the direct export.
constexpr std::uint64_t kMiB = 1024 * 1024;

// AddressSanitizer reserves far more address space than any limit here
// allows, and its programs take more memory: under it the limits and the
// figures of memory are left out.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The address space a run gets: `limit`, or none under the sanitizers.
std::uint64_t AddressSpace(std::uint64_t limit) {
  // Zero stands for no limit, as in the default argument of Klasdata().
  return kSanitized ? 0 : limit;
}

// Expects a peak memory below `most_kib`, where it means something: not
// under the sanitizers, and once the run lasted long enough to be seen.
void ExpectPeakBelow(const ToolRun& run, long most_kib, const std::string& what) {
  // A run too short to be sampled reports a peak of 0 and passes here; ExpectSeenPeakBelow is the
  // one that insists on a figure.
  if (!kSanitized) {
    EXPECT_LT(run.peak_kib, most_kib) << "KiB at most, " << what;
  }
}

// The same for a run that takes long enough to be seen.
void ExpectSeenPeakBelow(const ToolRun& run, long most_kib, const std::string& what) {
  if (!kSanitized) {
    EXPECT_GT(run.peak_kib, 0) << "the run was not seen: " << what;
  }
  ExpectPeakBelow(run, most_kib, what);
}

class KlasdataFiles : public PackageFolder {
 protected:
  void SetUp() override {
    PackageFolder::SetUp();
    std::string name = (fs::temp_directory_path() / "klas-scratch-XXXXXX").string();
    // mkdtemp overwrites the six X's in the string's own buffer, so `name` holds the real path
    // only after this call succeeds.
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    scratch_ = name;
  }
  void TearDown() override {
    fs::remove_all(scratch_);
    PackageFolder::TearDown();
  }

  ToolRun Klasdata(const std::vector<std::string>& args, std::uint64_t address_space = 0,
                   const std::string& input = "/dev/null", std::vector<gid_t> groups = {}) {
    ToolOptions options;
    options.groups = std::move(groups);
    options.folder = folder_;
    options.scratch = scratch_;
    options.input = input;
    options.address_space = address_space;
    options.limit = std::chrono::seconds(30);
    return RunTool((kPackage / "klasdata").string(), args, options);
  }

  // The names in the working folder.
  std::set<std::string> Entries() const {
    // Names only, one level deep: a changed file goes unnoticed here, but an extra scratch file or
    // a dangling link shows up.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // Replaces the whole of ASSIGN.REC with the sheets laid end to end, so the first sheet is record
  // 1, the second record 2. The temporary stream closes at the end of its statement, so the bytes
  // are in the file before any tool runs.
  void Store(const std::vector<Sheet>& sheets) {
    std::string bytes;
    for (const Sheet& sheet : sheets) {
      bytes += sheet.Bytes();
    }
    std::ofstream(folder_ / "ASSIGN.REC", std::ios::binary) << bytes;
  }

  // Where a run goes on under strace: LeakSanitizer cannot look for leaks in
  // a traced program, and would end it instead.
  ToolOptions Traced() const {
    ToolOptions options;
    options.folder = folder_;
    options.scratch = scratch_;
    options.environment["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=1";
    return options;
  }

  // For each of `calls` (system calls' names) that klasdata run with `args`
  // makes once it has opened ASSIGN.REC, counted from 1: the first and the
  // last of them, from one run traced by strace. `there`: with a file under
  // `out` before the run.
  std::map<std::string, std::pair<int, int>> CallsOnTheFiles(const std::vector<std::string>& args,
                                                             const std::vector<std::string>& calls,
                                                             bool there, const std::string& out) {
    fs::remove(folder_ / out);
    if (there) {
      std::ofstream(folder_ / out) << "old";
    }
    const fs::path log = scratch_ / "calls.log";
    std::string traced_calls = "openat";
    for (const std::string& call : calls) {
      traced_calls += "," + call;
    }
    std::vector<std::string> traced = {
        "-f", "-o", log.string(), "-e", "trace=" + traced_calls, (kPackage / "klasdata").string()};
    traced.insert(traced.end(), args.begin(), args.end());
    EXPECT_EQ(RunTool("strace", traced, Traced()).status, 0);
    std::map<std::string, int> seen, first;
    std::ifstream lines(log);
    bool reached = false;
    for (std::string line; std::getline(lines, line);) {
      for (const std::string& call : calls) {
        const std::size_t at = line.find(call + "(");
        if (at != std::string::npos && (at == 0 || line[at - 1] == ' ')) {
          ++seen[call];
        }
      }
      if (!reached && line.find("\"ASSIGN.REC\"") != std::string::npos) {
        reached = true;
        for (const std::string& call : calls) {
          first[call] = seen[call] + 1;
        }
      }
    }
    std::map<std::string, std::pair<int, int>> span;
    for (const std::string& call : calls) {
      span[call] = {reached ? first[call] : seen[call] + 1, seen[call]};
    }
    return span;
  }

  fs::path scratch_;
};

const Sheet kAnna{"ANNA", "4B", {{"FRACTIONS", "A+"}}};

// Every command gives one answer to "what happens to this undo file?", the
// one the programs act on: an undo file that is a link, or one that names a
// record no change of the file could have been writing, is left alone by
// the check, the export and the report alike, and the records are not
// touched.
TEST_F(KlasdataFiles, EveryCommandTellsOfAnUndoFileLeftAloneAsTheProgramsTreatIt) {
  const std::string anna = kAnna.Bytes();
  const std::vector<std::uint8_t> kept(anna.size(), 'F');
  const auto encoded = [&](std::int32_t number) {
    const std::vector<std::uint8_t> undo = EncodeUndo(number, kept);
    return std::string(undo.begin(), undo.end());
  };
  const struct {
    const char* what;
    std::string why;
    void (*plant)(const fs::path& undo, const fs::path& elsewhere, const std::string& bytes);
    std::int32_t number;
  } cases[] = {
      {"a link", "it is a link to another file",
       [](const fs::path& undo, const fs::path& elsewhere, const std::string& bytes) {
         std::ofstream(elsewhere, std::ios::binary) << bytes;
         fs::create_symlink(elsewhere, undo);
       },
       1},
      {"naming record 5000", "it names record 5000",
       [](const fs::path& undo, const fs::path&, const std::string& bytes) {
         std::ofstream(undo, std::ios::binary) << bytes;
       },
       5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(folder_ / "ASSIGN.UND");
    Store({kAnna});
    c.plant(folder_ / "ASSIGN.UND", scratch_ / "elsewhere", encoded(c.number));
    const std::string notice = "klasdata: ASSIGN.UND left alone, not put back: " + c.why + ".\n";

    const ToolRun checked = Klasdata({"check", "ASSIGN.REC"});
    EXPECT_EQ(checked.status, 1) << checked.out << checked.err;
    EXPECT_NE(checked.out.find("ASSIGN.UND is there, but no change of ASSIGN.REC could have left "
                               "it (" +
                               c.why + ")"),
              std::string::npos)
        << checked.out;
    const ToolRun exported = Klasdata({"export", "ASSIGN.REC", "-o", "-"});
    EXPECT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(exported.err, notice);
    EXPECT_NE(exported.out.find("ANNA"), std::string::npos) << exported.out;
    const ToolRun reported = Klasdata({"report", "ASSIGN.REC", "--text"});
    EXPECT_EQ(reported.status, 0) << reported.err;
    EXPECT_EQ(reported.err, notice);
    EXPECT_NE(reported.out.find("ANNA"), std::string::npos) << reported.out;

    EXPECT_EQ(Slurp(folder_ / "ASSIGN.REC"), anna) << "nothing was put back";
    EXPECT_TRUE(fs::exists(fs::symlink_status(folder_ / "ASSIGN.UND")));
  }
}

// An export or a report killed as it enters each call that makes, writes,
// syncs, names or takes away a file, in turn (through strace), leaves the
// folder as it was or with the whole new file: its file has no name until it
// is whole. Only a kill between naming it and renaming it over a file that
// was there leaves one more file, under a fresh name, which check names.
TEST_F(KlasdataFiles, AnExportOrReportKilledAtAnyStepLeavesNothingBehind) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is not installed";
  }
  // Every call an export makes on its files; of the report's, those on the
  // file it writes (its fonts and libraries make hundreds of others).
  const std::vector<std::string> every = {"openat", "fchmod",   "write",     "fsync", "fdatasync",
                                          "linkat", "renameat", "renameat2", "close", "unlinkat"};
  const std::vector<std::string> naming = {"fchmod",   "fsync",     "fdatasync", "linkat",
                                           "renameat", "renameat2", "unlinkat"};
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* out;
    const std::vector<std::string>& calls;
  } commands[] = {
      {"an export", {"export", "ASSIGN.REC", "-o", "sheets.csv"}, "sheets.csv", every},
      {"a report", {"report", "ASSIGN.REC", "-o", "class.pdf"}, "class.pdf", naming},
  };
  // A whole file: the export's as it always is, a PDF from its head to its
  // end (it carries the time it was made).
  const auto is_whole = [](const std::string& now, const std::string& whole) {
    return now == whole || (whole.starts_with("%PDF-") && now.starts_with("%PDF-") &&
                            now.ends_with("%%EOF\n") && now.size() > 1000);
  };
  Store({kAnna, {"BERT", "4B", {{"READING", "B"}}}});
  for (const auto& command : commands) {
    for (const bool there : {false, true}) {
      SCOPED_TRACE(std::string(command.what) + (there ? " over a file" : " to a new name"));
      fs::remove(folder_ / command.out);
      ASSERT_EQ(Klasdata(command.args).status, 0);
      const std::string whole = Slurp(folder_ / command.out);
      int kills = 0;
      // The calls the loader and the libraries make before the command
      // reaches its files are passed over: counted in a run traced alone.
      const auto spans = CallsOnTheFiles(command.args, command.calls, there, command.out);
      for (const std::string& call : command.calls) {
        const auto [first, last] = spans.at(call);
        if (first > last) {
          continue;  // it makes no such call on its files
        }
        // Each of them struck in turn; the counting run has shown the command
        // whole past the last.
        for (int count = first; count <= last; ++count) {
          fs::remove(folder_ / command.out);
          if (there) {
            std::ofstream(folder_ / command.out) << "old";
          }
          const std::set<std::string> before = Entries();
          std::vector<std::string> args = {
              "-f",
              "-o",
              "/dev/null",
              "-e",
              std::string("trace=") + call,
              "-e",
              std::string("inject=") + call + ":signal=SIGKILL:when=" + std::to_string(count),
              (kPackage / "klasdata").string()};
          args.insert(args.end(), command.args.begin(), command.args.end());
          const ToolRun run = RunTool("strace", args, Traced());
          if (run.status == 0) {
            EXPECT_TRUE(is_whole(Slurp(folder_ / command.out), whole));
            break;  // done before this call came
          }
          ++kills;
          const std::string at = call + " " + std::to_string(count);
          std::set<std::string> expected = before;
          std::set<std::string> names = Entries();
          for (const auto& name : Entries()) {
            if (name.starts_with("." + std::string(command.out) + ".") && name.ends_with(".part")) {
              EXPECT_TRUE(there && call.starts_with("renameat"))
                  << "killed at " << at << " leaves " << name;
              const ToolRun checked = Klasdata({"check", "ASSIGN.REC"});
              EXPECT_NE(checked.out.find(name + " is what a program cut short left"),
                        std::string::npos)
                  << checked.out;
              names.erase(name);
              fs::remove(folder_ / name);
            }
          }
          if (fs::exists(folder_ / command.out)) {
            const std::string now = Slurp(folder_ / command.out);
            EXPECT_TRUE(is_whole(now, whole) || (there && now == "old")) << "killed at " << at;
            expected.insert(command.out);
          }
          EXPECT_EQ(names, expected) << "killed at " << at;
          if (HasFailure()) {
            return;
          }
        }
      }
      std::cout << command.what << (there ? " over a file" : " to a new name") << ": killed at "
                << kills << " calls\n";
      EXPECT_GE(kills, 4) << "the command was hardly struck";
    }
  }
}

// One way to occupy the output name before an export. The lambdas capture nothing, which lets them
// convert to this plain function pointer.
struct Planted {
  std::string what;
  // Plants the output name `out`, aiming at `victim` (a file holding
  // "precious") or at `absent` (no file).
  void (*plant)(const fs::path& out, const fs::path& victim, const fs::path& absent);
};

TEST_F(KlasdataFiles, AnExportReplacesWhatIsPlantedUnderItsNameAndWritesNothingElse) {
  Store({kAnna});
  const std::vector<Planted> planted{
      {"a link to a file", [](const fs::path& out, const fs::path& victim,
                              const fs::path&) { fs::create_symlink(victim, out); }},
      {"a dangling link", [](const fs::path& out, const fs::path&,
                             const fs::path& absent) { fs::create_symlink(absent, out); }},
      {"a hard link", [](const fs::path& out, const fs::path& victim,
                         const fs::path&) { fs::create_hard_link(victim, out); }},
      {"an old export",
       [](const fs::path& out, const fs::path&, const fs::path&) { std::ofstream(out) << "old"; }},
  };
  for (const bool xlsx : {false, true}) {
    for (const Planted& plant : planted) {
      SCOPED_TRACE(plant.what + (xlsx ? ", workbook" : ", CSV"));
      const std::string name = xlsx ? "sheets.xlsx" : "sheets.csv";
      const fs::path out = folder_ / name;
      const fs::path victim = folder_ / "victim";
      const fs::path absent = scratch_ / "absent";
      std::ofstream(victim) << "precious";
      const std::set<std::string> before = Entries();
      plant.plant(out, victim, absent);

      const ToolRun run = Klasdata({"export", "ASSIGN.REC", "-o", name});
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, "1 record of ASSIGN.REC written to " + name + ".\n");
      struct stat info {};
      ASSERT_EQ(::lstat(out.c_str(), &info), 0);
      EXPECT_TRUE(S_ISREG(info.st_mode));
      EXPECT_EQ(info.st_nlink, 1u);
      EXPECT_EQ(testing::ModeOf(info), testing::Mode(0600));
      const std::string written = Contents(name);
      EXPECT_TRUE(written.starts_with(xlsx ? "PK" : "\xEF\xBB\xBFRecord,")) << written;
      EXPECT_EQ(Contents("victim"), "precious");
      EXPECT_FALSE(fs::exists(absent));
      std::set<std::string> after = before;
      after.insert(name);
      EXPECT_EQ(Entries(), after) << "a scratch file left behind";
      fs::remove(out);
      fs::remove(victim);
    }
  }
}

TEST_F(KlasdataFiles, InASharedFolderAnExportIsTheGroupsToo) {
  Store({kAnna});
  // chgrp GROUP folder; chmod 2770 folder. As root the group is another
  // one than the tool's own, one of its supplementary groups, so that the
  // file can only have it from the folder.
  const gid_t group = ::geteuid() == 0 ? 100 : ::getegid();
  const std::vector<gid_t> groups =
      ::geteuid() == 0 ? std::vector<gid_t>{0, group} : std::vector<gid_t>{};
  ASSERT_EQ(::chown(folder_.c_str(), static_cast<uid_t>(-1), group), 0);
  ASSERT_EQ(::chmod(folder_.c_str(), 02770), 0);
  for (const std::string name : {"shared.csv", "shared.xlsx"}) {
    const ToolRun run = Klasdata({"export", "ASSIGN.REC", "-o", name}, 0, "/dev/null", groups);
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat info {};
    ASSERT_EQ(::lstat((folder_ / name).c_str(), &info), 0);
    EXPECT_EQ(testing::ModeOf(info), testing::Mode(0660)) << name;
    EXPECT_EQ(info.st_gid, group) << name;
  }
}

// Three names that cannot be written: a folder, a folder whose name asks for a workbook, and a
// file in a folder that does not exist.
TEST_F(KlasdataFiles, AnExportThatCannotTakeItsNameLeavesNothingBehind) {
  Store({kAnna});
  fs::create_directory(folder_ / "taken");
  const std::set<std::string> before = Entries();
  for (const std::string name : {"taken", "taken.xlsx", "missing/sheets.csv"}) {
    if (name == "taken.xlsx") {
      fs::create_directory(folder_ / name);
    }
    // Listed anew in each round, since taken.xlsx is created inside the loop and would not be in
    // `before`.
    const std::set<std::string> now = Entries();
    const ToolRun run = Klasdata({"export", "ASSIGN.REC", "-o", name});
    EXPECT_EQ(run.status, 2) << name;
    EXPECT_TRUE(run.err.starts_with("klasdata: Cannot write " + name + ": ")) << run.err;
    EXPECT_EQ(Entries(), now) << name;
  }
  EXPECT_TRUE(fs::is_empty(folder_ / "taken"));
  EXPECT_TRUE(before.count("taken"));
}

// An output never takes the place of a record program's own file, however
// its path names it: by its whole path, through the folder above, in small
// letters, as the other program's records, an undo file or history not yet
// made, or a second name of the record file elsewhere. Each is refused
// before anything is written, and every file stays as it was.
TEST_F(KlasdataFiles, AnOutputNamingARecordFileByAnyPathIsRefused) {
  Store({kAnna});
  std::ofstream(folder_ / "TESTS.REC", std::ios::binary) << std::string(275, 'T');
  fs::create_directory(folder_ / "elsewhere");
  const std::string whole = (folder_ / "ASSIGN.REC").string();
  const std::string above = "../" + folder_.filename().string() + "/ASSIGN.REC";
  const std::vector<std::vector<std::string>> commands = {
      {"export", "ASSIGN.REC", "-o", whole},
      {"export", "ASSIGN.REC", "-o", above},
      {"export", "ASSIGN.REC", "-o", "assign.rec"},
      {"export", "ASSIGN.REC", "-o", "TESTS.REC"},
      {"export", "ASSIGN.REC", "-o", "ASSIGN.UND"},
      {"export", "ASSIGN.REC", "-o", "elsewhere/TESTS.LOG"},
      {"export", "elsewhere/../ASSIGN.REC", "-o", "ASSIGN.LOG"},
      {"report", "ASSIGN.REC", "-o", whole},
      {"report", "ASSIGN.REC", "-o", "./TESTS.REC"},
  };
  std::map<std::string, std::string> before;
  for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
    if (entry.is_regular_file()) {
      before[entry.path().string()] = Slurp(entry.path());
    }
  }
  const auto refused = [&](const std::vector<std::string>& command) {
    const std::string& output = command.back();
    SCOPED_TRACE(command[0] + " " + command[1] + " -o " + output);
    const ToolRun run = Klasdata(command);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.starts_with("klasdata: Cannot write " + output + ": ")) << run.err;
    std::map<std::string, std::string> now;
    for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
      if (entry.is_regular_file()) {
        now[entry.path().string()] = Slurp(entry.path());
      }
    }
    EXPECT_EQ(now, before);
  };
  for (const std::vector<std::string>& command : commands) {
    refused(command);
  }
  // A second name of the record file, which only the export reads through.
  fs::create_hard_link(folder_ / "ASSIGN.REC", folder_ / "elsewhere" / "backup.csv");
  before[(folder_ / "elsewhere" / "backup.csv").string()] = before[whole];
  refused({"export", "ASSIGN.REC", "-o", "elsewhere/backup.csv"});
}

// Every field of a sheet filled to its width, for row `row`.
std::string FullRow(int row) {
  // The leading comma leaves the Record cell empty, so the row asks for a new record; a caller can
  // put a number in front to name an existing one. The widths add up to one stored record: 20 + 31
  // + 34 × (24 + 5) = 1037 bytes.
  std::string line = "," + Pad("N" + std::to_string(row), 20) + "," + std::string(31, 'C');
  for (int lesson = 1; lesson <= 34; ++lesson) {
    line += "," + std::string(24, 'L') + "," + std::string(5, 'G');
  }
  return line + "\r\n";
}

std::string SheetHeader() {
  // 3 + 34 × 2 = 71 columns, in the same order as the cells of FullRow; the two must be changed
  // together.
  std::string header = "Record,Student name,Class";
  for (int i = 1; i <= 34; ++i) {
    header += ",Name of lesson " + std::to_string(i) + ",Grade of lesson " + std::to_string(i);
  }
  return header + "\r\n";
}

// A sparse file of `size` bytes at `path`, holding `bytes` at `at`.
void Sparse(const fs::path& path, std::uint64_t size, std::uint64_t at = 0,
            const std::string& bytes = "") {
  // Returns nothing because the ASSERT macros need a void function. A failure here ends only this
  // helper, and the calling test goes on.
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  if (!bytes.empty()) {
    ASSERT_EQ(::pwrite(file, bytes.data(), bytes.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(bytes.size()));
  }
  // Done after the write, so that it stretches the file to its full size. The stretch never
  // written reads as zeros and takes no disk blocks where the file system supports holes.
  ASSERT_EQ(::ftruncate(file, static_cast<off_t>(size)), 0);
  ::close(file);
}

// Each input must be refused with status 2 and its own message, with the working folder unchanged.
// The inputs cover what has no end, what is too large, and what fits the size limit but holds too
// many rows or too long a cell.
TEST_F(KlasdataFiles, HostileInputsAreRefusedAtOnceInSmallMemory) {
  const fs::path fifo = scratch_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Sparse(scratch_ / "two-gb.csv", 2048 * kMiB);
  Sparse(scratch_ / "ten-million.rec", 10'000'000ull * 275);
  {
    // Short rows to the last byte the tool accepts.
    std::string csv = "Student name\r\n";
    // A row here is at most 10 bytes, such as S1234567 with its line end. Stopping 16 bytes short
    // means the last row cannot pass 64 MiB, so the resize below only adds newlines and never cuts
    // a row.
    for (int row = 1; csv.size() < 64 * kMiB - 16; ++row) {
      csv += "S" + std::to_string(row) + "\r\n";
    }
    csv.resize(64 * kMiB, '\n');
    std::ofstream(scratch_ / "short-rows.csv", std::ios::binary) << csv;
  }
  {
    // One cell as large as the tool accepts.
    std::ofstream(scratch_ / "one-cell.csv", std::ios::binary)
        << "Student name\r\n\"" + std::string(64 * kMiB - 18, 'x') + "\"\r\n";
  }
  // `told` is a part of the expected message, searched for anywhere in the error output.
  struct Input {
    std::string what, path, told;
  };
  // The header is row 1, so 9999 records fill rows 2 to 10000 and row 10001 is the first one too
  // many.
  const std::vector<Input> inputs{
      {"/dev/zero", "/dev/zero", "Cannot read /dev/zero: it is not a regular file"},
      {"a FIFO", fifo.string(), "it is not a regular file"},
      {"a 2 GB sparse file", (scratch_ / "two-gb.csv").string(), "it is larger than 64 MiB"},
      {"a 10-million-record file", (scratch_ / "ten-million.rec").string(),
       "it is larger than 64 MiB"},
      {"64 MiB of short rows", (scratch_ / "short-rows.csv").string(),
       "row 10001: the CSV holds more than 9999 rows of records, and a record file holds no "
       "more"},
      {"one cell of 64 MiB", (scratch_ / "one-cell.csv").string(),
       "row 2: a cell longer than 64 KiB"},
      {"/dev/zero on standard input", "-", "row 1: a cell longer than 64 KiB"},
  };
  const std::set<std::string> before = Entries();
  for (const Input& input : inputs) {
    SCOPED_TRACE(input.what);
    // The path "-" makes the tool read standard input, which is then the endless /dev/zero; the
    // other inputs get an empty one.
    const ToolRun run = Klasdata({"import", input.path, "ASSIGN.REC"}, AddressSpace(256 * kMiB),
                                 input.path == "-" ? "/dev/zero" : "/dev/null");
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_TRUE(run.err.starts_with("klasdata: ")) << run.err;
    EXPECT_NE(run.err.find(input.told), std::string::npos) << run.err;
    EXPECT_EQ(Entries(), before);
    // The plain check, not the one that demands a sample: a refusal may be over before its memory
    // is seen.
    ExpectPeakBelow(run, 64 * 1024, "");
  }
}

// Raises the address space 2 MiB at a time until the import succeeds. Every run that starts but
// fails must say it ran out of memory and leave only empty records or records that belong to their
// row.
TEST_F(KlasdataFiles, AFailedAllocationIsAMessageAndLeavesEveryRecordWhole) {
  if (kSanitized) {
    GTEST_SKIP() << "the sanitizers need more address space than this test gives";
  }
  std::string csv = SheetHeader();
  for (int row = 1; row <= 9999; ++row) {
    csv += FullRow(row);
  }
  const fs::path input = scratch_ / "full.csv";
  std::ofstream(input, std::ios::binary) << csv;
  // From too little to start the program up to enough for the import.
  int out_of_memory = 0;
  for (std::uint64_t limit = 8 * kMiB; limit <= 40 * kMiB; limit += 2 * kMiB) {
    SCOPED_TRACE(std::to_string(limit / kMiB) + " MiB of address space");
    // Each limit starts without a record file, so what is found afterwards was stored by this run
    // alone.
    fs::remove(folder_ / "ASSIGN.REC");
    const ToolRun run = Klasdata({"import", input.string(), "ASSIGN.REC"}, limit);
    if (run.status == 127) {
      continue;  // too little to load its libraries
    }
    if (run.status == 0) {
      // 9999 × 1037 = 10,368,963 bytes: every row stored, with no gap and no part of a record.
      EXPECT_EQ(fs::file_size(folder_ / "ASSIGN.REC"), 9999u * 1037u);
      break;
    }
    ++out_of_memory;
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "klasdata: out of memory; stopped with every record whole.\n");
    const std::string file = fs::exists(folder_ / "ASSIGN.REC") ? Contents("ASSIGN.REC") : "";
    // Steps record by record. Four zero bytes at the start mark an empty record; otherwise the
    // name must fit the position: at offset 2074, record 2074 / 1037 + 1 = 3 must be N3.
    for (std::size_t at = 0; at + 4 <= file.size(); at += 1037) {
      EXPECT_TRUE(file.substr(at, 4) == std::string(4, '\0') ||
                  file.substr(at, 20) == Pad("N" + std::to_string(at / 1037 + 1), 20))
          << "record " << at / 1037 + 1;
    }
  }
  // Without this the test could pass having met only limits too low to start the program and one
  // high enough to finish.
  EXPECT_GT(out_of_memory, 0);
  // An export that runs out of memory leaves no file behind.
  Store({kAnna});
  const std::set<std::string> before = Entries();
  // Only runs that end with status 2 are examined; too little memory to start, or enough to
  // finish, says nothing about cleaning up.
  for (std::uint64_t limit = 8 * kMiB; limit <= 16 * kMiB; limit += kMiB) {
    const ToolRun run = Klasdata({"export", "ASSIGN.REC", "-o", "out.xlsx"}, limit);
    if (run.status == 2) {
      EXPECT_EQ(Entries(), before);
    }
  }
}

// A report of a file whose apparent size is 200 GiB (a member's truncate,
// no disk space used) with a few records in it walks past its holes unread:
// it is made in small memory and soon.
TEST_F(KlasdataFiles, AReportOfAHugeSparseFileTakesLittleMemoryAndTime) {
  const std::string anna = kAnna.Bytes();
  Sparse(folder_ / "ASSIGN.REC", 200ull << 30, 5000ull * anna.size(), anna);
  const auto started = std::chrono::steady_clock::now();
  const ToolRun run =
      Klasdata({"report", "ASSIGN.REC", "-o", "report.pdf"}, AddressSpace(512 * kMiB));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(folder_ / "report.pdf"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ExpectPeakBelow(run, 96 * 1024, "the report of a 200 GiB sparse file");
}

// However little address space a report is given, it ends with the
// out-of-memory message and exit status 2, never ended by a signal from
// the fonts' or drawing's libraries (once there is enough to load them at
// all); with enough it makes the report.
TEST_F(KlasdataFiles, AReportShortOfMemoryEndsWithItsMessageNeverASignal) {
  if (kSanitized) {
    GTEST_SKIP() << "the sanitizers need more address space than this test gives";
  }
  Store({kAnna});
  int out_of_memory = 0;
  bool made = false;
  for (std::uint64_t limit = 16 * kMiB; limit <= 256 * kMiB && !made; limit += 8 * kMiB) {
    SCOPED_TRACE(std::to_string(limit / kMiB) + " MiB of address space");
    const ToolRun run = Klasdata({"report", "ASSIGN.REC", "-o", "report.pdf"}, limit);
    if (run.status == 127) {
      continue;  // too little to load its libraries
    }
    ASSERT_NE(run.status, -1) << "ended by a signal: " << run.err;
    if (run.status == 0) {
      made = true;
      break;
    }
    ++out_of_memory;
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "klasdata: out of memory; stopped with every record whole.\n");
    EXPECT_FALSE(fs::exists(folder_ / "report.pdf"));
  }
  EXPECT_GT(out_of_memory, 0);
  EXPECT_TRUE(made);
}

// Fills only the first and last of ten million records. Both must be exported under their own
// numbers, which shows that empty records are passed over but still counted, in far less memory
// than the file's 2.75 GB.
TEST_F(KlasdataFiles, ATenMillionRecordFileIsExportedAndCheckedInBoundedMemory) {
  const std::string carlos = Pad("CARLOS", 275);
  const std::string dora = Pad("DORA", 275);
  Sparse(folder_ / "TESTS.REC", 10'000'000ull * 275, 0, carlos);
  {
    // Opened without O_TRUNC, which would throw away the first record and the length. The last
    // record starts at 9,999,999 × 275 = 2,749,999,725 and ends exactly at the end of the file.
    const int file = ::open((folder_ / "TESTS.REC").c_str(), O_WRONLY);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::pwrite(file, dora.data(), dora.size(), static_cast<off_t>(9'999'999ull * 275)),
              275);
    ::close(file);
  }
  // Set up by hand rather than through Klasdata(), because reading the whole file is given 50
  // seconds instead of 30.
  ToolOptions options;
  options.folder = folder_;
  options.scratch = scratch_;
  options.address_space = AddressSpace(256 * kMiB);
  options.limit = std::chrono::seconds(50);
  const ToolRun run =
      RunTool((kPackage / "klasdata").string(), {"export", "TESTS.REC", "-o", "all.csv"}, options);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "2 records of TESTS.REC written to all.csv.\n");
  const std::string csv = Contents("all.csv");
  EXPECT_NE(csv.find("\r\n1,CARLOS,"), std::string::npos);
  EXPECT_NE(csv.find("\r\n10000000,DORA,"), std::string::npos);
  ExpectSeenPeakBelow(run, 64 * 1024, "");
  std::cout << "export of a 10-million-record file: " << run.peak_kib << " KiB at most\n";

  const ToolRun checked =
      RunTool((kPackage / "klasdata").string(), {"check", "TESTS.REC"}, options);
  // The check finishes but reports a problem: the record far past 9999.
  EXPECT_EQ(checked.status, 1) << checked.err;
  EXPECT_NE(checked.out.find("Record 10000000 lies past record 9999"), std::string::npos)
      << checked.out;
  ExpectSeenPeakBelow(checked, 64 * 1024, "checking a 10-million-record file");
}

// Measures the largest import in four ways: planned, stored, planned as changes to every record,
// and as one very wide row.
TEST_F(KlasdataFiles, ImportingTheMostRowsTakesLittleMemory) {
  std::string csv = SheetHeader();
  for (int row = 1; row <= 9999; ++row) {
    csv += FullRow(row);
  }
  std::ofstream(scratch_ / "full.csv", std::ios::binary) << csv;
  ToolRun run = Klasdata({"import", "--dry-run", (scratch_ / "full.csv").string(), "ASSIGN.REC"},
                         AddressSpace(256 * kMiB));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("ASSIGN.REC: 9999 records would be added (1 to 9999)"));
  ExpectSeenPeakBelow(run, 32 * 1024, "on a dry run of 9,999 rows");
  // Kept because `run` is used again for the real import, and both figures are printed together.
  const long dry = run.peak_kib;
  run = Klasdata({"import", (scratch_ / "full.csv").string(), "ASSIGN.REC"},
                 AddressSpace(256 * kMiB));
  ASSERT_EQ(run.status, 0) << run.err;
  // The numbers start at 1 again, so the dry run before it stored nothing.
  EXPECT_EQ(run.out, "ASSIGN.REC: 9999 records added (1 to 9999).\n");
  EXPECT_EQ(fs::file_size(folder_ / "ASSIGN.REC"), 9999u * 1037u);
  ExpectSeenPeakBelow(run, 32 * 1024, "importing 9,999 rows");
  std::cout << "import of 9,999 full rows: " << run.peak_kib << " KiB at most (dry run " << dry
            << " KiB)\n";

  // Every record changed in place: the plan holds old and new bytes.
  std::string changed = SheetHeader();
  for (int row = 1; row <= 9999; ++row) {
    std::string line = FullRow(row);
    // The name holds no C, so the first run of 31 C's is the Class cell. The number put in front
    // fills the empty Record cell, and each row then changes exactly one field of the record it
    // names.
    line.replace(line.find(std::string(31, 'C')), 31, std::string(31, 'D'));
    changed += std::to_string(row) + line;
  }
  std::ofstream(scratch_ / "changed.csv", std::ios::binary) << changed;
  run = Klasdata(
      {"import", "--replace", "--dry-run", (scratch_ / "changed.csv").string(), "ASSIGN.REC"},
      AddressSpace(256 * kMiB));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(
      run.out.starts_with("ASSIGN.REC: 9999 records would be changed in place (1 to "
                          "9999); nothing was written (a dry run).\n  row 2, Class (C): "))
      << run.out.substr(0, 300);
  // One change in each of 9999 records with 500 of them listed leaves 9499.
  EXPECT_NE(run.out.find("\n  and 9499 more.\n"), std::string::npos);
  ExpectSeenPeakBelow(run, 64 * 1024, "planning 9,999 changes");
  std::cout << "a dry run of 9,999 changes: " << run.peak_kib << " KiB at most\n";

  // A row of 64 MiB of empty cells.
  fs::remove(folder_ / "ASSIGN.REC");
  // 14 bytes of header line, the X, the commas and the line end come to 3 bytes under 64 MiB, so
  // the size limit lets it in. The peak must stay below 64 MiB, which leaves no room to hold the
  // row whole.
  std::ofstream(scratch_ / "wide.csv", std::ios::binary)
      << "Student name\r\nX" + std::string(64 * kMiB - 20, ',') + "\r\n";
  run = Klasdata({"import", "--dry-run", (scratch_ / "wide.csv").string(), "ASSIGN.REC"},
                 AddressSpace(256 * kMiB));
  EXPECT_EQ(run.status, 0) << run.err;
  ExpectPeakBelow(run, 64 * 1024, "on a row of 64 MiB");
}

// Runs the Python `script` with `args` in Debian's Python, whose modules
// python3-openpyxl adds to; false when it, or a module the script imports,
// is not installed.
bool RunPython(const fs::path& scratch, const std::string& script,
               const std::vector<std::string>& args, std::string& trouble) {
  std::vector<std::string> all{"-c", script};
  all.insert(all.end(), args.begin(), args.end());
  ToolOptions options;
  options.folder = scratch;
  options.scratch = scratch;
  options.limit = std::chrono::seconds(30);
  const ToolRun run = RunTool("/usr/bin/python3", all, options);
  trouble = run.status == 0 ? "" : run.err;
  return run.status == 0;
}

// A workbook of one sheet whose rows are put together as text, zipped by
// Python's zipfile: the head, then `rows` rows made by `row` (a Python
// expression of n), then the tail.
constexpr char kWorkbookByZipfile[] = R"(
import sys, zipfile
out, head, row, first, last, tail = sys.argv[1:7]
main = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'
rel = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('[Content_Types].xml', '<Types/>')
    z.writestr('xl/workbook.xml', '<workbook xmlns="%s" xmlns:r="%s"><sheets>'
               '<sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>' % (main, rel))
    z.writestr('xl/_rels/workbook.xml.rels', '<Relationships xmlns="http://schemas.'
               'openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" '
               'Type="x/worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
    with z.open('xl/worksheets/sheet1.xml', 'w', force_zip64=True) as f:
        f.write(('<worksheet xmlns="%s"><sheetData>' % main + head).encode())
        for n in range(int(first), int(last) + 1):
            f.write(eval(row).encode())
        f.write((tail + '</sheetData></worksheet>').encode())
)";

TEST_F(KlasdataFiles, AWorkbookBombAndASheetOfTooManyRowsAreRefusedInSmallMemory) {
  const std::string header =
      "<row r=\"1\"><c t=\"inlineStr\"><is><t>Student name</t></is></c></row>";
  const std::string named =
      "'<row r=\"%d\"><c t=\"inlineStr\"><is><t>S%d</t></is></c></row>' % (n, n)";
  std::string trouble;
  // 320 MiB of blanks between two rows, and 10,001 rows below the header.
  ASSERT_TRUE(RunPython(scratch_, kWorkbookByZipfile,
                        {"bomb.xlsx", header, "' ' * (1 << 20)", "1", "320", ""}, trouble))
      << trouble;
  ASSERT_TRUE(RunPython(scratch_, kWorkbookByZipfile,
                        {"rows.xlsx", header, named, "2", "10002", ""}, trouble))
      << trouble;
  EXPECT_LT(fs::file_size(scratch_ / "bomb.xlsx"), 1 * kMiB);
  const struct {
    std::string what, path, told;
  } inputs[] = {
      {"a bomb", "bomb.xlsx",
       "klasdata: the workbook cannot be read: its part xl/worksheets/sheet1.xml inflates past 256 "
       "MiB, far more than any sheet of records needs (a zip bomb?)\n"},
      {"10,001 rows", "rows.xlsx",
       "klasdata: row 10001: the sheet holds more than 9999 rows of records, and a record file "
       "holds no more\n"},
  };
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.what);
    const ToolRun run = Klasdata({"import", (scratch_ / input.path).string(), "ASSIGN.REC"},
                                 AddressSpace(256 * kMiB));
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.err, input.told + "Nothing was stored in ASSIGN.REC.\n");
    EXPECT_FALSE(fs::exists(folder_ / "ASSIGN.REC"));
    ExpectPeakBelow(run, 32 * 1024, input.what);
  }
}

// The export's workbook of 9,999 full rows read back in small memory.
TEST_F(KlasdataFiles, TheLargestWorkbookIsReadInSmallMemory) {
  std::string csv = SheetHeader();
  for (int row = 1; row <= 9999; ++row) {
    csv += FullRow(row);
  }
  std::ofstream(scratch_ / "full.csv", std::ios::binary) << csv;
  ToolRun run = Klasdata({"import", (scratch_ / "full.csv").string(), "ASSIGN.REC"});
  ASSERT_EQ(run.status, 0) << run.err;
  run = Klasdata({"export", "ASSIGN.REC", "-o", (scratch_ / "full.xlsx").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  run = Klasdata(
      {"import", "--replace", "--dry-run", (scratch_ / "full.xlsx").string(), "ASSIGN.REC"},
      AddressSpace(256 * kMiB));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "ASSIGN.REC: nothing to store; it is as it was.\n"
            "9999 records left as they were (1 to 9999): their rows hold nothing new.\n");
  ExpectSeenPeakBelow(run, 32 * 1024, "reading a workbook of 9,999 full rows");
  std::cout << "a workbook of 9,999 full rows (" << fs::file_size(scratch_ / "full.xlsx") / 1024
            << " KiB) read in " << run.peak_kib << " KiB at most\n";
}

// A workbook as Python's openpyxl writes it: shared strings, numbers, a
// boolean, a date.
TEST_F(KlasdataFiles, AWorkbookWrittenByOpenpyxlImports) {
  constexpr char kScript[] = R"(
import sys, datetime, openpyxl
book = openpyxl.Workbook()
sheet = book.active
sheet.append(['Student name', 'Class', 'Name of lesson 1', 'Grade of lesson 1',
              'Grade of lesson 2'])
sheet.append(['ANNA', '4B', 'FRACTIONS', 7, 8.5])
sheet.append(['BERT', '5C', None, True, '07'])
if sys.argv[2] == 'dated':
    sheet.append(['CARL', '5C', 'MAPS', datetime.date(2026, 3, 4)])
book.save(sys.argv[1])
)";
  std::string trouble;
  if (!RunPython(scratch_, kScript, {"plain.xlsx", "plain"}, trouble)) {
    GTEST_SKIP() << "openpyxl (Debian's python3-openpyxl) is not installed: " << trouble;
  }
  ASSERT_TRUE(RunPython(scratch_, kScript, {"dated.xlsx", "dated"}, trouble)) << trouble;
  ToolRun run = Klasdata({"import", (scratch_ / "dated.xlsx").string(), "ASSIGN.REC"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("  row 4, column D (Grade of lesson 1): \"2026-03-04\" is a date cell, "
                         "and the field holds text"),
            std::string::npos)
      << run.err;
  run = Klasdata({"import", (scratch_ / "plain.xlsx").string(), "ASSIGN.REC"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "ASSIGN.REC: 2 records added (1 and 2).\n");
  EXPECT_EQ(Contents("ASSIGN.REC"),
            (Sheet{"ANNA", "4B", {{"FRACTIONS", "7"}, {"", "8.5"}}}.Bytes() +
             Sheet{"BERT", "5C", {{"", "TRUE"}, {"", "07"}}}.Bytes()));
}

// Kills twelve imports at random moments and runs each again with the same input. The second run
// must add the rows still lacking without storing the earlier ones twice.
TEST_F(KlasdataFiles, AnImportKilledAndRunAgainStoresEveryRowOnce) {
  constexpr int kRows = 1000;
  std::string csv = "Student name,Class\r\n";
  for (int row = 1; row <= kRows; ++row) {
    csv += "ROW " + std::to_string(row) + ",9Z\r\n";
  }
  const fs::path input = scratch_ / "rows.csv";
  std::ofstream(input, std::ios::binary) << csv;
  // How long a whole import takes here, to kill the next ones inside it.
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Klasdata({"import", input.string(), "ASSIGN.REC"}).status, 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  // A fixed seed repeats the same series of draws, though where each kill lands still depends on
  // the machine's timing.
  std::mt19937 random(19);
  int killed = 0, part_way = 0;
  for (int attempt = 0; attempt < 12; ++attempt) {
    fs::remove(folder_ / "ASSIGN.REC");
    const std::string program = (kPackage / "klasdata").string();
    // Forked here because the test needs the process number to kill it while it runs; Klasdata()
    // returns only after the end. The child leaves through _exit if anything fails, so it never
    // runs the test program's own exit handlers.
    const pid_t child = ::fork();
    if (child == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      if (null < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0 || ::chdir(folder_.c_str()) != 0) {
        ::_exit(127);
      }
      ::execl(program.c_str(), program.c_str(), "import", input.c_str(), "ASSIGN.REC", nullptr);
      ::_exit(127);
    }
    // Once the record file is there, the import is storing or about to.
    const auto given = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Gives up after five seconds, so an import that never creates the file cannot hang the test.
    while (!fs::exists(folder_ / "ASSIGN.REC") && std::chrono::steady_clock::now() < given) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    // The wait is between nothing and half of a whole import, so kills fall early as well as late.
    // A child already finished stays unreaped until waitpid, so its number cannot have passed to
    // another process.
    std::this_thread::sleep_for(std::chrono::microseconds(
        std::uniform_int_distribution<long>(0, whole.count() / 2)(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // An import that ended before the signal has a normal exit status and is not counted.
    killed += WIFSIGNALED(status) ? 1 : 0;
    {
      const std::string file = Contents("ASSIGN.REC");
      int stored = 0;
      for (std::size_t at = 0; at + 4 <= file.size(); at += 1037) {
        stored += file.substr(at, 4) == std::string(4, '\0') ? 0 : 1;
      }
      // Only reported, not required: whether a kill lands between the first and last row is a
      // matter of timing.
      part_way += stored > 0 && stored < kRows ? 1 : 0;
    }
    const ToolRun again = Klasdata({"import", input.string(), "ASSIGN.REC"});
    ASSERT_EQ(again.status, 0) << again.err;
    const std::string file = Contents("ASSIGN.REC");
    // Exactly 1000 records' worth of bytes: no duplicate row and no empty slot left from the
    // killed run.
    ASSERT_EQ(file.size(), kRows * 1037u);
    // Holds whole records, not just names, and ignores their order. Each expected record found
    // once, in a file of exactly that many, leaves room for nothing else.
    std::multiset<std::string> names;
    for (std::size_t at = 0; at < file.size(); at += 1037) {
      names.insert(file.substr(at, 1037));
    }
    for (int row = 1; row <= kRows; ++row) {
      EXPECT_EQ(names.count(Sheet{"ROW " + std::to_string(row), "9Z", {}}.Bytes()), 1u) << row;
    }
  }
  // At least one of the twelve must really have been cut off, or the test has shown nothing about
  // recovery.
  EXPECT_GT(killed, 0);
  std::cout << killed << " imports killed (" << part_way
            << " with some of their rows stored) and run again: every row stored once\n";
}

// The sockets a soffice listens on, for a second soffice of the same profile
// to hand it its files: in /tmp (or /var/tmp where /tmp cannot be written),
// whatever TMPDIR says. The ones nothing is bound to any more, left by a
// soffice that ended before it could take its own away.
std::set<fs::path> DeadOfficePipes() {
  const std::string prefix = "OSL_PIPE_" + std::to_string(::getuid()) + "_SingleOfficeIPC_";
  std::set<fs::path> pipes;
  for (const char* folder : {"/tmp", "/var/tmp"}) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      if (entry.path().filename().string().starts_with(prefix) && entry.is_socket(error)) {
        pipes.insert(entry.path());
      }
    }
  }
  // A bound socket is listed with the path it was bound to.
  std::ifstream bound("/proc/net/unix");
  for (std::string line; std::getline(bound, line);) {
    const std::size_t path = line.find(" /");
    if (path != std::string::npos) {
      pipes.erase(line.substr(path + 1));
    }
  }
  return pipes;
}

// `path` as the file URL soffice's -env: settings take.
std::string FileUrl(const fs::path& path) {
  std::string url = "file://";
  for (const char c : path.string()) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || std::string_view("/-._~").find(c) != std::string_view::npos) {
      url += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
      url += escaped;
    }
  }
  return url;
}

// soffice's limit: a fresh profile on a busy machine takes long, and the
// test around the run has a minute.
constexpr std::chrono::seconds kSofficeLimit{45};

// Opens each of `inputs` (names in `folder`) as a spreadsheet and saves it
// as UTF-8 CSV (or as `to` says) under `folder`/saved (or `into`), all in
// one soffice run; a CSV is opened
// told it is UTF-8. All that soffice keeps stays in `folder`/soffice: its
// profile, the cache of shared packages it would otherwise make once for the
// whole machine, fontconfig's caches of the fonts it brings (which root
// would write among the machine's), dconf's files and its temporary ones.
// It runs with the ordinary umask, whatever the test's, so that nothing it
// makes is kept from others. Its socket is the one thing it makes outside,
// and it takes it away as it ends; a run cut short has it taken away here.
ToolRun SaveAsCsv(const fs::path& folder, const std::vector<std::string>& inputs,
                  const std::string& to = "csv:Text - txt - csv (StarCalc):44,34,76",
                  const std::string& into = "saved") {
  // What it saves is named by the input's stem, the same for any two inputs
  // of one stem.
  std::set<std::string> stems;
  for (const std::string& input : inputs) {
    stems.insert(fs::path(input).stem().string());
  }
  assert(!inputs.empty() && stems.size() == inputs.size());
  const fs::path own = folder / "soffice";
  for (const char* name : {"home", "tmp", "cache", "config", "data", "runtime"}) {
    fs::create_directories(own / name);
  }
  fs::permissions(own / "runtime", fs::perms::owner_all);
  // The machine's fonts and caches, with a cache of its own read first and
  // written to.
  std::ofstream(own / "fonts.conf")
      << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
         "<fontconfig>\n  <cachedir prefix=\"xdg\">fontconfig</cachedir>\n"
         "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n</fontconfig>\n";
  ToolOptions options;
  options.folder = folder;
  options.scratch = own;
  options.environment = {{"HOME", (own / "home").string()},
                         {"TMPDIR", (own / "tmp").string()},
                         {"XDG_CACHE_HOME", (own / "cache").string()},
                         {"XDG_CONFIG_HOME", (own / "config").string()},
                         {"XDG_DATA_HOME", (own / "data").string()},
                         {"XDG_RUNTIME_DIR", (own / "runtime").string()},
                         {"FONTCONFIG_FILE", (own / "fonts.conf").string()}};
  options.umask = 022;
  options.own_group = true;
  options.limit = kSofficeLimit;
  std::vector<std::string> args{"-env:UserInstallation=" + FileUrl(own / "profile"),
                                "-env:UNO_SHARED_PACKAGES_CACHE=" + FileUrl(own / "packages"),
                                "--headless",
                                "--infilter=CSV:44,34,76",
                                "--convert-to",
                                to,
                                "--outdir",
                                (folder / into).string()};
  args.insert(args.end(), inputs.begin(), inputs.end());
  const std::set<fs::path> dead_before = DeadOfficePipes();
  const ToolRun run = RunTool("soffice", args, options);
  if (run.status != 0) {
    for (const fs::path& pipe : DeadOfficePipes()) {
      if (!dead_before.contains(pipe)) {
        fs::remove(pipe);
      }
    }
  }
  return run;
}

// What the suite's soffice run saved.
struct SavedSheets {
  bool installed = false;
  std::string trouble;     // why there is nothing saved, or ""
  fs::path folder;         // the run's, with the exports and all soffice made
  fs::path exported_csv;   // the CSV export as klasdata wrote it
  fs::path from_workbook;  // the workbook saved as CSV
  fs::path from_csv;       // the CSV export saved again
  fs::path calc_workbook;  // the CSV export opened and saved as a workbook
  fs::path via_ods;        // the workbook saved as .ods, and that as a workbook again
};

// LibreOffice Calc, headless. Before the suite's first test one soffice run
// saves as CSV both exports of the same records (kTricky's and kAnna's): the
// workbook, and the CSV. Each test reads what it saved, with those records
// in a working folder of its own.
class Spreadsheet : public KlasdataFiles {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite() {
    if (!saved_.folder.empty()) {
      fs::remove_all(saved_.folder);
    }
    saved_ = {};
  }

  void SetUp() override {
    KlasdataFiles::SetUp();
    if (!saved_.installed) {
      GTEST_SKIP() << "soffice (LibreOffice Calc, Debian's libreoffice-calc-nogui) is not "
                      "installed; scripts/install-packages.sh test installs it";
    }
    ASSERT_EQ(saved_.trouble, "");
  }

  static inline SavedSheets saved_;
};

// Values a spreadsheet would re-type or run, in the first lesson fields.
const Sheet kTricky{*FromUtf8("ÅSA LINDQVIST"),
                    "12/03/2026",
                    {{"3/4", "07"},
                     {"10%", "=1+1"},
                     {"-5", "@HOME"},
                     {"'T HOOFT", "+1"},
                     {"A, B", "\"Q\""},
                     {"'=X", ""}}};

void Spreadsheet::SetUpTestSuite() {
  saved_ = {};
  saved_.installed = std::system("command -v soffice >/dev/null 2>&1") == 0;
  if (!saved_.installed) {
    return;
  }
  // The exports are the teacher's own, as in every working folder.
  ::umask(077);
  std::string name = (fs::temp_directory_path() / "klas-calc-XXXXXX").string();
  if (mkdtemp(name.data()) == nullptr) {
    saved_.trouble = "no folder for soffice: " + name;
    return;
  }
  const fs::path folder = saved_.folder = name;
  std::ofstream(folder / "ASSIGN.REC", std::ios::binary) << kTricky.Bytes() + kAnna.Bytes();
  for (const char* output : {"workbook.xlsx", "exported.csv"}) {
    const ToolRun run = RunKlasdata(folder, folder, {"export", "ASSIGN.REC", "-o", output});
    if (run.status != 0) {
      saved_.trouble = std::string("the export to ") + output + " ended with " +
                       std::to_string(run.status) + ": " + run.err;
      return;
    }
  }
  saved_.exported_csv = folder / "exported.csv";
  saved_.from_workbook = folder / "saved" / "workbook.csv";
  saved_.from_csv = folder / "saved" / "exported.csv";
  const auto start = std::chrono::steady_clock::now();
  const ToolRun run = SaveAsCsv(folder, {"workbook.xlsx", "exported.csv"});
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  if (run.status != 0 || !fs::exists(saved_.from_workbook) || !fs::exists(saved_.from_csv)) {
    saved_.trouble = "soffice ended with " + std::to_string(run.status) +
                     (run.status == -1 ? " (out of time, or killed)" : "") + " after " +
                     std::to_string(took.count()) + " ms, without both files saved:\n" + run.out +
                     run.err;
    return;
  }
  // The CSV export saved as a workbook; the workbook saved as an
  // OpenDocument spreadsheet, and that as a workbook again.
  saved_.calc_workbook = folder / "calc" / "exported.xlsx";
  saved_.via_ods = folder / "via-ods" / "workbook.xlsx";
  for (const auto& [inputs, to, into] :
       {std::tuple<std::vector<std::string>, std::string, std::string>{
            {"exported.csv"}, "xlsx", "calc"},
        {{"workbook.xlsx"}, "ods", "ods"},
        {{"ods/workbook.ods"}, "xlsx", "via-ods"}}) {
    const ToolRun saved = SaveAsCsv(folder, inputs, to, into);
    if (saved.status != 0) {
      saved_.trouble = "soffice could not save " + inputs[0] + " as " + to + ": " + saved.err;
      return;
    }
  }
  if (!fs::exists(saved_.calc_workbook) || !fs::exists(saved_.via_ods)) {
    saved_.trouble = "soffice saved no workbook";
    return;
  }
  // What it keeps went where it was told, made as with the ordinary umask.
  if (!fs::is_directory(folder / "soffice" / "packages" / "uno_packages")) {
    saved_.trouble = "soffice made its cache of shared packages somewhere else";
  } else if ((fs::status(saved_.from_csv).permissions() & fs::perms::others_read) ==
             fs::perms::none) {
    saved_.trouble = "soffice ran with the test's umask";
  }
  std::cout << "soffice saved both exports as CSV in " << took.count() << " ms\n";
}

TEST_F(Spreadsheet, AWorkbookSavedAsCsvImportsBackExactly) {
  Store({kTricky, kAnna});
  const std::string saved = saved_.from_workbook.string();
  const std::string csv = Slurp(saved);
  EXPECT_NE(csv.find("ÅSA LINDQVIST,12/03/2026,3/4,07,10%,=1+1,-5,@HOME,'T HOOFT,+1"),
            std::string::npos)
      << csv;
  ToolRun run = Klasdata({"import", "--replace", "--dry-run", saved, "ASSIGN.REC"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "ASSIGN.REC: nothing to store; it is as it was.\n"
            "2 records left as they were (1 and 2): their rows hold nothing new.\n");
  const std::string before = Contents("ASSIGN.REC");
  run = Klasdata({"import", saved, "ASSIGN.REC"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Contents("ASSIGN.REC"), before);

  // Each row's fingerprint came through as the CSV export writes it.
  run = Klasdata({"export", "ASSIGN.REC", "-o", "sheets.csv"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto from_workbook = ReadCsv(csv);
  const auto exported = ReadCsv(Contents("sheets.csv"));
  ASSERT_TRUE(from_workbook.ok() && exported.ok());
  ASSERT_EQ(from_workbook.value().size(), 3u);
  ASSERT_EQ(exported.value().size(), 3u);
  for (std::size_t r = 0; r < 3; ++r) {
    EXPECT_EQ(from_workbook.value()[r].cells.back(), exported.value()[r].cells.back()) << r;
  }
  // So with Anna's record changed since, her row as exported leaves the
  // change in place, and her row edited is refused.
  const Sheet moved{"ANNA", "5C", {{"FRACTIONS", "A+"}}};
  Store({kTricky, moved});
  run = Klasdata({"import", "--replace", saved, "ASSIGN.REC"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("1 record changed since the export kept as it is now (2)"),
            std::string::npos)
      << run.out;
  std::string edited = csv;
  const std::size_t anna = edited.find("\n2,ANNA,4B,");
  ASSERT_NE(anna, std::string::npos) << csv;
  edited.replace(anna, 11, "\n2,ANNA,4C,");
  std::ofstream(scratch_ / "edited.csv", std::ios::binary) << edited;
  run = Klasdata({"import", "--replace", (scratch_ / "edited.csv").string(), "ASSIGN.REC"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("row 3, column A (Record): record 2 was changed since this row was "
                         "exported"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(Contents("ASSIGN.REC"), kTricky.Bytes() + moved.Bytes());
}

TEST_F(Spreadsheet, AWorkbookSavedByCalcImportsBackDirectly) {
  Store({kTricky, kAnna});
  const std::string before = Contents("ASSIGN.REC");
  for (const fs::path& workbook : {saved_.folder / "workbook.xlsx", saved_.via_ods}) {
    const ToolRun run = Klasdata({"import", "--replace", workbook.string(), "ASSIGN.REC"});
    EXPECT_EQ(run.status, 0) << workbook << ": " << run.err;
    EXPECT_EQ(run.out,
              "ASSIGN.REC: nothing to store; it is as it was.\n"
              "2 records left as they were (1 and 2): their rows hold nothing new.\n")
        << workbook;
  }
  EXPECT_EQ(Contents("ASSIGN.REC"), before);
}

// The CSV opened in the spreadsheet and saved as a workbook: what it
// re-typed is named, the date cells as such, and nothing is stored.
TEST_F(Spreadsheet, ACsvSavedAsAWorkbookNamesEachCellTheSpreadsheetRetyped) {
  Store({kTricky, kAnna});
  const std::string before = Contents("ASSIGN.REC");
  const ToolRun run =
      Klasdata({"import", "--replace", saved_.calc_workbook.string(), "ASSIGN.REC"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  // Each line of the refusal that names a cell, by the start it names the
  // cell with.
  std::map<std::string, std::string> named;
  std::istringstream lines(run.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("  row ")) {
      named[line.substr(0, line.find(": ") + 2)] = line.substr(line.find(": ") + 2);
    }
  }
  // "12/03/2026" and "3/4" made days, "07" a number, "10%" a percentage.
  for (const char* column :
       {"  row 2, column C (Class): ", "  row 2, column D (Name of lesson 1): "}) {
    ASSERT_TRUE(named.contains(column)) << column << "\n" << run.err;
    EXPECT_TRUE(named[column].ends_with(
        "\" is a date cell, and the field holds text: the spreadsheet probably took what was "
        "typed for a date"))
        << named[column];
  }
  EXPECT_EQ(named["  row 2, column E (Grade of lesson 1): "],
            "\"7\", and record 1 holds \"07\": the spreadsheet probably took \"07\" for a number "
            "and wrote it as one");
  EXPECT_TRUE(named["  row 2, column F (Name of lesson 2): "].ends_with(
      ", and record 1 holds \"10%\": the spreadsheet probably took \"10%\" for a percentage and "
      "wrote it as one"))
      << run.err;
  EXPECT_EQ(named.size(), 4u) << run.err;
  EXPECT_EQ(Contents("ASSIGN.REC"), before);
  std::cout << run.err;
}

// Opened as a CSV, the spreadsheet re-types the values it takes for dates,
// numbers and percentages; the import refuses each such cell, quoting it and
// the value it was made of, and says how to keep them as text.
TEST_F(Spreadsheet, ACsvSavedAgainRunsNothingAndEachRetypedCellIsRefusedWithItsCause) {
  Store({kTricky, kAnna});
  const std::string saved = saved_.from_csv.string();
  auto rows = ReadCsv(Slurp(saved));
  ASSERT_TRUE(rows.ok()) << rows.status().message();
  auto exported = ReadCsv(Slurp(saved_.exported_csv));
  ASSERT_TRUE(exported.ok());
  ASSERT_EQ(rows.value().size(), exported.value().size());
  // What each of kTricky's values that a spreadsheet re-types is taken for.
  const std::map<std::string, std::string> taken_for{
      {"12/03/2026", "a date"}, {"3/4", "a date"}, {"07", "a number"}, {"10%", "a percentage"}};
  // The cells the spreadsheet changed, as the refusal should name them.
  std::string expected;
  const std::vector<std::string>& header = exported.value()[0].cells;
  for (std::size_t r = 1; r < rows.value().size(); ++r) {
    const auto& now = rows.value()[r].cells;
    const auto& was = exported.value()[r].cells;
    for (std::size_t c = 1; c < was.size(); ++c) {
      const std::string now_cell(WithoutInertMark(c < now.size() ? now[c] : ""));
      const std::string was_cell(WithoutInertMark(was[c]));
      if (now_cell == was_cell) {
        continue;
      }
      const auto kind = taken_for.find(was_cell);
      ASSERT_NE(kind, taken_for.end()) << "\"" << was_cell << "\" became \"" << now_cell << "\"";
      expected += "  row " + std::to_string(r + 1) + ", column " +
                  std::string(1, static_cast<char>('A' + c)) + " (" + header[c] + "): \"" +
                  now_cell + "\", and record " + was[0] + " holds \"" + was_cell +
                  "\": the spreadsheet probably took \"" + was_cell + "\" for " + kind->second +
                  " and wrote it as one\n";
    }
  }
  // Every letter kept, no formula run.
  const std::string& first = rows.value()[1].cells[1];
  EXPECT_EQ(first, "ÅSA LINDQVIST");
  for (const auto& row : rows.value()) {
    for (std::size_t c = 1; c < row.cells.size(); ++c) {
      EXPECT_NE(row.cells[c], "2") << "=1+1 ran";
      EXPECT_NE(row.cells[c], "#NAME?");
    }
  }
  EXPECT_FALSE(expected.empty()) << "the spreadsheet re-typed nothing; is it reading dates?";
  const std::string before = Contents("ASSIGN.REC");
  for (const bool dry_run : {true, false}) {
    std::vector<std::string> args{"import", "--replace", saved, "ASSIGN.REC"};
    if (dry_run) {
      args.insert(args.begin() + 1, "--dry-run");
    }
    const ToolRun run = Klasdata(args);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    std::string listed;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("  row ")) {
        listed += line + "\n";
      }
    }
    EXPECT_EQ(listed, expected) << run.err;
    EXPECT_TRUE(
        run.err.ends_with("\nA spreadsheet re-types what it takes for a number, a date "
                          "or a percentage as it opens a CSV: edit the workbook export "
                          "writes (-o FILE.xlsx), whose cells stay text, or give the "
                          "columns the type Text in the spreadsheet's import dialog. To "
                          "store such cells as they are, give --replace --force.\n"))
        << run.err;
    EXPECT_EQ(Contents("ASSIGN.REC"), before);
  }
  std::cout << "cells the spreadsheet re-typed, as refused:\n" << expected;
}

}  // namespace
}  // namespace klas::e2e
