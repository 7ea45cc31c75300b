// Readable names for the cases of a parameterised test: each case says what
// it is in its `what`, and the test is named after it.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace klas::testing {

// `what` in the letters a test name may hold: every other character becomes
// an underscore.
inline std::string TestNameOf(std::string_view what) {
  std::string name;
  for (char c : what) {
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
}

// A test's name made of its case's description.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& param_info) {
  return TestNameOf(param_info.param.what);
}

// A test's name made of its key text or typed text: letters and digits as
// they are, any other byte as its two hex digits between underscores.
template <typename Text>
std::string TextName(const ::testing::TestParamInfo<Text>& param_info) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name;
  for (char c : std::string_view(param_info.param)) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte)) {
      name += c;
    } else {
      name += {'_', kHex[byte >> 4], kHex[byte & 15], '_'};
    }
  }
  return name;
}

}  // namespace klas::testing
