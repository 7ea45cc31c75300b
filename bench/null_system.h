// A terminal, a clock and a printer that do nothing, for driving the real
// screens and record code without a terminal: what is measured is the work
// on the files and the text buffer alone.
#pragma once

#include "platform/system.h"

namespace klas::bench {

// Keeps the last screen it was shown; no key ever comes.
class NullTerminal final : public Terminal {
 public:
  void Show(const TextBuffer& screen, const Cursor& cursor) override {
    screen_ = screen;
    cursor_ = cursor;
  }
  std::string ReadKey(std::chrono::milliseconds) override { return ""; }
  void Bell() override {}
  void Sound(int, std::chrono::milliseconds) override {}

  const TextBuffer& screen() const { return screen_; }
  const Cursor& cursor() const { return cursor_; }

 private:
  TextBuffer screen_;
  Cursor cursor_;
};

class NullClock final : public klas::Clock {
 public:
  void Sleep(std::chrono::milliseconds) override {}
};

class NullPrinter final : public Printer {
 public:
  Status PrintPage(const std::vector<std::string>&, std::string_view) override {
    return Status::Ok();
  }
};

}  // namespace klas::bench
