// Test records for tests, put together from the record layout by hand rather
// than by the program's own code.
#pragma once

#include <array>
#include <string>

#include "tests/support/fake_system.h"

namespace klas::testing {

// The widths of the 19 fields, in order.
inline constexpr std::array<std::size_t, 19> kTestWidths{23, 10, 7, 18, 29, 76, 4, 4, 4, 4,
                                                         4,  4,  4, 4,  4,  4,  4, 4, 64};

// A test record as its 19 values, in form and record order.
struct TestRecord {
  std::array<std::string, 19> values;

  std::string Bytes() const {
    std::string bytes;
    for (std::size_t i = 0; i < values.size(); ++i) {
      std::string v = values[i].substr(0, kTestWidths[i]);
      v.resize(kTestWidths[i], ' ');
      bytes += v;
    }
    return bytes;
  }
};

inline TestRecord Sample(const std::string& name = "CARLOS DIAZ") {
  return {{name, "12/03/1991", "7TH", "SCIENCE 7B", "PLANTS AND LIGHT",
           "HOW LEAVES TURN TO THE SUN, WITH A SMALL EXPERIMENT", "X", "", "x", "XX", "92", "A",
           "B+", "A", "C", "B", "A-", "A", "WORKED WELL WITH HIS GROUP"}};
}

inline void PutTestRecords(FakeFiles& files, const std::vector<TestRecord>& records) {
  auto& data = files["TESTS.REC"];
  data.clear();
  for (const TestRecord& r : records) {
    const std::string bytes = r.Bytes();
    data.insert(data.end(), bytes.begin(), bytes.end());
  }
}

}  // namespace klas::testing
