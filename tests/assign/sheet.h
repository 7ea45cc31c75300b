// Assignment sheets for tests, put together from the record layout by hand
// rather than by the program's own code.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fake_system.h"

namespace klas::testing {

inline std::string Pad(const std::string& value, std::size_t width) {
  std::string text = value.substr(0, width);
  text.resize(width, ' ');
  return text;
}

// A sheet: the name, the class and up to 34 lessons with their grades.
struct Sheet {
  std::string name, klass;
  std::vector<std::pair<std::string, std::string>> lessons;

  // The 70 values in the order the form asks for them.
  std::vector<std::string> FormValues() const {
    std::vector<std::string> values{name, klass};
    for (std::size_t i = 0; i < 34; ++i) {
      values.push_back(Lesson(i));
      values.push_back(Grade(i));
    }
    return values;
  }
  // The 1037 bytes of the record: all lesson names come first, then all
  // grades.
  std::string Bytes() const {
    std::string bytes = Pad(name, 20) + Pad(klass, 31);
    for (std::size_t i = 0; i < 34; ++i) {
      bytes += Pad(Lesson(i), 24);
    }
    for (std::size_t i = 0; i < 34; ++i) {
      bytes += Pad(Grade(i), 5);
    }
    return bytes;
  }
  std::string Lesson(std::size_t i) const { return i < lessons.size() ? lessons[i].first : ""; }
  std::string Grade(std::size_t i) const { return i < lessons.size() ? lessons[i].second : ""; }
};

// The bytes of a file holding `sheets` as records 1, 2, ...
inline std::vector<std::uint8_t> SheetBytes(const std::vector<Sheet>& sheets) {
  std::vector<std::uint8_t> bytes;
  for (const Sheet& sheet : sheets) {
    const std::string record = sheet.Bytes();
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  return bytes;
}

// Writes `sheets` as records 1, 2, ... of ASSIGN.REC.
inline void PutSheets(FakeFiles& files, const std::vector<Sheet>& sheets) {
  files["ASSIGN.REC"] = SheetBytes(sheets);
}

}  // namespace klas::testing
