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
// - a lookup of the last of 9999 records, beside one read of the file (warm:
//   caches cannot be dropped here).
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
#include <vector>

#include "assign/program.h"
#include "bench/record_folder.h"
#include "bench/table.h"
#include "screens/image.h"
#include "session/session.h"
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
  Folder() : folder_("klas-bench-pty") {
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

// One sequential read of a file into a page-aligned buffer of its length,
// the buffer made once (and its pages touched) before the first read, as the
// record walks reuse theirs.
double ReadFileNanoseconds(const fs::path& path) {
  constexpr std::size_t kPage = 4096;
  struct Free {
    void operator()(char* bytes) const { std::free(bytes); }
  };
  static std::unique_ptr<char, Free> buffer;
  static std::size_t capacity = 0;
  const auto size = static_cast<std::size_t>(fs::file_size(path));
  if (capacity < size) {
    capacity = (size + kPage - 1) / kPage * kPage;
    buffer.reset(static_cast<char*>(std::aligned_alloc(kPage, capacity)));
    Expect(buffer != nullptr, "a buffer for " + path.string());
    std::memset(buffer.get(), 0, capacity);
  }
  const auto start = Steady::now();
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  Expect(descriptor >= 0, path.string() + " opened");
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got =
        pread(descriptor, buffer.get() + done, size - done, static_cast<off_t>(done));
    Expect(got > 0, path.string() + " read");
    done += static_cast<std::size_t>(got);
  }
  close(descriptor);
  return Nanoseconds(Steady::now() - start);
}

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
    fs::copy_file(kLauncher, root_.path() / "bin" / "klas");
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

void LookupOfLast(const Folder& folder, const Amounts& amounts) {
  const fs::path records = folder.path() / AssignmentProgram().files.record_file;
  PtySession session(folder.Options("KLASWORK"));
  Started(session, "KLASWORK");
  ToNamePrompt(session);
  // Enter on the typed name, until the record is on the screen.
  const auto look_up = [&session](const std::string& name, std::int32_t number) {
    TypeName(session, name);
    const auto start = Steady::now();
    session.SendKeys("\r");
    WaitForRecord(session, number);
    const double nanoseconds = Nanoseconds(Steady::now() - start);
    session.SendKeys("n");  // another name
    WaitForCursor(session, Cursor{12, 29, true}, "the name prompt after N");
    return nanoseconds;
  };
  std::vector<double> last, first, read;
  for (int i = 0; i < amounts.lookups; ++i) {
    last.push_back(look_up(kLastName, kLastRecord));
    first.push_back(look_up(kFirstName, 1));
    read.push_back(ReadFileNanoseconds(records));
  }
  const double floor = Median(read);
  const double whole = Median(last);
  PrintRow({"Lookup of record 9999 of 9999, Enter to shown (warm file)", TimeText(whole),
            TimeText(floor) + " (one read)", whole / floor, "-", std::nullopt});
  const double scan = whole - Median(first);
  PrintRow({"  its scan: lookup of record 9999 less lookup of record 1", TimeText(scan),
            TimeText(floor) + " (one read)", scan / floor, "<= 2", scan / floor <= 2.0});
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
    LookupOfLast(folder, amounts);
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
