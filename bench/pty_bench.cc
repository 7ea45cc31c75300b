// The real programs of the package folder on a pseudo-terminal, as a teacher
// runs them, each measure beside its baseline from the same run:
//
// - key to echo, p50 and p99, on the form's first field, beside a raw-mode
//   echo program of the benchmark's own (bench/echo_baseline.cc);
// - wake-ups and processor time per second while a screen waits for a key,
//   beside `sleep`;
// - the bytes sent for one typed character and for a full redraw (the first
//   frame, and after a resize), beside the bytes of the glyphs shown;
// - the start to the first frame, beside a program that writes 4,000 bytes;
// - the launcher klas to the introduction's first screen, beside KLASMENU
//   started directly in a folder with its screens;
// - the walks over a file of 9999 records, KLASWORK's and KLASEXAM's: a
//   lookup's scan, a browse move and the search for a free record, each
//   the time from the key to the screen after it for a long walk less that
//   for a short one, beside one read of the records walked (warm: caches
//   cannot be dropped here).
//
//   klas_bench_pty [--short]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "assign/program.h"
#include "bench/record_folder.h"
#include "bench/table.h"
#include "exam/program.h"
#include "screens/image.h"
#include "session/session.h"
#include "store/record.h"
#include "store/record_blocks.h"
#include "tests/e2e/pty_session.h"
#include "text/cp437.h"

extern char** environ;

namespace klas::bench {
namespace {

namespace fs = std::filesystem;
using e2e::PtySession;
using e2e::SessionOptions;
using std::chrono::milliseconds;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

const fs::path kPackage = KLAS_PACKAGE_DIR;
const fs::path kEcho = KLAS_BENCH_ECHO;
const fs::path kLauncher = KLAS_LAUNCHER;
const fs::path kFolderHelper = KLAS_FOLDER_HELPER;

// How much each measure takes: the full pass, or a short one that only
// shows the benchmark still runs.
struct Amounts {
  int echo_keys;
  milliseconds idle;
  int starts;
  int lookups;
};
constexpr Amounts kFull{400, 1500ms, 15, 9};
constexpr Amounts kShort{20, 200ms, 2, 1};

// Thrown when a program does not do what the benchmark drives it to do:
// then nothing it would measure means anything.
struct Failed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void Expect(bool held, const std::string& what) {
  if (!held) {
    throw Failed(what);
  }
}

// The screen as text, for telling what came instead.
std::string ScreenText(const e2e::PtySession& session) {
  std::string text;
  for (int row = 1; row <= kRows; ++row) {
    text += ToUtf8(session.RowText(row)) + "\n";
  }
  return text;
}

double Nanoseconds(Steady::duration duration) {
  return std::chrono::duration<double, std::nano>(duration).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

// The value below which `share` of `values` lie (nearest rank).
double Percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  if (values.empty()) {
    return 0.0;
  }
  const auto rank = static_cast<std::size_t>(share * static_cast<double>(values.size()));
  return values[std::min(rank, values.size() - 1)];
}

TextBuffer Image(const std::string& name) {
  std::ifstream file(kPackage / name, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                        std::istreambuf_iterator<char>()};
  TextBuffer screen;
  Expect(DecodeImage(bytes, screen).ok(), "the image " + name);
  return screen;
}

bool Shows(const PtySession& session, const TextBuffer& image) {
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      if (!session.LooksLike(row, column, image.Char(row, column), image.Attr(row, column))) {
        return false;
      }
    }
  }
  return true;
}

void WaitForImage(PtySession& session, const std::string& name) {
  const TextBuffer image = Image(name);
  Expect(session.WaitUntil([&] { return Shows(session, image); }), "the screen " + name);
}

void WaitForCursor(PtySession& session, Cursor cursor, const std::string& what) {
  Expect(session.WaitUntil([&] { return session.CursorPos() == cursor; }), what);
}

// Reads what the program writes until it has written nothing for `quiet`.
void Settle(PtySession& session, milliseconds quiet = 100ms) {
  for (;;) {
    const std::size_t before = session.BytesReceived();
    session.WaitUntil([&] { return session.BytesReceived() != before; }, quiet);
    if (session.BytesReceived() == before) {
      return;
    }
  }
}

// The bytes of the glyphs the terminal shows on the 80 x 25 screen, as UTF-8.
std::size_t GlyphBytes(const PtySession& session) {
  std::size_t bytes = 0;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      bytes += GlyphUtf8(session.CellChar(row, column)).size();
    }
  }
  return bytes;
}

// A working folder with the package's screen images and, if wanted, a
// record file.
class Folder {
 public:
  explicit Folder(const fs::path& parent = {}) : folder_("klas-bench-pty", parent) {
    for (const auto& entry : fs::directory_iterator(kPackage)) {
      if (entry.path().filename().string().find('.') != std::string::npos) {
        fs::copy_file(entry.path(), folder_.path() / entry.path().filename());
      }
    }
  }
  const fs::path& path() const { return folder_.path(); }

  SessionOptions Options(const std::string& program) const {
    SessionOptions options;
    options.program = kPackage / program;
    options.folder = folder_.path();
    return options;
  }

 private:
  TempFolder folder_;
};

// What the scheduler and the clock say of a process: how often it was
// switched out (it slept or was preempted: each is a wake-up to come) and
// the processor time it used.
struct ProcessCounters {
  long long switches = 0;
  double cpu_ns = 0;
};

ProcessCounters CountersOf(pid_t pid) {
  ProcessCounters counters;
  const fs::path process = "/proc/" + std::to_string(pid);
  for (const auto& task : fs::directory_iterator(process / "task")) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("voluntary_ctxt_switches:") ||
          line.starts_with("nonvoluntary_ctxt_switches:")) {
        counters.switches += std::stoll(line.substr(line.find(':') + 1));
      }
    }
  }
  std::ifstream stat(process / "stat");
  std::string line;
  std::getline(stat, line);
  // The fields after the name: state is the 3rd field, utime the 14th.
  std::vector<std::string> fields;
  std::string field;
  for (std::size_t i = line.rfind(')') + 2; i <= line.size(); ++i) {
    if (i == line.size() || line[i] == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field.push_back(line[i]);
    }
  }
  Expect(fields.size() > 12, (process / "stat").string() + " whole");
  // User and system time, in clock ticks: 10 ms each, too coarse for a
  // program waking 20 times a second for a few microseconds. The
  // scheduler's own count, in nanoseconds, is taken where the kernel keeps it.
  const long long ticks = std::stoll(fields[11]) + std::stoll(fields[12]);
  counters.cpu_ns = static_cast<double>(ticks) * 1e9 / static_cast<double>(sysconf(_SC_CLK_TCK));
  double scheduled = 0;
  bool kept = true;
  for (const auto& task : fs::directory_iterator(process / "task")) {
    std::ifstream schedstat(task.path() / "schedstat");
    long long on_cpu = 0;
    kept = kept && static_cast<bool>(schedstat >> on_cpu);
    scheduled += static_cast<double>(on_cpu);
  }
  if (kept) {
    counters.cpu_ns = scheduled;
  }
  return counters;
}

// `sleep`, the baseline of a waiting program: started once, killed at the end.
class Sleeper {
 public:
  Sleeper() {
    char program[] = "sleep";
    char seconds[] = "3600";
    char* argv[] = {program, seconds, nullptr};
    Expect(posix_spawnp(&pid_, "sleep", nullptr, nullptr, argv, environ) == 0, "sleep started");
  }
  ~Sleeper() {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

void Started(const PtySession& session, const std::string& program) {
  Expect(session.started(), program + " started");
}

// KLASWORK from its start to the form's first field, its cursor there.
void ToForm(PtySession& session) {
  WaitForImage(session, "SCHOOL.MEN");
  session.SendKeys("1");
  WaitForCursor(session, Cursor{2, 17, true}, "the form's first field");
}

// KLASWORK from its start to the name prompt.
void ToNamePrompt(PtySession& session) {
  WaitForImage(session, "SCHOOL.MEN");
  session.SendKeys("2");
  WaitForImage(session, "ASSMODIF.INS");
  session.SendKeys(" ");
  WaitForCursor(session, Cursor{12, 29, true}, "the name prompt");
}

// Types `name` at the name prompt and waits for its echo. Caps Lock is on
// in the program: a capital is typed as a small letter.
void TypeName(PtySession& session, const std::string& name) {
  std::string typed = name;
  for (char& c : typed) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  session.SendKeys(typed);
  WaitForCursor(session, Cursor{12, 29 + static_cast<int>(name.size()), true},
                "the echo of " + name);
}

std::string ClassShown(std::int32_t number) {
  std::string text = "RECORD " + std::to_string(number);
  text.resize(31, ' ');
  return text;
}

void WaitForRecord(PtySession& session, std::int32_t number) {
  Expect(session.WaitForText(2, ClassShown(number)),
         "record " + std::to_string(number) + " on the screen; it shows\n" + ScreenText(session));
}

// The names of the benchmark's record file: record 1, record 9999 and the
// rest.
constexpr char kFirstName[] = "FIRST STUDENT";
constexpr char kLastName[] = "LAST STUDENT";

std::string NameOf(std::int32_t number) {
  if (number == 1) {
    return kFirstName;
  }
  return number == kLastRecord ? kLastName : OtherName(number);
}

// --- the measures ---

void KeyToEcho(const Folder& folder, const Amounts& amounts) {
  PtySession work(folder.Options("KLASWORK"));
  Started(work, "KLASWORK");
  ToForm(work);
  const std::uint8_t under = work.CellChar(2, 17);
  SessionOptions echo_options;
  echo_options.program = kEcho;
  echo_options.folder = folder.path();
  PtySession echo(echo_options);
  Started(echo, "the echo program");
  // Its terminal in raw mode: it says so by putting the cursor home.
  Expect(echo.WaitUntil([&] { return echo.BytesReceived() >= std::strlen("\x1b[H"); }),
         "the echo program ready");

  // One key, and the time until the terminal shows what it did.
  const auto time_key = [](PtySession& session, const std::string& key,
                           const std::function<bool()>& shown) {
    const auto start = Steady::now();
    session.SendKeys(key);
    Expect(session.WaitUntil(shown), "the echo of a key; the screen shows\n" + ScreenText(session));
    return Nanoseconds(Steady::now() - start);
  };
  std::vector<double> program, baseline;
  for (int i = 0; i < amounts.echo_keys; ++i) {
    // A letter, then Backspace, in turn with the echo program; Caps Lock
    // is on in the program, so its letter shows as a capital.
    if (i % 2 == 0) {
      program.push_back(time_key(work, "x", [&] { return work.CellChar(2, 17) == 'X'; }));
      baseline.push_back(time_key(echo, "x", [&] { return echo.CellChar(1, 1) == 'x'; }));
    } else {
      program.push_back(time_key(work, "\x7f", [&] {
        return work.CursorPos() == Cursor{2, 17, true};
      }));
      baseline.push_back(time_key(echo, "\x7f", [&] { return echo.CellChar(1, 1) == ' '; }));
    }
  }
  Expect(work.CellChar(2, 17) == under, "Backspace on the form");
  for (const auto& [name, share] : {std::pair{"p50", 0.5}, std::pair{"p99", 0.99}}) {
    const double value = Percentile(program, share);
    const double floor = Percentile(baseline, share);
    PrintRow({std::string("Key to echo ") + name + ", KLASWORK form field", TimeText(value),
              TimeText(floor) + " (raw echo)", value / floor, "-", std::nullopt});
  }
}

// A waiting screen: how the program is brought to it.
struct WaitingScreen {
  std::string name;
  std::string program;
  std::function<void(PtySession&)> reach;
};

void Idle(const Folder& folder, const Amounts& amounts) {
  const std::vector<WaitingScreen> screens = {
      {"KLASWORK main menu", "KLASWORK", [](PtySession& s) { WaitForImage(s, "SCHOOL.MEN"); }},
      {"KLASWORK form field", "KLASWORK", ToForm},
      {"KLASWORK name prompt", "KLASWORK", ToNamePrompt},
      {"KLASWORK shown record", "KLASWORK",
       [](PtySession& s) {
         ToNamePrompt(s);
         TypeName(s, kFirstName);
         s.SendKeys("\r");
         WaitForRecord(s, 1);
       }},
      {"KLASWORK completion banner", "KLASWORK",
       [](PtySession& s) {
         ToForm(s);
         s.SendKeys(std::string(AssignmentProgram().form.fields.size(), '\r'));
         Expect(s.WaitForText(AssignmentProgram().form.banner_row, "FORM COMPLETED"),
                "the completion banner");
       }},
      {"KLASWORK save menu", "KLASWORK",
       [](PtySession& s) {
         ToForm(s);
         s.SendKeys("s\r");
         WaitForImage(s, "OVERASS.ENT");
       }},
      {"KLASMENU ADVER.005", "KLASMENU", [](PtySession& s) { WaitForImage(s, "ADVER.005"); }},
  };
  Sleeper sleeper;
  for (const WaitingScreen& screen : screens) {
    PtySession session(folder.Options(screen.program));
    Started(session, screen.program);
    screen.reach(session);
    // Beeps and clicks end before the wait: give them time.
    Settle(session, 400ms);
    const ProcessCounters before = CountersOf(session.pid());
    const ProcessCounters sleep_before = CountersOf(sleeper.pid());
    const auto start = Steady::now();
    session.WaitUntil([] { return false; }, amounts.idle);
    const ProcessCounters after = CountersOf(session.pid());
    const ProcessCounters sleep_after = CountersOf(sleeper.pid());
    const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
    Expect(!session.WaitForExit(0ms), screen.name + " still waiting");

    const double wakeups = static_cast<double>(after.switches - before.switches) / seconds;
    const double sleep_wakeups =
        static_cast<double>(sleep_after.switches - sleep_before.switches) / seconds;
    PrintRow({"Wake-ups per idle second, " + screen.name, NumberText(wakeups, 1),
              NumberText(sleep_wakeups, 1) + " (sleep)",
              sleep_wakeups > 0 ? std::optional<double>(wakeups / sleep_wakeups) : std::nullopt,
              "0", wakeups == 0});
    const double cpu = (after.cpu_ns - before.cpu_ns) / seconds;
    const double sleep_cpu = (sleep_after.cpu_ns - sleep_before.cpu_ns) / seconds;
    PrintRow(
        {"CPU per idle second, " + screen.name, TimeText(cpu), TimeText(sleep_cpu) + " (sleep)",
         sleep_cpu > 0 ? std::optional<double>(cpu / sleep_cpu) : std::nullopt, "-", std::nullopt});
  }
}

void TypedCharacterBytes(const Folder& folder) {
  PtySession session(folder.Options("KLASWORK"));
  Started(session, "KLASWORK");
  ToForm(session);
  // The first character sets the field's colour; the next ones find it set.
  std::size_t most = 0;
  for (int i = 0; i < 6; ++i) {
    Settle(session, 50ms);
    const std::size_t before = session.BytesReceived();
    session.SendKeys("x");
    WaitForCursor(session, Cursor{2, 18 + i, true}, "the echo of a typed character");
    Settle(session, 50ms);
    if (i > 0) {
      most = std::max(most, session.BytesReceived() - before);
    }
  }
  PrintRow({"Bytes per typed character, same colour (most of 5)", BytesText(most),
            BytesText(1) + " (glyph)", static_cast<double>(most), "<= 3 B", most <= 3});
  // Enter shows the name in the colour of an accepted value; the class
  // field's first character differs from it in its background alone.
  session.SendKeys("\r");
  WaitForCursor(session, Cursor{2, 46, true}, "the form's second field");
  Settle(session, 50ms);
  const std::size_t before = session.BytesReceived();
  session.SendKeys("x");
  WaitForCursor(session, Cursor{2, 47, true}, "the echo of a typed character");
  Settle(session, 50ms);
  const std::size_t changed = session.BytesReceived() - before;
  const std::size_t least = 1 + std::strlen("\x1b[41m");
  PrintRow({"Bytes per typed character, colour changes", BytesText(changed),
            BytesText(least) + " (glyph + ESC[41m)",
            static_cast<double>(changed) / static_cast<double>(least), "<= baseline",
            changed <= least});
}

// The bytes of a full redraw: after a resize (the terminal made larger and
// back), each drawn anew.
void RedrawBytes(const Folder& folder) {
  struct Case {
    std::string name;
    double most;
    std::function<void(PtySession&)> reach;
  };
  const std::vector<Case> cases = {
      {"main menu", 1.15, [](PtySession& s) { WaitForImage(s, "SCHOOL.MEN"); }},
      {"form", 1.55, ToForm},
      {"shown record", 1.55,
       [](PtySession& s) {
         ToNamePrompt(s);
         TypeName(s, kFirstName);
         s.SendKeys("\r");
         WaitForRecord(s, 1);
       }},
  };
  for (const Case& c : cases) {
    PtySession session(folder.Options("KLASWORK"));
    Started(session, "KLASWORK");
    c.reach(session);
    Settle(session, 400ms);
    if (c.name == "main menu") {
      // The first frame: everything from the start.
      const std::size_t bytes = session.BytesReceived();
      const std::size_t glyphs = GlyphBytes(session);
      const double ratio = static_cast<double>(bytes) / static_cast<double>(glyphs);
      PrintRow({"Bytes of the first frame, main menu (start to frame)", BytesText(bytes),
                BytesText(glyphs) + " (glyphs)", ratio, "<= 1.15", ratio <= c.most});
    }
    const std::size_t before = session.BytesReceived();
    session.Resize(100, 30);
    Expect(session.WaitUntil([&] { return session.BytesReceived() != before; }),
           "a redraw after the resize");
    Settle(session);
    const std::size_t bytes = session.BytesReceived() - before;
    const std::size_t glyphs = GlyphBytes(session);
    const double ratio = static_cast<double>(bytes) / static_cast<double>(glyphs);
    PrintRow({"Bytes of a full redraw after a resize, " + c.name, BytesText(bytes),
              BytesText(glyphs) + " (glyphs)", ratio, "<= " + NumberText(c.most, 2),
              ratio <= c.most});
  }
}

void StartToFirstFrame(const Folder& folder, const Amounts& amounts) {
  const TextBuffer menu = Image("SCHOOL.MEN");
  SessionOptions echo_options;
  echo_options.program = kEcho;
  echo_options.folder = folder.path();
  echo_options.environment = {{"KLAS_BENCH_ECHO_BYTES", "4000"}};
  std::vector<double> program, baseline;
  for (int i = 0; i < amounts.starts; ++i) {
    {
      const auto start = Steady::now();
      PtySession session(folder.Options("KLASWORK"));
      Started(session, "KLASWORK");
      Expect(session.WaitUntil([&] { return Shows(session, menu); }), "the first frame");
      program.push_back(Nanoseconds(Steady::now() - start));
    }
    {
      const auto start = Steady::now();
      PtySession session(echo_options);
      Started(session, "the echo program");
      Expect(session.WaitUntil([&] { return session.BytesReceived() >= 4000; }),
             "4000 bytes of the echo program");
      baseline.push_back(Nanoseconds(Steady::now() - start));
    }
  }
  const double value = Median(program);
  const double floor = Median(baseline);
  PrintRow({"Start to first frame, KLASWORK main menu", TimeText(value),
            TimeText(floor) + " (4000 B written)", value / floor, "-", std::nullopt});
}

// The package as installed: the launcher and KLASMENU in bin/, the screens
// in share/klas/; a home folder for the teacher.
class InstalledPackage {
 public:
  InstalledPackage() : root_("klas-bench-launcher") {
    fs::create_directories(root_.path() / "bin");
    fs::create_directories(root_.path() / "share" / "klas");
    fs::create_directories(root_.path() / "home");
    fs::create_directories(root_.path() / "lib" / "klas");
    fs::copy_file(kLauncher, root_.path() / "bin" / "klas");
    // The launcher's helper, which makes the teacher's folder and its screens.
    fs::copy_file(kFolderHelper, root_.path() / "lib" / "klas" / "klas-folder");
    fs::copy_file(kPackage / "KLASMENU", root_.path() / "bin" / "KLASMENU");
    for (const auto& entry : fs::directory_iterator(kPackage)) {
      if (entry.path().filename().string().find('.') != std::string::npos) {
        fs::copy_file(entry.path(), root_.path() / "share" / "klas" / entry.path().filename());
      }
    }
  }
  fs::path TeachersFolder() const { return root_.path() / "home" / "KLAS"; }
  SessionOptions Klas() const {
    SessionOptions options;
    options.program = root_.path() / "bin" / "klas";
    options.folder = root_.path();
    options.environment = {
        {"HOME", (root_.path() / "home").string()}, {"KLAS_HOME", ""}, {"KLAS_SOUND", "off"}};
    return options;
  }

 private:
  TempFolder root_;
};

void LauncherStart(const Folder& folder, const Amounts& amounts) {
  const TextBuffer first = Image("ADVER.001");
  const InstalledPackage package;
  SessionOptions direct = folder.Options("KLASMENU");
  direct.environment = {{"KLAS_SOUND", "off"}};
  const auto time_to_first_screen = [&](const SessionOptions& options, const std::string& what) {
    const auto start = Steady::now();
    PtySession session(options);
    Started(session, what);
    Expect(session.WaitUntil([&] { return Shows(session, first); }),
           "ADVER.001 from " + what + "; the screen shows\n" + ScreenText(session));
    return Nanoseconds(Steady::now() - start);
  };
  std::vector<double> existing, fresh, baseline;
  for (int i = 0; i < amounts.starts; ++i) {
    fs::remove_all(package.TeachersFolder());
    fresh.push_back(time_to_first_screen(package.Klas(), "klas in a new folder"));
    existing.push_back(time_to_first_screen(package.Klas(), "klas"));
    baseline.push_back(time_to_first_screen(direct, "KLASMENU"));
  }
  const double floor = Median(baseline);
  const double ready = Median(existing);
  PrintRow({"klas to the first screen, the teacher's folder ready", TimeText(ready),
            TimeText(floor) + " (KLASMENU started directly)", ready / floor, "< 2",
            ready / floor < 2.0});
  // Once for each teacher: the folder is made and every screen copied.
  const double made = Median(fresh);
  PrintRow({"klas to the first screen, a new teacher's folder", TimeText(made),
            TimeText(floor) + " (KLASMENU started directly)", made / floor, "-", std::nullopt});
}

// --- the walks over a record file, as the teacher waits for them ---
//
// Each walk is timed from the key to the screen that shows its end, for a
// walk over many records and for one over a few; what the second takes
// (the click or pause before the walk, the frame after it) the first takes
// too, so that what is left is the walk over the records between. Beside it
// stands one sequential read of those records, by this benchmark, after a
// wait as long as the walk's own wait before it: a program that has slept
// reads the same warm file more slowly than one that has not.

// The students of a walked record file: record 1, records 2, 3 and 5003,
// record 9999 and others.
constexpr char kBrowsedName[] = "BROWSED STUDENT";
constexpr char kStoredName[] = "STORED STUDENT";
constexpr std::int32_t kBrowsedFirst = 2;
constexpr std::int32_t kBrowsedFar = 5003;

std::string WalkedNameOf(std::int32_t number) {
  if (number == kBrowsedFirst || number == kBrowsedFirst + 1 || number == kBrowsedFar) {
    return kBrowsedName;
  }
  return NameOf(number);
}

// One sequential read of records `first` to `last` of `path`, the least a
// walk over them reads: every byte once, in the order of the file, in reads
// of the walk's block size into one page-aligned block made once (its pages
// touched) before the first read, as the walks reuse theirs; the file opened
// and closed around it.
double ReadNanoseconds(const fs::path& path, std::size_t length, std::int32_t first,
                       std::int32_t last) {
  constexpr std::size_t kPage = 4096;
  constexpr std::size_t kBlock = RecordBlocks::kBlockBytes + kPage;
  struct Free {
    void operator()(char* bytes) const { std::free(bytes); }
  };
  static const std::unique_ptr<char, Free> block = [] {
    std::unique_ptr<char, Free> made(static_cast<char*>(std::aligned_alloc(kPage, kBlock)));
    Expect(made != nullptr, "a block to read into");
    std::memset(made.get(), 0, kBlock);
    return made;
  }();
  const std::size_t size = static_cast<std::size_t>(last - first + 1) * length;
  const std::size_t offset = static_cast<std::size_t>(first - 1) * length;
  Expect(
      first >= 1 && last >= first && fs::file_size(path) >= offset + size,
      path.string() + " holding records " + std::to_string(first) + " to " + std::to_string(last));
  const auto start = Steady::now();
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  Expect(descriptor >= 0, path.string() + " opened");
  for (std::size_t done = 0; done < size;) {
    const ssize_t got = pread(descriptor, block.get(), std::min(kBlock, size - done),
                              static_cast<off_t>(offset + done));
    Expect(got > 0, path.string() + " read");
    done += static_cast<std::size_t>(got);
  }
  close(descriptor);
  return Nanoseconds(Steady::now() - start);
}

// The same read after a wait of `wait` nanoseconds.
double ReadAfter(double wait, const fs::path& path, std::size_t length, std::int32_t first,
                 std::int32_t last) {
  std::this_thread::sleep_for(std::chrono::nanoseconds(static_cast<long long>(wait)));
  return ReadNanoseconds(path, length, first, last);
}

// A record program as the walks drive it, with what its screens show.
class WalkedProgram {
 public:
  WalkedProgram(std::string name, const RecordProgram& program)
      : name_(std::move(name)), program_(program) {}

  const std::string& name() const { return name_; }
  const RecordProgram& program() const { return program_; }
  std::size_t length() const { return static_cast<std::size_t>(program_.layout.length()); }

  // From the start to the name prompt.
  void ToNamePrompt(PtySession& session) const {
    WaitForImage(session, program_.files.menu_image);
    session.SendKeys("2");
    WaitForImage(session, program_.files.instructions_image);
    session.SendKeys(" ");
    WaitForCursor(session, Cursor{kPromptRow, kPromptColumn, true}, "the name prompt");
  }

  // From the start, or a form just stored, to the form's first field.
  Cursor FormStart() const {
    return {program_.form.fields[0].row, program_.form.fields[0].column, true};
  }

  // Whether the screen shows record `number` as the walks' file holds it.
  bool ShowsRecord(const PtySession& session, std::int32_t number, const std::string& name) const {
    return Holds(session, 1, name) && Holds(session, 2, "RECORD " + std::to_string(number));
  }

  void WaitForRecord(PtySession& session, std::int32_t number, const std::string& name) const {
    Expect(session.WaitUntil([&] { return ShowsRecord(session, number, name); }),
           name_ + " showing record " + std::to_string(number) + " of " + name + "; it shows\n" +
               ScreenText(session));
  }

 private:
  // Whether the shown record's `field` holds `value`, cut or blank-filled.
  bool Holds(const PtySession& session, int field, const std::string& value) const {
    for (const DisplayItem& item : program_.display) {
      if (item.record_field == field) {
        const std::string shown = session.RowText(item.row).substr(
            static_cast<std::size_t>(item.column - 1),
            static_cast<std::size_t>(program_.layout.width(field)));
        return shown == Padded(value, program_.layout.width(field));
      }
    }
    return false;
  }

  std::string name_;
  const RecordProgram& program_;
};

// The medians of a walk timed far and near, and of its baseline reads.
struct WalkTimes {
  std::vector<double> far, near, read;
};

void PrintWalk(const std::string& walk, const std::string& reads, WalkTimes& times) {
  const double floor = Median(times.read);
  const double walked = Median(times.far) - Median(times.near);
  PrintRow({walk, TimeText(walked), TimeText(floor) + " (" + reads + ")", walked / floor, "<= 1.5",
            walked / floor <= 1.5});
}

// Enter at the name prompt to the shown record, for the last of 9999
// records and for the first.
void LookupScan(const WalkedProgram& walked, const Folder& folder, const Amounts& amounts) {
  const fs::path records = folder.path() / walked.program().files.record_file;
  PtySession session(folder.Options(walked.name()));
  Started(session, walked.name());
  walked.ToNamePrompt(session);
  const auto look_up = [&](const std::string& name, std::int32_t number) {
    TypeName(session, name);
    const auto start = Steady::now();
    session.SendKeys("\r");
    walked.WaitForRecord(session, number, name);
    const double nanoseconds = Nanoseconds(Steady::now() - start);
    session.SendKeys("n");  // another name
    WaitForCursor(session, Cursor{kPromptRow, kPromptColumn, true}, "the name prompt after N");
    return nanoseconds;
  };
  WalkTimes times;
  for (int i = 0; i < amounts.lookups; ++i) {
    times.far.push_back(look_up(kLastName, kLastRecord));
    times.near.push_back(look_up(kFirstName, 1));
    // The lookup's walk begins after its click: the read after as long.
    times.read.push_back(ReadAfter(times.near.back(), records, walked.length(), 1, kLastRecord));
  }
  PrintRow({walked.name() + " lookup of record 9999 of 9999, Enter to shown (warm file)",
            TimeText(Median(times.far)), "-", std::nullopt, "-", std::nullopt});
  PrintWalk("  its scan: lookup of record 9999 less lookup of record 1", "one read", times);
}

// Right arrow on a shown record to the same student's next record, 5000
// records on and the one beside it.
void BrowseMove(const WalkedProgram& walked, const Folder& folder, const Amounts& amounts) {
  const fs::path records = folder.path() / walked.program().files.record_file;
  PtySession session(folder.Options(walked.name()));
  Started(session, walked.name());
  walked.ToNamePrompt(session);
  TypeName(session, kBrowsedName);
  session.SendKeys("\r");
  walked.WaitForRecord(session, kBrowsedFirst, kBrowsedName);
  const auto move = [&](const std::string& key, std::int32_t to) {
    const auto start = Steady::now();
    session.SendKeys(key);
    walked.WaitForRecord(session, to, kBrowsedName);
    return Nanoseconds(Steady::now() - start);
  };
  const std::string right = "\x1b[C";
  const std::string left = "\x1b[D";
  WalkTimes times;
  for (int i = 0; i < amounts.lookups; ++i) {
    times.near.push_back(move(right, kBrowsedFirst + 1));
    times.far.push_back(move(right, kBrowsedFar));
    // The move waits for nothing before its walk: neither does the read.
    times.read.push_back(ReadNanoseconds(records, walked.length(), kBrowsedFirst + 2, kBrowsedFar));
    move(left, kBrowsedFirst + 1);
    move(left, kBrowsedFirst);
  }
  PrintRow({walked.name() + " browse move 2 -> 3, key to shown (warm file)",
            TimeText(Median(times.near)), "-", std::nullopt, "-", std::nullopt});
  PrintWalk("  its walk: move 3 -> 5003 less move 2 -> 3, key to shown",
            "a read of records 4 to 5003", times);
}

// Writes record `number` of `path` empty, or taken by another student.
void SetRecord(const WalkedProgram& walked, const fs::path& path, std::int32_t number, bool empty) {
  const std::string bytes = RecordBytes(walked.program(), empty ? "" : OtherName(number),
                                        "RECORD " + std::to_string(number));
  const int descriptor = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  Expect(descriptor >= 0, path.string() + " opened to write");
  const auto offset = static_cast<off_t>(static_cast<std::size_t>(number - 1) * walked.length());
  const bool written =
      pwrite(descriptor, bytes.data(), bytes.size(), offset) == static_cast<ssize_t>(bytes.size());
  close(descriptor);
  Expect(written, path.string() + " written");
}

// The store of a new record, from S on the save menu to the fresh form, into
// a file whose only empty record is 9999 and into one whose only empty
// record is 1: the first search walks every record, the second one. The
// folder is on a memory file system where there is one, so that the store's
// syncs, which both take, cost next to nothing; the save menu's pause
// before the search is cut to a tenth.
void FreeRecordSearch(const WalkedProgram& walked, const Amounts& amounts) {
  const fs::path memory = "/dev/shm";
  std::error_code unknown;
  const Folder folder(fs::is_directory(memory, unknown) ? memory : fs::path());
  WriteRecordFile(folder.path(), walked.program(), kLastRecord, OtherName);
  const fs::path records = folder.path() / walked.program().files.record_file;
  SessionOptions options = folder.Options(walked.name());
  options.environment = {{"KLAS_TEST_PAUSE_PERCENT", "10"}};
  PtySession session(options);
  Started(session, walked.name());
  WaitForImage(session, walked.program().files.menu_image);
  session.SendKeys("1");
  const TextBuffer form = Image(walked.program().form.image);
  const auto store = [&](std::int32_t empty, std::int32_t taken) {
    SetRecord(walked, records, empty, true);
    SetRecord(walked, records, taken, false);
    WaitForCursor(session, walked.FormStart(), "the form's first field");
    std::string typed = kStoredName;
    std::transform(typed.begin(), typed.end(), typed.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    session.SendKeys(typed + "\rs\r");
    WaitForImage(session, walked.program().files.save_menu_image);
    const auto start = Steady::now();
    session.SendKeys("s");
    Expect(session.WaitUntil(
               [&] { return session.CursorPos() == walked.FormStart() && Shows(session, form); }),
           "the fresh form after the store; the screen shows\n" + ScreenText(session));
    const double nanoseconds = Nanoseconds(Steady::now() - start);
    std::ifstream file(records, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(static_cast<std::size_t>(empty - 1) * walked.length()));
    std::string stored(static_cast<std::size_t>(walked.program().name_width()), '\0');
    file.read(stored.data(), static_cast<std::streamsize>(stored.size()));
    Expect(stored == Padded(kStoredName, walked.program().name_width()),
           "the new record stored in record " + std::to_string(empty));
    return nanoseconds;
  };
  WalkTimes times;
  for (int i = 0; i < amounts.lookups; ++i) {
    times.far.push_back(store(kLastRecord, 1));
    times.near.push_back(store(1, kLastRecord));
    // The search begins after the save menu's pause: the read after as long.
    times.read.push_back(ReadAfter(times.near.back(), records, walked.length(), 1, kLastRecord));
  }
  PrintRow({walked.name() + " store of a new record into record 1, S to the fresh form",
            TimeText(Median(times.near)), "-", std::nullopt, "-", std::nullopt});
  PrintWalk("  its free-record search: store into 9999 less into 1", "one read", times);
}

void Walks(const Amounts& amounts) {
  for (const WalkedProgram& walked :
       {WalkedProgram("KLASWORK", AssignmentProgram()), WalkedProgram("KLASEXAM", TestProgram())}) {
    const Folder folder;
    WriteRecordFile(folder.path(), walked.program(), kLastRecord, WalkedNameOf);
    LookupScan(walked, folder, amounts);
    BrowseMove(walked, folder, amounts);
    FreeRecordSearch(walked, amounts);
  }
}

int RunAll(const Amounts& amounts) {
  try {
    Folder folder;
    WriteRecordFile(folder.path(), AssignmentProgram(), kLastRecord, NameOf);
    KeyToEcho(folder, amounts);
    Idle(folder, amounts);
    TypedCharacterBytes(folder);
    RedrawBytes(folder);
    StartToFirstFrame(folder, amounts);
    LauncherStart(folder, amounts);
    Walks(amounts);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "klas_bench_pty: did not see %s\n", failure.what());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace klas::bench

int main(int argc, char** argv) {
  const bool short_pass = argc > 1 && std::strcmp(argv[1], "--short") == 0;
  if (argc > 2 || (argc == 2 && !short_pass)) {
    std::fprintf(stderr, "usage: %s [--short]\n", argv[0]);
    return 2;
  }
  return klas::bench::RunAll(short_pass ? klas::bench::kShort : klas::bench::kFull);
}
