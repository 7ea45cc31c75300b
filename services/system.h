// The operating system as the programs see it: one small set of interfaces
// (terminal, clock, files, printer). The real implementations live in
// services/posix; the tests drive the programs through scripted fakes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "screens/text_buffer.h"
#include "services/status.h"

namespace klas {

// Where the terminal shows its cursor, and whether at all.
struct Cursor {
  int row = 1;
  int column = 1;
  bool visible = false;
  bool operator==(const Cursor&) const = default;
};

// The keyboard, the screen and the speaker of a terminal.
class Terminal {
 public:
  virtual ~Terminal() = default;

  // Makes the terminal show `screen` and `cursor`. Writes only what differs
  // from what it showed last; showing the same screen again sends nothing.
  virtual void Show(const TextBuffer& screen, const Cursor& cursor) = 0;

  // Returns the next key text typed: one code-page-437 byte for an ordinary
  // key, a NUL and the PC scan code for an extended key. Waits at most `wait`
  // and returns an empty text when no key came. Keys typed ahead are kept and
  // returned in order.
  virtual std::string ReadKey(std::chrono::milliseconds wait) = 0;

  // Rings the bell once and returns at once.
  virtual void Bell() = 0;

  // Starts a tone of `hertz` for `duration` and returns at once; a terminal
  // without a sound device may do nothing.
  virtual void Sound(int hertz, std::chrono::milliseconds duration) = 0;
};

// Time, so that tests can let a pause pass without waiting for it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

// A file of fixed-length records, numbered from 1, open for reading and
// writing.
class RecordFile {
 public:
  virtual ~RecordFile() = default;

  // Fills `record` with record `number`; the part past the end of the file
  // reads as zero bytes.
  [[nodiscard]] virtual Status Read(std::int32_t number, std::span<std::uint8_t> record) = 0;

  // Stores `record` as record `number`, growing the file as needed (a gap
  // reads as zero bytes), and returns only once it is on disk.
  [[nodiscard]] virtual Status Write(std::int32_t number, std::span<const std::uint8_t> record) = 0;

  // Takes the file's exclusive lock, waiting for another program to let go of
  // it; Unlock lets go. Storing a new record holds it from the free-record
  // search until the record is on disk.
  [[nodiscard]] virtual Status Lock() = 0;
  virtual void Unlock() = 0;
};

// The files of the current folder.
class Files {
 public:
  virtual ~Files() = default;

  // Opens `name` for records of `record_length` bytes, creating it empty (and
  // readable by its owner only) when it is missing.
  [[nodiscard]] virtual Result<std::unique_ptr<RecordFile>> Open(const std::string& name,
                                                                 int record_length) = 0;

  // Reads at most `limit` bytes from the start of `name`.
  [[nodiscard]] virtual Result<std::vector<std::uint8_t>> ReadFile(const std::string& name,
                                                                   std::size_t limit) = 0;
};

// The line printer.
class Printer {
 public:
  virtual ~Printer() = default;

  // Prints one page, given as lines of code-page-437 text without their line
  // ends, as one job. On failure nothing of the page was printed.
  [[nodiscard]] virtual Status PrintPage(const std::vector<std::string>& lines) = 0;
};

// Everything of the operating system that a program uses.
struct System {
  Terminal& terminal;
  Clock& clock;
  Files& files;
  Printer& printer;
};

}  // namespace klas
