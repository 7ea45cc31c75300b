// The terminal writer's frames, each beside a copy of the 4,000-byte text
// buffer: a full redraw (as at the first frame and after a resize) of the
// main menu, the entry form and a shown record, and a typed character. Each
// also counts its bytes against the bytes of the glyphs it shows, as UTF-8.
// And the main menu's reload of its image, beside reading the image file
// into a buffer of its own length, with the size of the buffer the file is
// read into.
//
//   klas_bench_frame [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "assign/program.h"
#include "bench/null_system.h"
#include "bench/paired.h"
#include "bench/record_folder.h"
#include "bench/run_benchmarks.h"
#include "engine/screens.h"
#include "posix/files_posix.h"
#include "screens/image.h"
#include "session/session.h"
#include "terminal/terminal_writer.h"
#include "text/cp437.h"

namespace klas::bench {
namespace {

// The colour mode of an xterm-256color terminal without $COLORTERM, as the
// pseudo-terminal benchmark runs the programs.
constexpr ColourMode kMode = ColourMode::kSixteen;

// The screens of a full redraw, as the benchmark's argument.
enum ScreenArg : int { kMainMenu = 0, kForm = 1, kShownRecord = 2 };

struct Shown {
  TextBuffer screen;
  Cursor cursor;
};

// What the program's screens draw, drawn by the real screen code into a
// session whose terminal does nothing, in the package folder.
Shown ScreenOf(int which) {
  if (chdir(KLAS_PACKAGE_DIR) != 0) {
    throw std::runtime_error("cannot enter the package folder " KLAS_PACKAGE_DIR);
  }
  const RecordProgram& program = AssignmentProgram();
  PosixFiles files;
  NullTerminal terminal;
  NullClock clock;
  NullPrinter printer;
  System system{terminal, clock, files, printer};
  Session s(system, program);
  switch (which) {
    case kMainMenu:
      s.Load(program.files.menu_image);
      return {s.console.buffer(), Cursor{s.console.row(), s.console.column(), false}};
    case kForm: {
      // The first field, as the form editor waits on it.
      s.Load(program.form.image);
      const FormField& first = program.form.fields.front();
      return {s.console.buffer(), Cursor{first.row, first.column, true}};
    }
    default: {
      const std::string bytes = RecordBytes(program, "LOOKED-UP STUDENT", "RECORD 1");
      std::copy(bytes.begin(), bytes.end(), s.record.bytes().begin());
      s.state.current_record = 1;
      (void)Show(s);
      return {s.console.buffer(), Cursor{s.console.row(), s.console.column(), false}};
    }
  }
}

// The bytes of the glyphs `screen` shows, as UTF-8.
std::size_t GlyphBytes(const TextBuffer& screen) {
  std::size_t bytes = 0;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      bytes += GlyphUtf8(screen.Char(row, column)).size();
    }
  }
  return bytes;
}

// The files of the current folder, keeping the size of the largest buffer a
// file was read into.
class MeasuredFiles final : public Files {
 public:
  Result<std::unique_ptr<RecordFile>> Open(const std::string& name, int record_length) override {
    return files_.Open(name, record_length);
  }
  Result<std::vector<std::uint8_t>> ReadFile(const std::string& name, std::size_t limit) override {
    auto read = files_.ReadFile(name, limit);
    if (read.ok()) {
      largest_ = std::max(largest_, read.value().capacity());
    }
    return read;
  }
  Result<std::vector<std::uint8_t>> ReadOwnFile(const std::string& name,
                                                std::size_t limit) override {
    return files_.ReadOwnFile(name, limit);
  }
  Status Replace(const std::string& name, std::span<const std::uint8_t> bytes) override {
    return files_.Replace(name, bytes);
  }
  Result<bool> Exists(const std::string& name) override { return files_.Exists(name); }
  Result<std::vector<std::string>> Names() override { return files_.Names(); }
  Status Remove(const std::string& name) override { return files_.Remove(name); }
  Status SyncFolder() override { return files_.SyncFolder(); }
  ChangeStamp StampNow() override { return files_.StampNow(); }

  std::size_t largest() const { return largest_; }

 private:
  PosixFiles files_;
  std::size_t largest_ = 0;
};

// The floor of any frame: a copy of the text buffer.
double CopyBuffer(const TextBuffer& from, TextBuffer& to) {
  const auto start = Steady::now();
  std::memcpy(to.bytes().data(), from.bytes().data(), kBufferBytes);
  benchmark::ClobberMemory();
  return NanosecondsSince(start);
}

// Sets "bytes" and "glyph_bytes", and "bytes_ratio" between them.
void CountBytes(benchmark::State& state, std::size_t bytes, std::size_t glyph_bytes) {
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["glyph_bytes"] = static_cast<double>(glyph_bytes);
  state.counters["bytes_ratio"] = static_cast<double>(bytes) / static_cast<double>(glyph_bytes);
}

// A frame that draws every cell.
void BM_FullRedraw(benchmark::State& state) {
  const Shown shown = ScreenOf(static_cast<int>(state.range(0)));
  TerminalWriter writer(kMode, CodePage::Pc437());
  TextBuffer copy;
  std::string out;
  Paired paired;
  for (auto _ : state) {
    out.clear();
    writer.Invalidate();
    const auto start = Steady::now();
    writer.Frame(shown.screen, shown.cursor, out);
    const double frame = NanosecondsSince(start);
    state.SetIterationTime(frame / 1e9);
    paired.Add(frame, CopyBuffer(shown.screen, copy));
  }
  paired.Report(state);
  CountBytes(state, out.size(), GlyphBytes(shown.screen));
}
BENCHMARK(BM_FullRedraw)
    ->Arg(kMainMenu)
    ->Arg(kForm)
    ->Arg(kShownRecord)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The typed characters of the benchmark's argument.
enum TypedArg : int {
  kSameColour = 0,   // the second character of the first field: the colour is set already
  kColourChange = 1  // the first character of the second field, after the first was shown
};

// A frame that adds one typed character to the form. Each iteration starts a
// writer afresh and shows it the form, then the frame before the character
// (outside the time), so that what it last sent is what the program sent.
void BM_TypedCharacter(benchmark::State& state) {
  const RecordProgram& program = AssignmentProgram();
  const FormField& first = program.form.fields[0];
  const FormField& second = program.form.fields[1];
  const std::uint8_t typing = Attribute(15, 4);
  const std::uint8_t shown_value = Attribute(15, 1);
  const Shown form = ScreenOf(kForm);
  Shown before = form;
  std::size_t least = 1;  // the glyph
  if (state.range(0) == kSameColour) {
    before.screen.Put(first.row, first.column, 'A', typing);
    before.cursor.column = first.column + 1;
  } else {
    // The first field's value shown in its colour, then the cursor on the
    // second field, whose characters differ from it in the background only.
    for (int i = 0; i < first.erase_width; ++i) {
      before.screen.Put(first.row, first.column + i, i < 5 ? 'A' + i : ' ', shown_value);
    }
    before.cursor = Cursor{second.row, second.column, true};
    least += std::strlen("\x1b[41m");
  }
  Shown after = before;
  after.screen.Put(before.cursor.row, before.cursor.column, 'B', typing);
  after.cursor.column = before.cursor.column + 1;

  std::optional<TerminalWriter> writer;
  std::string out;
  TextBuffer copy;
  Paired paired;
  for (auto _ : state) {
    writer.emplace(kMode, CodePage::Pc437());
    writer->Frame(form.screen, form.cursor, out);
    writer->Frame(before.screen, before.cursor, out);
    out.clear();
    const auto start = Steady::now();
    writer->Frame(after.screen, after.cursor, out);
    const double frame = NanosecondsSince(start);
    state.SetIterationTime(frame / 1e9);
    paired.Add(frame, CopyBuffer(after.screen, copy));
  }
  paired.Report(state);
  CountBytes(state, out.size(), least);
}
BENCHMARK(BM_TypedCharacter)
    ->Arg(kSameColour)
    ->Arg(kColourChange)
    ->Iterations(2000)
    ->UseManualTime()
    ->Unit(benchmark::kNanosecond);

// The main menu's reload of its image, beside opening the image file,
// reading it into a buffer of its length, closing it and copying the text
// buffer out of it.
void BM_MenuReload(benchmark::State& state) {
  const RecordProgram& program = AssignmentProgram();
  (void)ScreenOf(kMainMenu);  // enters the package folder
  const std::string& image = program.files.menu_image;
  struct stat info {};
  if (stat(image.c_str(), &info) != 0) {
    state.SkipWithError("the main menu's image is missing");
    return;
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  std::string file(size, '\0');
  TextBuffer read_screen;
  const auto read_image = [&]() {
    const auto start = Steady::now();
    const int descriptor = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t got = read(descriptor, file.data(), size);
    close(descriptor);
    std::memcpy(read_screen.bytes().data(), file.data() + kImageHeaderBytes, kBufferBytes);
    benchmark::ClobberMemory();
    const double nanoseconds = NanosecondsSince(start);
    return got == static_cast<ssize_t>(size) ? nanoseconds : -1.0;
  };
  if (size < kImageHeaderBytes + kBufferBytes) {
    state.SkipWithError("the main menu's image is shorter than a screen");
    return;
  }
  MeasuredFiles files;
  TextBuffer screen;
  Paired paired;
  for (auto _ : state) {
    const auto start = Steady::now();
    LoadImage(files, image, screen);
    const double load = NanosecondsSince(start);
    const double baseline = read_image();
    if (baseline < 0 || !(screen == read_screen)) {
      state.SkipWithError("the image was not read");
      break;
    }
    state.SetIterationTime(load / 1e9);
    paired.Add(load, baseline);
  }
  paired.Report(state);
  state.counters["largest_block"] = static_cast<double>(files.largest());
  state.counters["image_bytes"] = static_cast<double>(size);
  state.counters["block_ratio"] = static_cast<double>(files.largest()) / static_cast<double>(size);
}
BENCHMARK(BM_MenuReload)->UseManualTime()->Unit(benchmark::kMicrosecond);

const std::vector<Measure> kMeasures = {
    {"BM_FullRedraw/0/manual_time", "Writer: full redraw of the main menu", "(copy 4000 B)",
     Unit::kTime, 0, "-"},
    {"BM_FullRedraw/1/manual_time", "Writer: full redraw of the form", "(copy 4000 B)", Unit::kTime,
     0, "-"},
    {"BM_FullRedraw/2/manual_time", "Writer: full redraw of a shown record", "(copy 4000 B)",
     Unit::kTime, 0, "-"},
    {"BM_TypedCharacter/0/iterations:2000/manual_time", "Writer: one typed character",
     "(copy 4000 B)", Unit::kTime, 0, "-"},
    {"BM_MenuReload/manual_time", "Main menu reload (LoadImage)", "(open, read, close, copy)",
     Unit::kTime, 0, "-"},
    // The byte counts.
    {"BM_FullRedraw/0/manual_time", "Writer: bytes of a full redraw, main menu", "(glyphs)",
     Unit::kBytes, 1.15, "<= 1.15", "bytes", "glyph_bytes", "bytes_ratio"},
    {"BM_FullRedraw/1/manual_time", "Writer: bytes of a full redraw, form", "(glyphs)",
     Unit::kBytes, 1.55, "<= 1.55", "bytes", "glyph_bytes", "bytes_ratio"},
    {"BM_FullRedraw/2/manual_time", "Writer: bytes of a full redraw, shown record", "(glyphs)",
     Unit::kBytes, 1.55, "<= 1.55", "bytes", "glyph_bytes", "bytes_ratio"},
    {"BM_TypedCharacter/0/iterations:2000/manual_time",
     "Writer: bytes of a typed character, same colour", "(glyph)", Unit::kBytes, 3.0, "<= 3 B",
     "bytes", "glyph_bytes", "bytes_ratio"},
    {"BM_TypedCharacter/1/iterations:2000/manual_time",
     "Writer: bytes of a typed character, colour changes", "(glyph + ESC[41m)", Unit::kBytes, 1.0,
     "<= baseline", "bytes", "glyph_bytes", "bytes_ratio"},
    {"BM_MenuReload/manual_time", "Main menu reload: buffer the image is read into", "(image file)",
     Unit::kBytes, 1.001, "image size (+1 B)", "largest_block", "image_bytes", "block_ratio"},
};

}  // namespace
}  // namespace klas::bench

int main(int argc, char** argv) {
  return klas::bench::RunBenchmarks(argc, argv, klas::bench::kMeasures);
}
